// Track officials: reading the flaggers file, the starter's boards and walk,
// the lap board's rule and the marshals' yellow flags.
#include <math.h>
#include <string.h>

#include <string>
#include <vector>

#include "files/images/texture.h"
#include "track/billboards.h"
#include "track/gates.h"
#include "track/scenery.h"
#include "track/terrain.h"
#include "track_fixture.h"

namespace {

// Height of the flat ground under every official; a billboard's y is expected to be this plus its
// height above the ground.
const float ground = 2.0f;

// Eight checkpoints; the first lap runs 0..7 with 7 the finish, later laps
// again 0..7 (F = 8, N = 8), so lap k ends at sequence index 8k - 1.
const char* const gates =
    "startinggate:\n [10 0 20] 0\n"
    "checkpoints:\n"
    "5 [10 0 30] [0 0 1]\n5 [10 0 30] [0 0 1]\n5 [10 0 30] [0 0 1]\n5 [10 0 30] [0 0 1]\n"
    "5 [10 0 30] [0 0 1]\n5 [10 0 30] [0 0 1]\n5 [10 0 30] [0 0 1]\n5 [10 0 30] [0 0 1]\n"
    "firstlap:\n0 1 2 3 4 5 6 7\n"
    "normallap:\n0 1 100002 3 4 5 6 7\n";

// The starter's walk from a to b, his size, aspect and walk time, then his five pictures; the lap
// board's spot, size, aspect and four pictures; and two marshals, each with a spot, size, aspect,
// four watched gates and a calm and a waving picture. The second marshal's gates -5 and 99 are out
// of range for eight checkpoints.
const char* const officials =
    "[4 1 8] [20 0.5 8] 9 0.5 4\n"
    "s1.png s2.png s3.png s4.png s5.png\n"
    "[30 0 40] 8 1 l1.png l2.png l3.png l4.png\n"
    "[40 0 40] 7 1 3 -1 -1 -1 calm.png wave.png\n"
    "[41 0 40] 7 1 -5 99 1 -1 calm.png wave.png\n";

// Every test starts with no textures, billboards or scenery, flat ground and the eight-checkpoint
// gates already parsed, so marshal gates can be held to the checkpoint range and lap sequence
// indices can be resolved.
class Flaggers : public TrackFolderTest {
protected:
    void SetUp() override {
        TrackFolderTest::SetUp();
        set_heightfield(create_flat_heightfield(3, 4.0f, ground));
        texture_shutdown();
        free_gates();
        parse_gates_text(gates);
        free_billboards();
        free_scenery();
    }
    // Frees in the reverse order of SetUp and drops the heightfield last, so no state carries into
    // the next test.
    void TearDown() override {
        free_scenery();
        free_billboards();
        free_gates();
        texture_shutdown();
        set_heightfield(nullptr);
        TrackFolderTest::TearDown();
    }
    // Turns a null texture name into an empty string, so comparisons with std::string never build
    // from a null pointer.
    static std::string shown(int billboard) {
        const char* n = texture_name(billboards.items[billboard].texture);
        return n ? n : "";
    }
};

TEST_F(Flaggers, BillboardsInFileOrderWithGatesKeptInRange) {
    // The result counts the billboards made: starter, lap board and two marshals, in that file
    // order.
    EXPECT_EQ(parse_flaggers_text(officials), 4);
    ASSERT_EQ(billboards.count, 4);
    EXPECT_EQ(flaggers.starter, 0);
    EXPECT_EQ(flaggers.lapboard, 1);
    ASSERT_EQ(flaggers.marshals.count, 2);
    EXPECT_EQ(flaggers.marshals.items[0].billboard, 2);
    EXPECT_EQ(flaggers.marshals.items[1].billboard, 3);
    // The starter stands at a, on the ground plus his height, in his first
    // picture.
    const Billboard& s = billboards.items[0];
    EXPECT_FLOAT_EQ(s.x, 4);
    EXPECT_FLOAT_EQ(s.z, 8);
    EXPECT_FLOAT_EQ(s.y, ground + 1);
    EXPECT_FLOAT_EQ(s.size, 9);
    EXPECT_FLOAT_EQ(s.aspect, 0.5f);
    EXPECT_EQ(shown(0), "s1.png");
    EXPECT_EQ(texture_name(flaggers.starter_texture[4]), std::string("s5.png"));
    EXPECT_FLOAT_EQ(flaggers.walk_time, 4);
    EXPECT_EQ(texture_name(flaggers.lapboard_texture[3]), std::string("l4.png"));
    // Out-of-range marshal gates are expected to be held to the checkpoints: -5 becomes -1 (none)
    // and 99 becomes 7, the last checkpoint.
    const int kept[4] = {-1, 7, 1, -1};
    for (int k = 0; k < 4; k++) EXPECT_EQ(flaggers.marshals.items[1].gate[k], kept[k]) << k;

    // A part that is cut short ends the reading with what came before it.
    struct Case {
        const char* text;
        int made, billboards;
    } cases[] = {
        {"", 0, 0},
        {"[4 1 8] [20 0.5 8] 9 0.5 4 s1.png s2.png s3.png s4.png", 0, 0},
        {"[4 1 8] [20 0.5 8] 9 0.5 s1.png s2.png s3.png s4.png s5.png", 0, 0},
        {"[4 1 8] [20 0.5 nan] 9 0.5 4 s1.png s2.png s3.png s4.png s5.png", 0, 0},
        {"[4 1 8] [20 0.5 8] 9 0.5 4 s1.png s2.png s3.png s4.png s5.png [30 0 40] 8 1 l1.png", 1, 1},
        {"[4 1 8] [20 0.5 8] 9 0.5 4 s1.png s2.png s3.png s4.png s5.png [30 0 40] 8 1 l1.png l2.png l3.png l4.png"
         " [40 0 40] 7 1 3 -1 -1 calm.png wave.png",
         2, 2},
        {"[4 1 8] [20 0.5 8] 9 0.5 4 s1.png s2.png s3.png s4.png s5.png [30 0 40] 8 1 l1.png l2.png l3.png l4.png"
         " [40 0 40] 7 1 3 -1 -1 -1 calm.png",
         2, 2},
    };
    // Each case is cut short at a different place. Four starter pictures, a missing walk time or a
    // NaN in b make nothing. A lap board with one picture keeps only the starter. A marshal
    // missing a gate or his waving picture keeps starter and board but no marshal.
    for (const Case& c : cases) {
        // Only the billboards are freed between cases; the -1 expected for officials that were not
        // made shows that the parser resets the flaggers record itself.
        free_billboards();
        EXPECT_EQ(parse_flaggers_text(c.text), c.made) << c.text;
        EXPECT_EQ(billboards.count, c.billboards) << c.text;
        EXPECT_EQ(flaggers.starter, c.made >= 1 ? 0 : -1) << c.text;
        EXPECT_EQ(flaggers.lapboard, c.made >= 2 ? 1 : -1) << c.text;
        // A marshal that is only partly read is never kept, so the count stays 0 even when starter
        // and board were made.
        EXPECT_EQ(flaggers.marshals.count, 0) << c.text;
    }
}

TEST_F(Flaggers, MissingFileMakesNone) {
    // With no file in the folder nothing is made. With one, the file is read from
    // "<folder>/flaggers".
    EXPECT_EQ(load_flaggers("nowhere"), 0);
    write_data("hill/flaggers", officials);
    EXPECT_EQ(load_flaggers("hill"), 4);
}

// Race state measured in tics at 128 a second, with the drop at 13 s and laps fixed at four: half
// race at lap 2, last lap at lap 3.
FlaggerRace race_at(int tic) {
    FlaggerRace r = {};
    r.tic = tic;
    r.drop_tic = 13 * 128;
    r.extra_laps = 3;
    r.half_race_lap = 2;
    r.final_lap = 3;
    return r;
}

TEST_F(Flaggers, StarterShowsHisBoardsThenWalksOff) {
    ASSERT_EQ(parse_flaggers_text(officials), 4);
    // Boards until 6 s, then 4 s walking from a = (4, 1, 8) to b = (20, 0.5, 8).
    struct Case {
        float seconds;
        const char* picture;
        float x, height;
    } cases[] = {
        {0, "s1.png", 4, 1},      {5.09f, "s1.png", 4, 1},  {5.1f, "s2.png", 4, 1},   {5.39f, "s2.png", 4, 1},
        {5.4f, "s3.png", 4, 1},   {5.99f, "s3.png", 4, 1},  {6, "s4.png", 4, 1},      {8, "s4.png", 12, 0.75f},
        {9.99f, "s4.png", 19.96f, 0.5f}, {10, "s5.png", 20, 0.5f}, {60, "s5.png", 20, 0.5f},
    };
    // Seconds become tics by rounding up. 5.09 s is tic 652 and 5.1 s is tic 653, so the board
    // changes between them. During the walk the fraction is (t - 6) / 4: at 8 s, x = 4 + 0.5 * 16
    // = 12 and height = 1 - 0.5 * 0.5 = 0.75. At 9.99 s, x = 4 + 0.9975 * 16 = 19.96.
    for (const Case& c : cases) {
        FlaggerRace r = race_at((int)ceilf(c.seconds * 128));
        update_flaggers(&r);
        const Billboard& b = billboards.items[flaggers.starter];
        EXPECT_EQ(shown(flaggers.starter), c.picture) << c.seconds;
        EXPECT_NEAR(b.x, c.x, 0.02f) << c.seconds;
        EXPECT_NEAR(b.height, c.height, 0.01f) << c.seconds;
        EXPECT_NEAR(b.y, ground + c.height, 0.01f) << c.seconds;
        // z never changes because a and b share z = 8.
        EXPECT_FLOAT_EQ(b.z, 8) << c.seconds;
    }
    // A walk time of 0: straight to b at 6 s.
    EXPECT_EQ(starter_phase(5.99f, 0), 2);
    // The phase is the starter's picture index. With no walk time, phase 3 (walking in s4) is
    // skipped, and he goes from s3 straight to s5 at b.
    EXPECT_EQ(starter_phase(6, 0), 4);
}

TEST_F(Flaggers, LapBoardFollowsTheLeader) {
    const int D = 13 * 128;
    // F = N = 8.  p gates passed; lap k ends at index 8k - 1.
    struct Case {
        const char* what;
        int time_limit, extra_laps, half, final_lap;
        int tic, p, phase;   // 0 plain, 1 half race, 2 last lap, 3 race over
    } cases[] = {
        // Four laps: half race from the end of lap 2 on, the white flag as
        // the leader heads to the end of lap 3, the chequered flag as he comes
        // to the end of lap 4.
        {"laps: on the first lap", 0, 4, 2, 4, D + 100, 3, 0},
        {"laps: heading to the end of lap 1", 0, 4, 2, 4, D + 100, 7, 0},
        {"laps: into lap 2", 0, 4, 2, 4, D + 100, 8, 0},
        {"laps: heading to the end of lap 2 is half race", 0, 4, 2, 4, D + 100, 15, 1},
        {"laps: into lap 3", 0, 4, 2, 4, D + 100, 22, 1},
        {"laps: heading to the end of lap 3 is last lap", 0, 4, 2, 4, D + 100, 23, 2},
        {"laps: on the last lap", 0, 4, 2, 4, D + 100, 30, 2},
        {"laps: heading to the flag", 0, 4, 2, 4, D + 100, 31, 3},
        {"laps: past the flag", 0, 4, 2, 4, D + 100, 40, 3},
        {"laps: before the drop", 0, 4, 2, 4, 0, 0, 0},
        {"laps: a one lap race starts on its last lap", 0, 1, 1, 1, D + 1, 0, 2},
        {"laps: and ends at its first finish", 0, 1, 1, 1, D + 1, 7, 3},
        // Ten minutes plus one lap: before the time is up nothing is known.
        {"time: early", 600 * 128, 1, 1000000, 1000000, D + 100, 12, 0},
        {"time: half race known", 600 * 128, 1, 2, 1000000, D + 300 * 128, 15, 1},
        {"time: up, leader mid lap", 600 * 128, 1, 2, 1000000, D + 600 * 128, 12, 0},
        {"time: up, leader heading to the end of lap 2", 600 * 128, 1, 2, 1000000, D + 600 * 128, 15, 2},
        {"time: final lap now set, leader on it", 600 * 128, 1, 2, 3, D + 601 * 128, 16, 2},
        {"time: final lap now set, leader at the flag", 600 * 128, 1, 2, 3, D + 650 * 128, 23, 3},
        {"time: heading to the line before the time is up", 600 * 128, 1, 2, 1000000, D + 599 * 128, 15, 1},
        {"time: two extra laps", 600 * 128, 2, 2, 1000000, D + 600 * 128, 23, 0},
    };
    // The fields are in order: tic, drop tic, time limit, extra laps, half-race lap, final lap,
    // gates passed, fallen riders and their count. With four laps, half race starts at p = 8 * 2 -
    // 1 = 15, the last lap at 8 * 3 - 1 = 23 and race over at 8 * 4 - 1 = 31. In a one-lap race
    // the last-lap bound is -1, so it holds from p = 0. A half-race or final lap of 1000000 stands
    // for a lap not yet known.
    for (const Case& c : cases) {
        FlaggerRace r = {c.tic, D, c.time_limit, c.extra_laps, c.half, c.final_lap, c.p, nullptr, 0};
        EXPECT_EQ(lapboard_phase(&r), c.phase) << c.what;
    }
    // The board shows the picture of its phase.
    ASSERT_EQ(parse_flaggers_text(officials), 4);
    // p = 23 gives phase 2, and the board shows the picture with that index, the third.
    FlaggerRace r = {D + 100, D, 0, 4, 2, 4, 23, nullptr, 0};
    update_flaggers(&r);
    EXPECT_EQ(shown(flaggers.lapboard), "l3.png");
}

TEST_F(Flaggers, MarshalsWaveWhileAFallenRiderHeadsTheirWay) {
    ASSERT_EQ(parse_flaggers_text(officials), 4);
    int first = flaggers.marshals.items[0].billboard, second = flaggers.marshals.items[1].billboard;
    struct Case {
        const char* what;
        std::vector<int> down;   // gates passed by each fallen rider
        const char* first;       // watches checkpoint 3
        const char* second;      // watches 7 and 1
    } cases[] = {
        {"nobody down", {}, "calm.png", "calm.png"},
        {"heading to checkpoint 3 on the first lap", {3}, "wave.png", "calm.png"},
        {"heading to checkpoint 3 on lap 3", {19}, "wave.png", "calm.png"},
        {"heading to the finish", {7}, "calm.png", "wave.png"},
        {"lap 2's flagged entry names checkpoint 2", {10}, "calm.png", "calm.png"},
        {"before the first gate", {-1}, "calm.png", "calm.png"},
        {"two riders down", {1, 11}, "wave.png", "wave.png"},
    };
    // The next gate is the sequence entry at index p. p = 19 is index 3 of lap 3, checkpoint 3. p
    // = 10 is index 2 of a normal lap, whose flagged entry is checkpoint 2, which no one watches.
    // p = 11 is checkpoint 3 and p = 1 is checkpoint 1, so both marshals wave.
    for (const Case& c : cases) {
        FlaggerRace r = race_at(100);
        r.down_gates = c.down.data();
        r.down_count = (int)c.down.size();
        update_flaggers(&r);
        EXPECT_EQ(shown(first), c.first) << c.what;
        EXPECT_EQ(shown(second), c.second) << c.what;
    }
    // These marks hold the checkpoints from the last update, the two-rider case, so only 1 and 3
    // are set.
    EXPECT_TRUE(flaggers.down_mark[1]);
    EXPECT_TRUE(flaggers.down_mark[3]);
    EXPECT_FALSE(flaggers.down_mark[2]);
}

TEST_F(Flaggers, NothingMovesWithoutLaps) {
    ASSERT_EQ(parse_flaggers_text(officials), 4);
    // With the gates freed, neither time nor a fallen rider moves anyone: at 20 s the starter is
    // still on his first picture at a, and the marshal stays calm.
    free_gates();
    FlaggerRace r = race_at(20 * 128);
    int down = 3;
    r.down_gates = &down;
    r.down_count = 1;
    update_flaggers(&r);
    EXPECT_EQ(shown(flaggers.starter), "s1.png");
    EXPECT_FLOAT_EQ(billboards.items[flaggers.starter].x, 4);
    EXPECT_EQ(shown(flaggers.marshals.items[0].billboard), "calm.png");
}

// With textures really loaded: switching pictures pauses the old animation
// and starts the new one from its first frame at the current tic.
std::vector<std::pair<unsigned, int>> replaced;   // (texture, first byte)
unsigned next_gpu;
// Each new texture gets the next GPU name, starting at 1, and reports three bytes.
unsigned fake_create(const uint8_t*, int, int, int, int, int, size_t* bytes) {
    *bytes = 3;
    return ++next_gpu;
}
// Records each frame upload with the first byte of the new picture, so a test can tell which frame
// a texture is on.
void fake_replace(unsigned gpu, const uint8_t* chain, int, int, int, int) { replaced.push_back({gpu, chain[0]}); }
void fake_destroy(unsigned) {}
const TextureUploader uploader = {fake_create, fake_replace, fake_destroy};

TEST_F(Flaggers, PictureChangeRestartsItsAnimation) {
    // Two-picture animations (first bytes 1 and 9), 100 tics a picture.
    std::string seq = "ANIM1 2 2 100 1\n0 1\nK6 1 1\n" + std::string("\x01\x01\x01", 3) + "\nK6 1 1\n" +
                      std::string("\x09\x09\x09", 3);
    for (const char* n : {"l1.seq", "l2.seq", "l3.seq", "l4.seq"}) write_data(n, seq);
    write_data("still.png.seq", seq);
    // Restarting the GPU names and the record makes the names and records in this test its own.
    next_gpu = 0;
    replaced.clear();
    texture_set_uploader(&uploader);
    // A leading @ names a sequence file to load; the board ends up showing "@l3.seq" under that
    // name.
    parse_flaggers_text(
        "[4 1 8] [20 0.5 8] 9 0.5 4 @still.png.seq @still.png.seq @still.png.seq @still.png.seq @still.png.seq "
        "[30 0 40] 8 1 @l1.seq @l2.seq @l3.seq @l4.seq");
    int plain = flaggers.lapboard_texture[0], last = flaggers.lapboard_texture[2];
    ASSERT_GT(plain, 0);
    ASSERT_GT(last, 0);
    unsigned last_gpu = texture_gpu_name(last), plain_gpu = texture_gpu_name(plain);
    // At tic 1150 an animation running from 0 would be on its second picture.
    FlaggerRace r = {1150, 0, 0, 4, 2, 4, 23, nullptr, 0};
    update_flaggers(&r);
    texture_update_animations(1150);
    EXPECT_EQ(shown(flaggers.lapboard), "@l3.seq");
    unsigned waiting[2] = {texture_gpu_name(flaggers.lapboard_texture[1]), texture_gpu_name(flaggers.lapboard_texture[3])};
    for (auto& rep : replaced) {
        EXPECT_NE(rep.first, last_gpu) << "the new picture starts at its first frame";
        EXPECT_NE(rep.first, waiting[0]) << "pictures not shown yet do not animate";
        EXPECT_NE(rep.first, waiting[1]) << "pictures not shown yet do not animate";
    }
    replaced.clear();
    // 100 tics after the switch the new picture moves to its second frame (first byte 9). The
    // first picture, shown until this update, gets no upload.
    texture_update_animations(1250);
    bool advanced = false, old_moved = false;
    for (auto& rep : replaced) {
        advanced = advanced || (rep.first == last_gpu && rep.second == 9);
        old_moved = old_moved || rep.first == plain_gpu;
    }
    EXPECT_TRUE(advanced) << "100 tics after the switch the second picture shows";
    EXPECT_FALSE(old_moved) << "the picture taken down stays paused";
    // Textures are shut down while the fake uploader is still installed, then the uploader is
    // cleared for the tests that follow.
    texture_shutdown();
    texture_set_uploader(nullptr);
}

}  // namespace
