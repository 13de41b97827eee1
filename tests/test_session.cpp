// The track list, the robot roster, slot codes, start positions and the
// session reset on small track folders.
#include <math.h>
#include <time.h>
#include <string.h>

#include <set>
#include <string>

#include "core/random.h"
#include "bike/bike.h"
#include "bike/bike_internal.h"
#include "bike/models.h"
#include "files/images/texture.h"
#include "track/gates.h"
#include "session/reset.h"
#include "race/race.h"
#include "race/series.h"
#include "track/session.h"
#include "track/statues.h"
#include "track/terrain.h"
#include "track/tiles.h"
#include "replay/demo.h"
#include "full_disk.h"
#include "log_pipe.h"
#include "read_whole.h"
#include "track_fixture.h"

namespace {

// A 9 x 9 terrain, 8 ft cells (64 ft across), every sample at height 1.
std::string flat_terrain_hf() {
    std::string s = "2 8 1 1\n:";
    s.append(81 * 2, '\0');
    return s;
}

const char* const two_gates =
    "startinggate:\n"
    " [20 0 20] 0\n"
    " [30 0 20] 0\n"
    "checkpoints:\n"
    "8 [20 0 40] [0 0 -1] 8 [40 0 40] [1 0 0] 8 [40 0 10] [0 0 1]\n"
    "firstlap: 0 1 2\n"
    "normallap: 0 1 2\n";

class SessionTest : public TrackFolderTest {
protected:
    void SetUp() override {
        TrackFolderTest::SetUp();
        create_bike_world();
        close_session();
    }
    void TearDown() override {
        close_session();
        free_track_list();
        TrackFolderTest::TearDown();
    }

    // A loadable track folder; gates and statues optional.
    void write_track(const std::string& folder, const char* gates, const char* statues) {
        write_data(folder + "/terrain.hf", flat_terrain_hf());
        write_data(folder + "/texturelist", "1.0 5 15 dirt.png\n");
        write_data(folder + "/tilemap", std::string(16, '\0'));
        if (gates) write_data(folder + "/timing_gates", gates);
        if (statues) write_data(folder + "/statues", statues);
    }

    std::string file(const std::string& relative) {
        return read_data(("@" + relative).c_str());
    }
};

// --- the track list -----------------------------------------------------------

TEST_F(SessionTest, FindTracksNamesAndSortsFolders) {
    write_data("tracks/a/terrain.hf", "x");
    write_data("tracks/a/desc", "Zebra Hill\nsecond line\n");
    write_data("tracks/b/terrain.hf.gz", "x");
    write_data("tracks/b/desc", "alpha");            // no line end
    write_data("tracks/c/d/terrain.hf", "x");        // no desc
    write_data("tracks/e/terrain.hf.scram", "x");
    write_data("tracks/e/desc", "\nhidden\n");       // empty first line
    write_data("tracks/f/terrain.hf", "x");          // two variants, one entry
    write_data("tracks/f/terrain.hf.gz", "x");
    write_data("tracks/f/desc", "Beta\r\n");
    write_data("tracks/g/terrain.hfx", "x");         // not a terrain file
    write_data("terrain.hf", "x");                   // not in a folder

    ASSERT_EQ(find_tracks(), 1);
    struct Row {
        const char* name;
        const char* folder;
    } expected[] = {
        {"", "tracks/e"},       {"alpha", "tracks/b"},       {"Beta", "tracks/f"},
        {"tracks/c/d", "tracks/c/d"}, {"Zebra Hill", "tracks/a"},
    };
    ASSERT_EQ(track_list.folders.count, 5);
    for (int i = 0; i < 5; i++) {
        EXPECT_STREQ(track_list.names.items[i], expected[i].name) << i;
        EXPECT_STREQ(track_list.folders.items[i], expected[i].folder) << i;
    }
    EXPECT_STREQ(track_display_name("tracks/a"), "Zebra Hill");
    EXPECT_STREQ(track_display_name("tracks/unknown"), "tracks/unknown");
}

TEST_F(SessionTest, NoTracksFound) {
    write_data("readme", "nothing here");
    EXPECT_EQ(find_tracks(), 0);
    EXPECT_EQ(track_list.folders.count, 0);
}

// --- the roster and slot codes ---------------------------------------------------

TEST(Roster, ShuffleIsOneCycleThroughAllRows) {
    // Each swap partner comes from below the current index, so the shuffle
    // leaves no robot in its place and links all 80 in one cycle.
    for (uint32_t seed : {1u, 7u, 12345u, 1700000000u}) {
        qz_seed_rng(seed);
        int order[ROSTER_SIZE];
        shuffle_roster(order);
        std::set<int> seen(order, order + ROSTER_SIZE);
        EXPECT_EQ(seen.size(), (size_t)ROSTER_SIZE) << seed;
        int at = 0, steps = 0;
        do {
            at = order[at];
            steps++;
        } while (at != 0 && steps <= ROSTER_SIZE);
        EXPECT_EQ(steps, ROSTER_SIZE) << seed;
    }
}

TEST(Roster, RowsFollowNumbersAndBikes) {
    struct Case {
        int row;
        const char* number;
        const char* personality;
        const char* bike;
    } cases[] = {
        {0, "20", "kestrel", "kx125"},   {19, "39", "kestrel", "rm125"},
        {20, "40", "heron", "crf250"},   {39, "59", "heron", "yz250f_se(2006)"},
        {40, "60", "kestrel", "crf250"}, {59, "79", "kestrel", "yz250f_se(2006)"},
        {60, "80", "osprey", "crf250"},  {79, "99", "osprey", "rmz250"},
    };
    for (const Case& c : cases) {
        const RobotRider* r = &robot_roster[c.row];
        EXPECT_STREQ(r->number, c.number);
        EXPECT_STREQ(r->personality, c.personality) << c.number;
        EXPECT_STREQ(r->bike, c.bike) << c.number;
    }
    // The last twenty carry bike and wheel skins, alternating.
    EXPECT_STREQ(robot_roster[60].bike_skin, "@crf250-alt1.png");
    EXPECT_STREQ(robot_roster[61].wheel_skin, "@wheels-alt2.png");
}

TEST(Roster, TakingRowsBySlotCode) {
    struct Case {
        int place;   // the current place in the roster order
        int code;
        const char* number;
    } cases[] = {
        {0, SLOT_CODE_ROBOT, "20"},
        {0, SLOT_CODE_ROBOT_250, "40"},        // the first 250 moves up
        {20, SLOT_CODE_ROBOT_125, "40"},       // no 125 further on: unchanged
        {5, SLOT_CODE_NUMBER + 99, "99"},
        {5, SLOT_CODE_NUMBER + 5, "25"},       // nobody numbered 5: unchanged
        {79, SLOT_CODE_NUMBER + 20, "99"},     // only later rows are searched
    };
    for (const Case& c : cases) {
        for (int i = 0; i < ROSTER_SIZE; i++) race.roster_order[i] = i;
        race.roster_next = c.place;
        int row = take_roster_row(c.code);
        EXPECT_STREQ(robot_roster[row].number, c.number) << c.code;
        EXPECT_EQ(race.roster_next, (c.place + 1) % ROSTER_SIZE);
        EXPECT_EQ(race.roster_order[c.place], row);
    }
    // A swap keeps every row in the order exactly once.
    std::set<int> seen(race.roster_order, race.roster_order + ROSTER_SIZE);
    EXPECT_EQ(seen.size(), (size_t)ROSTER_SIZE);
}

TEST(Roster, FourStrokeNamesTakeTheirNewerModels) {
    struct Case {
        const char* name;
        const char* model;
    } cases[] = {
        {"crf250", "crf250(2008)"}, {"kx250f", "kx250f(2008)"}, {"rmz250", "rmz250(2008)"},
        {"yz250f", "yz250f(2008)"}, {"yz250f_se(2006)", "yz250f_se(2006)"}, {"kx125", "kx125"},
    };
    for (const Case& c : cases) EXPECT_STREQ(bike_model_rename(c.name), c.model);
}

TEST(SlotCodes, SettlingAndTheViewedSlot) {
    struct Case {
        std::initializer_list<int> codes;  // the first slots; the rest are 0
        bool demo;
        std::initializer_list<int> settled;
        int viewed;
    } cases[] = {
        {{0, 2, 1, 1, 2}, false, {0, 2, 1, 0, 2}, 2},   // only the first 1 counts
        {{0, 0, 2, 1}, false, {0, 0, 2, 1}, 3},
        {{0, 0, 2, 3}, false, {0, 0, 2, 3}, 2},         // no player: first nonzero
        {{0}, false, {2}, 0},                           // all empty: one robot
        {{0}, true, {0}, -1},                           // unless a demo plays
    };
    for (const Case& c : cases) {
        int codes[RIDER_SLOTS] = {0};
        int i = 0;
        for (int v : c.codes) codes[i++] = v;
        settle_slot_codes(codes, c.demo);
        i = 0;
        for (int v : c.settled) EXPECT_EQ(codes[i++], v) << i;
        for (; i < RIDER_SLOTS; i++) EXPECT_EQ(codes[i], 0);
        EXPECT_EQ(choose_viewed_slot(codes), c.viewed);
    }
}

// --- start positions ------------------------------------------------------------

class StartPositionTest : public TrackFolderTest {
protected:
    void SetUp() override {
        TrackFolderTest::SetUp();
        set_heightfield(create_flat_heightfield(2, 8.0f, 1.0f));  // 64 ft across
        free_gates();
        free_statues();
        race.server = false;
    }
    void TearDown() override {
        race.server = false;
        free_gates();
        free_statues();
        set_heightfield(nullptr);
        TrackFolderTest::TearDown();
    }
};

TEST_F(StartPositionTest, WithoutGatesRidersLineUpAcrossTheMiddle) {
    struct Case {
        int p;
        float x, z;
    } cases[] = {{0, 32, 32}, {1, 37, 32}, {3, 47, 32}};
    for (const Case& c : cases) {
        float x, z, heading;
        start_position(c.p, &x, &z, &heading);
        EXPECT_FLOAT_EQ(x, c.x);
        EXPECT_FLOAT_EQ(z, c.z);
        EXPECT_EQ(heading, 0);
    }
}

TEST_F(StartPositionTest, RowsFormBehindTheGate) {
    parse_gates_text("startinggate:\n [10 0 20] 0\n [14 0 20] 0\n [40 0 40] 1.5707964\n");
    struct Case {
        int p;
        float x, z;
    } cases[] = {
        {0, 10, 20.625f}, {1, 14, 20.625f}, {2, 40.625f, 40},
        {3, 10, 30.625f}, {5, 50.625f, 40}, {6, 10, 40.625f},
    };
    for (const Case& c : cases) {
        float x, z, heading;
        start_position(c.p, &x, &z, &heading);
        EXPECT_NEAR(x, c.x, 1e-4) << c.p;
        EXPECT_NEAR(z, c.z, 1e-4) << c.p;
    }
}

TEST_F(StartPositionTest, ServerPositionsSkipThePlayers) {
    parse_gates_text("startinggate:\n [10 0 20] 0\n [14 0 20] 0\n");
    for (int k = 0; k < RIDER_SLOTS; k++) race.slots[k].code = 0;
    race.slots[0].code = SLOT_CODE_REMOTE;
    race.slots[2].code = SLOT_CODE_PLAYER;
    race.slots[3].code = SLOT_CODE_REMOTE;
    race.slots[5].code = SLOT_CODE_REMOTE;
    EXPECT_EQ(start_position_index(3), 3);  // outside a server session p = k
    race.server = true;
    race.server_start_position = 3;
    EXPECT_EQ(start_position_index(2), 3);
    EXPECT_EQ(start_position_index(0), 2);
    EXPECT_EQ(start_position_index(3), 4);  // 3 is the player's
    EXPECT_EQ(start_position_index(5), 5);
    race.server_start_position = NO_START_POSITION;
    EXPECT_EQ(start_position_index(2), 0);
    EXPECT_EQ(start_position_index(3), 3);
}

// --- the reset ----------------------------------------------------------------------

TEST_F(SessionTest, PracticeLoadsTheTrackAndItsDigest) {
    write_track("tracks/p", two_gates,
                "[10 0 10] 0 @m.km @m.png null\n[12 0 12] 0 @m.km null null\n"
                "[14 0 14] 0 @n.km null null\n");
    write_data("tracks/p/desc", "Practice Hill\n");
    write_data("tracks/p/cameras", "addcamera 1 2 3\n");
    write_data("tracks/p/frills.js", "// not part of the digest\n");
    write_data("startgate.km", "gate model");
    write_data("m.km", "m model");
    ASSERT_EQ(find_tracks(), 1);
    select_track("tracks/p");
    reset_session(nullptr, false, false, 0, 3, 0);

    ASSERT_TRUE(loaded_track.loaded);
    EXPECT_STREQ(loaded_track.folder, "tracks/p");
    EXPECT_STREQ(loaded_track.display_name, "Practice Hill");
    EXPECT_TRUE(race.practice);
    EXPECT_EQ(race.tic, 300 * 128);
    EXPECT_EQ(race.viewed_slot, 0);
    ASSERT_NE(race.slots[0].bike, nullptr);
    EXPECT_EQ(race.slots[0].kind, RIDER_LOCAL);
    for (int k = 1; k < RIDER_SLOTS; k++) EXPECT_EQ(race.slots[k].bike, nullptr) << k;
    EXPECT_EQ(track_gates.start_count, 2);
    EXPECT_EQ(track_gates.checkpoint_count, 3);
    EXPECT_EQ(track_gates.cameras.count, 1);
    EXPECT_EQ(track_statues.statues.count, 5);
    EXPECT_EQ(track_statues.first_file_statue, 2);

    // The identity files in their order, then each statue model once
    // ("@n.km" does not exist and adds nothing).
    std::string identity = file("tracks/p/terrain.hf") + file("tracks/p/texturelist") +
                           file("tracks/p/tilemap") + file("tracks/p/timing_gates") +
                           file("tracks/p/statues") + file("startgate.km") + file("m.km");
    Digest expected = digest_of(identity.data(), identity.size());
    EXPECT_TRUE(digest_equal(loaded_track.digest, expected));

    // A practice on a track with checkpoints is a time trial: the bike
    // starts two gates before the finish line (checkpoint 1, facing +x) and
    // its next gate is the finish line.
    const Bike* bike = race.slots[0].bike;
    double p[3];
    bike_position(bike, p);
    EXPECT_TRUE(time_trial.active);
    EXPECT_NEAR(p[0], 40 - bike_info(bike)->frame_position[2], 1e-3);
    EXPECT_NEAR(p[2], 40 + bike_info(bike)->frame_position[0], 1e-3);
    EXPECT_EQ(race_progress[0].passed, 2);
    EXPECT_GT(p[1], 1);
    EXPECT_NEAR(race.free_camera_start[1], p[1] + 5, 1e-4);
}

// A time-trial lap that beats the ghost copies "lastlap.qzdemo" over
// "fastlap.qzdemo"; when the disk fills during the copy the old ghost stays
// whole and the log says so.
TEST_F(SessionTest, FullDiskKeepsTheOldGhostAndSaysSo) {
    write_track("tracks/p", two_gates, nullptr);
    ASSERT_EQ(find_tracks(), 1);
    select_track("tracks/p");
    reset_session(nullptr, false, true, 0, 3, 0);
    ASSERT_TRUE(time_trial.active);
    ASSERT_TRUE(demo_recording());
    const std::string ghost_path = home + "/Korvax/tracks/p/fastlap.qzdemo";
    time_trial_lap_done(1000, true);   // the first lap becomes the ghost
    const std::string ghost = read_whole(ghost_path);
    ASSERT_EQ(ghost.compare(0, 5, "QZ06 "), 0) << ghost;
    ASSERT_TRUE(demo_recording());
    std::string chat(3000, 'c');       // the next lap outgrows the room left
    write_demo_chunk(2, chat.data(), (int)chat.size());
    LogPipe log;
    {
        FullDisk disk(1000);
        time_trial_lap_done(900, true);
    }
    EXPECT_EQ(read_whole(ghost_path), ghost);
    EXPECT_EQ(access((ghost_path + ".new").c_str(), F_OK), -1);
    EXPECT_NE(log.text().find("Can't write " + ghost_path + ": File too large\n"), std::string::npos);
    finish_demo_recording();
}

TEST_F(SessionTest, SlotCodesChooseTheRiders) {
    write_track("tracks/r", nullptr, nullptr);
    select_track("tracks/r");
    int codes[RIDER_SLOTS] = {0};
    // The numbered robot comes first: the row numbered 99 is then always at
    // or after the roster's current place, whatever the shuffle.
    codes[0] = SLOT_CODE_NUMBER + 99;
    codes[1] = SLOT_CODE_PLAYER;
    codes[2] = SLOT_CODE_PLAYER;
    codes[3] = SLOT_CODE_ROBOT;
    codes[4] = SLOT_CODE_ROBOT_125;
    codes[5] = SLOT_CODE_ROBOT_250;
    codes[6] = SLOT_CODE_REMOTE;   // no network session: nobody
    codes[7] = 7;                  // not a code
    reset_session(codes, false, false, 0, 2, 1);

    EXPECT_FALSE(race.practice);
    EXPECT_EQ(race.tic, 0);
    EXPECT_EQ(race.viewed_slot, 1);
    struct Expect {
        int slot;
        int kind;
        bool bike;
    } expect[] = {
        {0, RIDER_ROBOT, true}, {1, RIDER_LOCAL, true}, {2, RIDER_REMOTE, false},
        {3, RIDER_ROBOT, true}, {4, RIDER_ROBOT, true}, {5, RIDER_ROBOT, true},
        {6, RIDER_REMOTE, false}, {7, RIDER_REMOTE, false}, {8, RIDER_REMOTE, false},
    };
    for (const Expect& e : expect) {
        EXPECT_EQ(race.slots[e.slot].kind, e.kind) << e.slot;
        EXPECT_EQ(race.slots[e.slot].bike != nullptr, e.bike) << e.slot;
    }
    EXPECT_STREQ(race.slots[3].name, "Roborider");
    EXPECT_STREQ(race.slots[0].number, "99");
    EXPECT_NE(strstr(race.slots[4].model, "125"), nullptr);
    EXPECT_NE(strstr(race.slots[5].model, "250"), nullptr);
    EXPECT_EQ(race.slots[2].code, SLOT_CODE_EMPTY);  // the second player code

    // No gates: riders stand 5 ft apart across the middle, by slot.
    const dReal* p0 = dBodyGetPosition(race.slots[0].bike->bodies[BODY_FRAME]);
    const dReal* p3 = dBodyGetPosition(race.slots[3].bike->bodies[BODY_FRAME]);
    EXPECT_NEAR(p3[0] - p0[0], 15, 1e-3);
}

TEST_F(SessionTest, EmptyLineUpGetsOneRobot) {
    write_track("tracks/r", nullptr, nullptr);
    select_track("tracks/r");
    int codes[RIDER_SLOTS] = {0};
    reset_session(codes, false, false, 0, 2, 0);
    EXPECT_EQ(race.slots[0].kind, RIDER_ROBOT);
    EXPECT_NE(race.slots[0].bike, nullptr);
    EXPECT_EQ(race.viewed_slot, 0);
}

TEST_F(SessionTest, LapTargets) {
    write_track("tracks/r", nullptr, nullptr);
    select_track("tracks/r");
    struct Case {
        int time_limit, laps, half, final_lap;
    } cases[] = {
        {0, 2, 1, 2}, {0, 3, 2, 3}, {0, 1, 1, 1}, {600 * 128, 1, 1000000, 1000000},
    };
    for (const Case& c : cases) {
        reset_session(nullptr, false, false, c.time_limit, c.laps, 0);
        EXPECT_EQ(race.half_race_lap, c.half) << c.laps;
        EXPECT_EQ(race.final_lap, c.final_lap) << c.laps;
        EXPECT_GE(race.drop_tic, 13 * 128);
        EXPECT_LT(race.drop_tic, 15 * 128);
    }
}

TEST_F(SessionTest, SameTrackIsKeptWithoutReadingAgain) {
    write_track("tracks/k", two_gates, "[10 0 10] 0 @m.km null null\n");
    select_track("tracks/k");
    reset_session(nullptr, false, false, 0, 3, 0);
    ASSERT_TRUE(loaded_track.loaded);
    Digest first = loaded_track.digest;
    int statues = track_statues.statues.count;

    // With the files gone a reload would fail: keeping the track reads nothing.
    std::filesystem::remove_all(data + "/tracks");
    int codes[RIDER_SLOTS] = {0};
    codes[0] = SLOT_CODE_PLAYER;
    codes[1] = SLOT_CODE_ROBOT;
    reset_session(codes, false, false, 0, 3, 1);
    EXPECT_TRUE(loaded_track.loaded);
    EXPECT_TRUE(digest_equal(loaded_track.digest, first));
    EXPECT_EQ(track_statues.statues.count, statues);
    EXPECT_EQ(track_gates.start_count, 2);
    EXPECT_NE(race.slots[1].bike, nullptr);
    EXPECT_EQ(track_gates.pieces[0].raise, 1);

    // A forced reload does read, fails, and leaves no track.
    next_session.force_reload = true;
    reset_session(nullptr, false, false, 0, 3, 0);
    EXPECT_FALSE(loaded_track.loaded);
    EXPECT_STREQ(loaded_track.folder, "");
    EXPECT_EQ(race.slots[0].bike, nullptr);
    EXPECT_EQ(heightfield, nullptr);
}

TEST_F(SessionTest, AnotherFolderReplacesTheTrack) {
    write_track("tracks/a", two_gates, nullptr);
    write_track("tracks/b", nullptr, nullptr);
    select_track("tracks/a");
    reset_session(nullptr, false, false, 0, 3, 0);
    Digest a = loaded_track.digest;
    EXPECT_EQ(track_gates.start_count, 2);
    select_track("tracks/b");
    reset_session(nullptr, false, false, 0, 3, 0);
    EXPECT_STREQ(loaded_track.folder, "tracks/b");
    EXPECT_FALSE(digest_equal(loaded_track.digest, a));
    EXPECT_EQ(track_gates.start_count, 0);
    EXPECT_EQ(track_statues.statues.count, 0);
    EXPECT_NE(race.slots[0].bike, nullptr);

    // A folder without a terrain leaves no track loaded.
    select_track("tracks/missing");
    reset_session(nullptr, false, false, 0, 3, 0);
    EXPECT_FALSE(loaded_track.loaded);
}


// What a renderer that purges itself saw after each reset: the order of
// what was due, and whether the texture stray (asked for by nobody since the
// last track load) still existed when its release ran, before it purged.
static std::string graphics_calls;
static int stray_texture;
static void renderer_turn() {
    if (renderer_due.new_generation) graphics_calls += "L";
    if (renderer_due.purge) {
        graphics_calls += texture_name(stray_texture) ? "R+" : "R-";
        texture_purge(false);
    }
    renderer_due = RendererDue{};
}

TEST_F(SessionTest, LoadingATrackReleasesThePicturesNobodyAskedForSince) {
    write_track("tracks/a", two_gates, nullptr);
    write_data("tracks/b/terrain.hf", flat_terrain_hf());
    write_data("tracks/b/texturelist", "1.0 5 15 sand.png\n");
    write_data("tracks/b/tilemap", std::string(16, '\0'));
    texture_shutdown();
    int title = texture_load("!@title.png");  // before any session: kept for good
    next_session.renderer_purges = true;
    renderer_due = RendererDue{};
    graphics_calls.clear();
    stray_texture = 0;

    select_track("tracks/a");
    reset_session(nullptr, false, false, 0, 3, 0);
    renderer_turn();
    int dirt = texture_load("@dirt.png");  // the tile's texture, already loaded
    stray_texture = texture_load("@stray.png");
    EXPECT_EQ(graphics_calls, "LR-");

    // The same track again: nothing is released.
    reset_session(nullptr, false, false, 0, 3, 0);
    renderer_turn();
    EXPECT_NE(texture_name(stray_texture), nullptr);
    EXPECT_NE(texture_name(dirt), nullptr);
    EXPECT_EQ(graphics_calls, "LR-R+");

    // Another track: the first track's tile and the stray go, after the
    // renderer had its turn; the new tile and the start-up picture stay.
    select_track("tracks/b");
    reset_session(nullptr, false, false, 0, 3, 0);
    renderer_turn();
    EXPECT_EQ(graphics_calls, "LR-R+LR+");
    EXPECT_EQ(texture_name(stray_texture), nullptr);
    EXPECT_EQ(texture_name(dirt), nullptr);
    EXPECT_STREQ(texture_name(title), "@title.png");
    int sand = texture_load("@sand.png");
    EXPECT_EQ(heightfield->tiles[0].texture, sand);
    // A deleted texture's id is not given to another name.
    EXPECT_NE(texture_load("@dirt.png"), dirt);
    next_session.renderer_purges = false;
}

// Without a renderer that purges itself (tools, the server) the reset
// deletes the unused textures on its own; a reset that cannot load its
// track leaves a new generation begun but no purge due.
TEST_F(SessionTest, TheResetPurgesWhenNoRendererDoes) {
    write_track("tracks/a", two_gates, nullptr);
    write_track("tracks/b", nullptr, nullptr);
    texture_shutdown();
    next_session.renderer_purges = false;
    select_track("tracks/a");
    reset_session(nullptr, false, false, 0, 3, 0);
    int stray = texture_load("@stray.png");
    select_track("tracks/b");
    reset_session(nullptr, false, false, 0, 3, 0);
    EXPECT_EQ(texture_name(stray), nullptr);

    next_session.renderer_purges = true;
    renderer_due = RendererDue{};
    stray = texture_load("@stray.png");
    select_track("tracks/missing");
    reset_session(nullptr, false, false, 0, 3, 0);
    EXPECT_TRUE(renderer_due.new_generation);
    EXPECT_FALSE(renderer_due.purge);
    EXPECT_NE(texture_name(stray), nullptr);
    next_session.renderer_purges = false;
    renderer_due = RendererDue{};
}

// --- the default track ---------------------------------------------------------

class DefaultTrackSession : public SessionTest {
protected:
    void SetUp() override {
        SessionTest::SetUp();
        // The game data folder the build filled, with a fresh home folder.
        setenv("QZ_HOME", KORVAX_PRODUCT_DIR, 1);
        files_shutdown();
    }
};

// Every shipped venue: listed, loaded through the file layer with its gates,
// cameras and digest, and riders placed on the ground behind its gate.  The
// warm load time (the second load of the track) is printed.
struct Venue {
    const char* folder;
    int min_size, min_starts, min_checkpoints, max_checkpoints;
    const char* track_tile;  // the tile name under the gate starts with this
};
const Venue venues[] = {
    {"rabbithill", 513, 20, 15, 30, "Hardpack"},
    {"stadium", 257, 12, 12, 24, "Prepared dirt"},
    {"sandtrack", 513, 20, 15, 30, "Deep sand"},
};

double now_seconds() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}

TEST_F(DefaultTrackSession, EveryVenueLoadsThroughTheFileLayer) {
    ASSERT_EQ(find_tracks(), 1);
    for (const Venue& v : venues) {
        SCOPED_TRACE(v.folder);
        bool listed = false;
        for (int i = 0; i < track_list.folders.count; i++)
            listed = listed || strcmp(track_list.folders.items[i], v.folder) == 0;
        ASSERT_TRUE(listed);

        select_track(v.folder);
        int codes[RIDER_SLOTS] = {0};
        codes[0] = SLOT_CODE_PLAYER;
        for (int k = 1; k < 8; k++) codes[k] = SLOT_CODE_ROBOT;
        reset_session(codes, false, false, 0, 3, 1);

        ASSERT_TRUE(loaded_track.loaded);
        ASSERT_NE(heightfield, nullptr);
        EXPECT_GE(heightfield->size, v.min_size);
        EXPECT_GE(track_gates.start_count, v.min_starts);
        EXPECT_GE(track_gates.checkpoint_count, v.min_checkpoints);
        EXPECT_LE(track_gates.checkpoint_count, v.max_checkpoints);
        EXPECT_GT(track_gates.first_lap_count, 2);
        EXPECT_GT(track_gates.normal_lap_count, 2);
        EXPECT_GT(track_gates.cameras.count, 0);

        // The digest covers the identity files that the track has.
        std::string identity;
        for (const char* f : {"terrain.hf", "terrain.png", "texturelist", "tilemap", "tileinfo",
                              "nofrills.js", "timing_gates", "statues"})
            identity += read_data((std::string("@") + v.folder + "/" + f).c_str());
        std::set<std::string> models;
        for (int i = 0; i < track_statues.statues.count; i++) {
            const char* m = track_statues.statues.items[i].model_name;
            if (m && models.insert(m).second) identity += read_data(m);
        }
        Digest expected = digest_of(identity.data(), identity.size());
        EXPECT_TRUE(digest_equal(loaded_track.digest, expected));

        // The gate stands on the venue's own track surface.
        const StartPosition* gate = &track_gates.starts[track_gates.start_count / 2];
        int tile = tile_at(gate->x, gate->z);
        ASSERT_GE(tile, 0);
        EXPECT_EQ(strncmp(heightfield->tiles[tile].name, v.track_tile, strlen(v.track_tile)), 0)
            << heightfield->tiles[tile].name;

        // Every rider stands on the ground at its own place behind the gate.
        for (int k = 0; k < 8; k++) {
            const Bike* bike = race.slots[k].bike;
            ASSERT_NE(bike, nullptr) << k;
            const dReal* p = dBodyGetPosition(bike->bodies[BODY_FRAME]);
            float x, z, heading;
            start_position(k, &x, &z, &heading);
            EXPECT_NEAR(hypot(p[0] - x, p[2] - z), 0, 4) << k;
            EXPECT_GT(p[1], height_at((float)p[0], (float)p[2])) << k;
            EXPECT_LT(p[1], height_at((float)p[0], (float)p[2]) + 6) << k;
        }

        // Loaded again with nothing cached but the file layer's index: the
        // warm load time.
        next_session.force_reload = true;
        double start = now_seconds();
        reset_session(codes, false, false, 0, 3, 1);
        printf("%s: warm load %.3f s\n", v.folder, now_seconds() - start);
        ASSERT_TRUE(loaded_track.loaded);
    }
}

// Deep sand against prepared dirt, as the loaded tiles hold them: less grip
// for a rolling tyre, more rolling resistance, and ruts allowed to dig
// deeper before they stop.
TEST_F(DefaultTrackSession, DeepSandGripsLessRollsHeavierAndRutsDeeper) {
    ASSERT_EQ(find_tracks(), 1);
    auto gate_tile = [](const char* folder) {
        select_track(folder);
        reset_session(nullptr, false, false, 0, 3, 1);
        const StartPosition* gate = &track_gates.starts[0];
        return heightfield->tiles[tile_at(gate->x, gate->z)];
    };
    Tile sand = gate_tile("sandtrack");
    select_track("flatland");
    reset_session(nullptr, false, false, 0, 3, 1);
    Tile dirt = heightfield->tiles[0];
    ASSERT_STREQ(dirt.name, "Prepared dirt");
    EXPECT_LT(sand.friction[0].value, dirt.friction[0].value);
    EXPECT_GT(sand.roll_resist[0].a, dirt.roll_resist[0].a);
    EXPECT_GT(sand.roll_resist[0].b, dirt.roll_resist[0].b);
    ASSERT_GT(sand.erosion.limit_count, 1);
    EXPECT_GT(sand.erosion.limit_depth[sand.erosion.limit_count - 1],
              dirt.erosion.limit_depth[dirt.erosion.limit_count - 1]);
}

// The shipped three-venue championship loads (its tracks are installed) and
// visits rabbithill, the stadium and the sand track.
TEST_F(DefaultTrackSession, TheVenuesSeriesVisitsEveryVenue) {
    ASSERT_EQ(find_tracks(), 1);
    free_series_list();
    ASSERT_TRUE(load_series("venues.series"));
    const Series* s = series_list.items[series_list.count - 1];
    std::set<std::string> visited;
    for (int e = 0; e < s->event_count; e++) visited.insert(track_list.folders.items[s->events[e].track]);
    EXPECT_EQ(visited, (std::set<std::string>{"rabbithill", "stadium", "sandtrack"}));
    free_series_list();
}

}  // namespace

// The lineup moves on: the entry at i goes to (i + n) mod 160, so the last
// entries come round to the first gates.
TEST(Lineup, RotationMovesEveryEntryOn) {
    struct Case {
        int n;
        int from, to;   // an entry's place before and after
    } cases[] = {{1, 0, 1}, {1, 39, 40}, {1, 159, 0}, {3, 158, 1}, {160, 5, 5}, {-1, 0, 159}};
    for (const Case& c : cases) {
        int codes[RIDER_SLOTS] = {0};
        codes[c.from] = 77;
        rotate_lineup(codes, c.n);
        int found = -1;
        for (int i = 0; i < RIDER_SLOTS; i++)
            if (codes[i] == 77) found = i;
        EXPECT_EQ(found, c.to) << "n=" << c.n << " from " << c.from;
    }
}
