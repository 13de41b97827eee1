// Timing gates, cameras, the start gate and the statue list.
#include <math.h>
#include <string.h>

#include <string>
#include <vector>

#include "core/messages.h"
#include "app/settings.h"
#include "race/lines.h"
#include "track/gates.h"
#include "track/statues.h"
#include "track/terrain.h"
#include "full_disk.h"
#include "track_fixture.h"

namespace {

const float ground = 2.0f;  // height of the flat test ground

// Whether the message lines hold exactly this text.
bool message_shown(const char* text) {
    for (int i = 0; i < shown_message_count(); i++)
        if (strcmp(shown_message(i), text) == 0) return true;
    return false;
}

class GatesTest : public TrackFolderTest {
protected:
    void SetUp() override {
        TrackFolderTest::SetUp();
        // 17 x 17 samples, 4 ft apart: 64 ft across.
        set_heightfield(create_flat_heightfield(3, 4.0f, ground));
        free_gates();
        free_statues();
        free_line_sets();
    }
    void TearDown() override {
        free_gates();
        free_statues();
        free_line_sets();
        set_heightfield(nullptr);
        TrackFolderTest::TearDown();
    }
};

const char* const round_trip_file =
    "startinggate:\n"
    " [10 0 20] 0\n"
    " [14 0.5 20] 7.0 @gate.km @gate.png\n"
    "checkpoints:\n"
    "5 [10 0 30] [0 0 1]\n"
    "6 [ 20 1 40 ] [ 1 0 0 ]  7 [30 2 50]\n"
    "[0 0 -1]\n"
    "firstlap:\n"
    "0 1 100002 2\n"
    "normallap:\n"
    "2 0 1 2\n";

const char* const round_trip_saved =
    "startinggate:\n"
    " [10.000000 0.000000 20.000000] 0.000000\n"
    " [14.000000 0.500000 20.000000] 0.716815 @gate.km @gate.png @startgate.shp\n"
    "checkpoints:\n"
    "5.000000 [10.000000 0.000000 30.000000] [0.000000 0.000000 1.000000]\n"
    "6.000000 [20.000000 1.000000 40.000000] [1.000000 0.000000 0.000000]\n"
    "7.000000 [30.000000 2.000000 50.000000] [0.000000 0.000000 -1.000000]\n"
    "firstlap:\n"
    "0 1 100002 2 \n"
    "normallap:\n"
    "2 0 1 2 \n";

TEST_F(GatesTest, FileRoundTripThroughSave) {
    write_data("tracks/t/timing_gates", round_trip_file);
    load_gates("tracks/t");
    EXPECT_EQ(track_gates.start_count, 2);
    EXPECT_EQ(track_gates.checkpoint_count, 3);
    EXPECT_EQ(track_gates.first_lap_count, 4);
    EXPECT_EQ(track_gates.normal_lap_count, 4);
    EXPECT_EQ(track_gates.counted_first, 3);
    EXPECT_EQ(track_gates.counted_normal, 4);
    EXPECT_EQ(line_set_count(), 7);

    ASSERT_TRUE(save_gates("tracks/t"));
    // The save goes to the home folder, which is read first from now on.
    std::string saved = read_data("@tracks/t/timing_gates");
    EXPECT_EQ(saved, round_trip_saved);

    // What was saved loads back to the same file.
    free_gates();
    free_statues();
    load_gates("tracks/t");
    ASSERT_TRUE(save_gates("tracks/t"));
    EXPECT_EQ(read_data("@tracks/t/timing_gates"), round_trip_saved);
}

TEST_F(GatesTest, MissingFileMeansFreeRiding) {
    load_gates("tracks/none");
    EXPECT_EQ(track_gates.start_count, 0);
    EXPECT_EQ(track_gates.checkpoint_count, 0);
    EXPECT_EQ(sequence_entry(0), -1);
    EXPECT_FALSE(passed_checkpoint(0, 0, 0));
}

TEST_F(GatesTest, AcceptanceOfLapLists) {
    struct Case {
        const char* text;
        int checkpoints, first, normal, line_sets;
    } cases[] = {
        {"checkpoints: 5 [0 0 0] [0 0 1] firstlap: 0 0 0 normallap: 0 0 0", 1, 3, 3, 6},
        // Too few entries in one list.
        {"checkpoints: 5 [0 0 0] [0 0 1] firstlap: 0 0 normallap: 0 0 0", 0, 0, 0, 0},
        {"checkpoints: 5 [0 0 0] [0 0 1] firstlap: 0 0 0 normallap: 0 0", 0, 0, 0, 0},
        // Enough entries, but one is passed without counting.
        {"checkpoints: 5 [0 0 0] [0 0 1] firstlap: 0 100000 0 normallap: 0 0 0", 0, 0, 0, 0},
        {"checkpoints: 5 [0 0 0] [0 0 1] firstlap: 0 100000 0 0 normallap: 0 0 0", 1, 4, 3, 6},
        // No checkpoints, or a missing list.
        {"firstlap: 0 0 0 normallap: 0 0 0", 0, 0, 0, 0},
        {"checkpoints: 5 [0 0 0] [0 0 1] firstlap: 0 0 0", 0, 0, 0, 0},
        // Sections out of order end the parse.
        {"checkpoints: 5 [0 0 0] [0 0 1] normallap: 0 0 0 firstlap: 0 0 0", 0, 0, 0, 0},
        // A malformed checkpoint ends that section; the lists still follow.
        {"checkpoints: 5 [0 0 0] [0 0 1] 5 [1 1] firstlap: 0 0 0", 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        free_gates();
        free_line_sets();
        parse_gates_text(c.text);
        EXPECT_EQ(track_gates.checkpoint_count, c.checkpoints) << c.text;
        EXPECT_EQ(track_gates.first_lap_count, c.first) << c.text;
        EXPECT_EQ(track_gates.normal_lap_count, c.normal) << c.text;
        EXPECT_EQ(line_set_count(), c.line_sets) << c.text;
    }
}

TEST_F(GatesTest, LapEntriesAreClampedIntoRange) {
    parse_gates_text(
        "checkpoints: 1 [0 0 0] [0 0 1] 1 [1 0 0] [0 0 1] 1 [2 0 0] [0 0 1]\n"
        "firstlap: -5 7 100009 100001 2 2147483647\n"
        "normallap: 0 1 2\n");
    const int expected[] = {0, 2, 100002, 100001, 2, 100002};
    ASSERT_EQ(track_gates.first_lap_count, 6);
    for (int i = 0; i < 6; i++) EXPECT_EQ(track_gates.first_lap[i], expected[i]) << i;
    EXPECT_EQ(track_gates.counted_first, 3);
}

TEST_F(GatesTest, FlaggedAndPlainEntryNameTheSameCheckpoint) {
    parse_gates_text(
        "checkpoints: 1 [0 0 0] [0 0 1] 1 [1 0 0] [0 0 1] 1 [2 0 0] [0 0 1] 1 [3 0 0] [0 0 1] "
        "1 [4 0 0] [0 0 1]\n"
        "firstlap: 0 1 100004 4\nnormallap: 0 1 2\n");
    ASSERT_EQ(track_gates.first_lap_count, 4);
    EXPECT_EQ(sequence_checkpoint(2), 4);
    EXPECT_EQ(sequence_checkpoint(3), 4);
    EXPECT_EQ(sequence_entry(2), 100004);
    EXPECT_EQ(track_gates.counted_first, 3);
}

TEST_F(GatesTest, CheckpointListStopsAt256) {
    std::string text = "checkpoints:\n";
    for (int i = 0; i < 300; i++) text += "1 [0 0 0] [0 0 1]\n";
    text += "firstlap: 0 1 2\nnormallap: 0 1 2\n";
    parse_gates_text(text.c_str());
    // The 257th record is then read as a keyword, which ends the parse.
    EXPECT_EQ(track_gates.checkpoint_count, 0);
    EXPECT_EQ(track_gates.first_lap_count, 0);

    text = "checkpoints:\n";
    for (int i = 0; i < 256; i++) text += "1 [0 0 0] [0 0 1]\n";
    text += "firstlap: 0 1 2\nnormallap: 0 1 299\n";
    parse_gates_text(text.c_str());
    EXPECT_EQ(track_gates.checkpoint_count, 256);
    EXPECT_EQ(track_gates.normal_lap[2], 255);
}

TEST_F(GatesTest, StartLines) {
    struct Case {
        const char* text;
        int count;
        float last_heading;
    } cases[] = {
        {"startinggate:\n [1 0 1] 7.0\n", 1, 7.0f - 2 * (float)M_PI},
        {"startinggate:\n [1 0 1] -7.0\n", 1, -7.0f + 2 * (float)M_PI},
        {"startinggate:\n [1 0 1] 3.0\n", 1, 3.0f},
        // Fewer than four numbers end the section.
        {"startinggate:\n [1 0 1] 0\n [2 0 2]\n [3 0 3] 0\n", 1, 0},
        {"startinggate:\n\n [1 0 1] 0\n", 0, 0},
        // Numbers that are not finite end it as well.
        {"startinggate:\n [1 0 1] 0.5\n [2 0 2] nan\n", 1, 0.5f},
        {"startinggate:\n [1 0 1] 0.5\n [2 0 2] inf\n", 1, 0.5f},
        {"startinggate:\n [1 0 1] 0.5\n [inf 0 2] 0\n", 1, 0.5f},
        // "checkpoints:" ends it and is read as the next section.
        {"startinggate:\n [1 0 1] 1\n checkpoints: 5 [0 0 0] [0 0 1]\n", 1, 1.0f},
        {"startinggate:  [1 0 1] 1.5\n", 1, 1.5f},
    };
    for (const Case& c : cases) {
        free_gates();
        free_statues();
        parse_gates_text(c.text);
        ASSERT_EQ(track_gates.start_count, c.count) << c.text;
        EXPECT_EQ(track_statues.statues.count, c.count) << c.text;
        if (c.count > 0) {
            EXPECT_NEAR(track_gates.starts[c.count - 1].heading, c.last_heading, 1e-5) << c.text;
        }
    }
}

TEST_F(GatesTest, AtMost160StartPositions) {
    std::string text = "startinggate:\n";
    for (int i = 0; i < 170; i++) text += " [1 0 1] 0\n";
    parse_gates_text(text.c_str());
    EXPECT_EQ(track_gates.start_count, MAX_START_POSITIONS);
}

TEST_F(GatesTest, GatePieceStandsInFrontOfTheRider) {
    parse_gates_text(
        "startinggate:\n [20 0.5 30] 0.5\n [20 0 30] -1 @a.km\n [20 0 30] 0 @a.km null @c.shp\n");
    ASSERT_EQ(track_gates.start_count, 3);
    const StartPosition* s = &track_gates.starts[0];
    const Statue* piece = &track_statues.statues.items[s->statue];
    EXPECT_NEAR(piece->x, 20 - 3 * sinf(0.5f), 1e-5);
    EXPECT_NEAR(piece->z, 30 - 3 * cosf(0.5f), 1e-5);
    EXPECT_NEAR(piece->y, ground + 0.5f, 1e-5);
    EXPECT_STREQ(piece->model_name, "@startgate.km");
    EXPECT_STREQ(piece->texture_name, "@startgate.ppm");
    EXPECT_STREQ(piece->shape_name, "@startgate.shp");

    const Statue* named = &track_statues.statues.items[track_gates.starts[1].statue];
    EXPECT_STREQ(named->model_name, "@a.km");
    EXPECT_STREQ(named->texture_name, "@startgate.ppm");
    EXPECT_STREQ(named->shape_name, "@startgate.shp");

    // "null" is no name, and is saved as such.
    const Statue* partial = &track_statues.statues.items[track_gates.starts[2].statue];
    EXPECT_EQ(partial->texture_name, nullptr);
    ASSERT_TRUE(save_gates("tracks/p"));
    std::string saved = read_data("@tracks/p/timing_gates");
    EXPECT_NE(saved.find(" [20.000000 0.000000 30.000000] 0.000000 @a.km null @c.shp\n"),
              std::string::npos)
        << saved;
    EXPECT_NE(saved.find(" [20.000000 0.500000 30.000000] 0.500000\n"), std::string::npos) << saved;
}

// Running out of disk space while saving keeps the old file and says so.
TEST_F(GatesTest, FullDiskKeepsTheOldFile) {
    std::string text = "checkpoints:\n";
    for (int i = 0; i < 10; i++) text += "20 [" + std::to_string(i * 40) + " 0 100] [0 0 1]\n";
    parse_gates_text((text + "firstlap: 0 1 2 3 normallap: 4 5 6 7 8 9\n").c_str());
    ASSERT_TRUE(save_gates("tracks/full"));
    std::string saved = read_data("@tracks/full/timing_gates");
    ASSERT_GT(saved.size(), 400u);
    track_gates.checkpoints[0].radius = 25;
    settings.message_lines = 900;
    clear_messages();
    {
        FullDisk disk(200);
        EXPECT_FALSE(save_gates("tracks/full"));
    }
    EXPECT_TRUE(message_shown("Can't write 'timing_gates'\n"));
    EXPECT_EQ(read_data("@tracks/full/timing_gates"), saved);
}

TEST_F(GatesTest, SaveFailureIsReported) {
    // A file where the track folder should be, in every search folder: the
    // gates file cannot be made anywhere.
    std::filesystem::create_directories(home + "/Korvax/tracks");
    write_data("tracks/x", "");
    FILE* f = fopen((home + "/Korvax/tracks/x").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fclose(f);
    parse_gates_text("startinggate:\n [1 0 1] 0\n");
    set_message_lines(900);
    clear_messages();
    EXPECT_FALSE(save_gates("tracks/x"));
    EXPECT_TRUE(message_shown("Can't open 'timing_gates'\n"));
}

TEST_F(GatesTest, PassingIsInsideTheForwardHalfDisc) {
    parse_gates_text(
        "checkpoints: 5 [10 3 10] [0 0 1] 5 [10 0 10] [0.7071 9 0.7071]\n"
        "firstlap: 0 1 0\nnormallap: 0 1 0\n");
    struct Case {
        int checkpoint;
        float x, z;
        bool passed;
    } cases[] = {
        {0, 10, 10, true},       // the centre, at any height
        {0, 14, 10, true},       // same z as the centre: on the line counts
        {0, 10, 9.99f, false},   // 1 cm behind
        {0, 10, 15, true},       // on the rim ahead
        {0, 10, 15.01f, false},  // just outside
        {0, 14, 13.01f, false},  // ahead but beyond the radius
        {1, 11, 11, true},       // diagonal direction, ny plays no part
        {1, 9, 9, false},
        {1, 12, 8, true},        // on the dividing line
        {2, 10, 10, false},      // no such checkpoint
        {-1, 10, 10, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(passed_checkpoint(c.checkpoint, c.x, c.z), c.passed)
            << c.checkpoint << " " << c.x << " " << c.z;
}

TEST_F(GatesTest, SequencePositionsAndLaps) {
    parse_gates_text(
        "checkpoints: 1 [0 0 0] [0 0 1] 1 [1 0 0] [0 0 1] 1 [2 0 0] [0 0 1] 1 [3 0 0] [0 0 1]\n"
        "firstlap: 0 1 2\nnormallap: 3 100001 2 0\n");
    ASSERT_EQ(track_gates.first_lap_count, 3);
    ASSERT_EQ(track_gates.normal_lap_count, 4);
    struct Case {
        int p, entry, checkpoint, laps;
        bool completes;
    } cases[] = {
        {-1, -1, -1, 0, false},      {0, 0, 0, 0, false},  {2, 2, 2, 0, true},
        {3, 3, 3, 1, false},         {4, 100001, 1, 1, false}, {6, 0, 0, 1, true},
        {7, 3, 3, 2, false},         {10, 0, 0, 2, true},  {11, 3, 3, 3, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sequence_entry(c.p), c.entry) << c.p;
        EXPECT_EQ(sequence_checkpoint(c.p), c.checkpoint) << c.p;
        EXPECT_EQ(laps_after(c.p), c.laps) << c.p;
        EXPECT_EQ(completes_lap(c.p), c.completes) << c.p;
    }
}

TEST_F(GatesTest, Cameras) {
    write_data("tracks/c/cameras",
               "fov -60\n"
               "autofovsize -3\n"
               "addcamera 10 5 20\n"
               "  gate 3 7 300 5\n"
               "addcamera 30 1 40\n"
               " fov 20\n"
               "gate 1 x 2\n"
               "camera 1 2 3\n"
               "addcamera 1 1\n"
               "addcamera 1 1 1\n");
    ASSERT_EQ(load_cameras("tracks/c"), 3);
    const Camera* c = track_gates.cameras.items;
    EXPECT_FLOAT_EQ(c[0].fov, 60);
    EXPECT_FLOAT_EQ(c[0].autofovsize, 3);
    EXPECT_FLOAT_EQ(c[0].y, ground + 5);
    EXPECT_FLOAT_EQ(c[1].fov, 90);
    EXPECT_FLOAT_EQ(c[1].autofovsize, 0);
    EXPECT_FLOAT_EQ(c[1].x, 30);
    EXPECT_FLOAT_EQ(c[1].z, 40);
    EXPECT_FLOAT_EQ(c[2].fov, 90);  // " fov" does not begin the line
    EXPECT_EQ(track_gates.camera_for_gate[3], 1);
    EXPECT_EQ(track_gates.camera_for_gate[7], 1);
    EXPECT_EQ(track_gates.camera_for_gate[5], -1);  // after 300, nothing more
    EXPECT_EQ(track_gates.camera_for_gate[1], 2);
    EXPECT_EQ(track_gates.camera_for_gate[2], -1);
    EXPECT_EQ(track_gates.camera_for_gate[0], -1);

    // A track without the file has no cameras and an empty table.
    free_gates();
    EXPECT_EQ(load_cameras("tracks/none"), 0);
    EXPECT_EQ(track_gates.camera_for_gate[3], -1);
}

// Every camera record and gate hand-over, compared bit for bit.
struct CameraSnapshot {
    std::vector<Camera> cameras;
    std::vector<int> table;
    explicit CameraSnapshot(const TrackGates& g)
        : cameras(g.cameras.items, g.cameras.items + g.cameras.count),
          table(g.camera_for_gate, g.camera_for_gate + MAX_CHECKPOINTS) {}
    bool operator==(const CameraSnapshot& o) const {
        return table == o.table && cameras.size() == o.cameras.size() &&
               memcmp(cameras.data(), o.cameras.data(), cameras.size() * sizeof(Camera)) == 0;
    }
};

// Saved cameras load back exactly as they were on a sloping ground: odd
// fractions, hand-overs before the first camera, after the last and more
// than fit on one line; saving what was loaded writes the same bytes.
TEST_F(GatesTest, CamerasSaveAndLoadBackExactly) {
    Heightfield* hf = create_flat_heightfield(3, 4.0f, 0.0f);
    for (int k = 0; k < hf->size * hf->size; k++) hf->heights[k] = 0.37f * (float)(k % 17) + 100.0f / (float)(1 + k % 5);
    set_heightfield(hf);
    std::string text = "gate 0 255\nfov -33.3333\nautofovsize 0.1\naddcamera 10.1 5.123456 20.7\ngate";
    for (int n = 10; n < 140; n++) text += " " + std::to_string(n);
    text += "\n";
    for (int i = 0; i < 40; i++) {
        char line[128];
        snprintf(line, sizeof line, "addcamera %.7f %.7f %.7f\n", 63.9 - 1.37 * i, 0.01 + 0.123457 * i, 0.3 + 1.51 * i);
        text += line;
    }
    text += "gate 200 4\n";   // handed to no camera yet
    write_data("tracks/c/cameras", text);
    ASSERT_EQ(load_cameras("tracks/c"), 41);
    CameraSnapshot loaded(track_gates);

    ASSERT_TRUE(save_cameras("tracks/c"));
    std::string saved = read_data("@tracks/c/cameras");
    free_gates();
    ASSERT_EQ(load_cameras("tracks/c"), 41);
    EXPECT_TRUE(CameraSnapshot(track_gates) == loaded) << saved;
    EXPECT_EQ(track_gates.camera_for_gate[139], 1);
    EXPECT_EQ(track_gates.camera_for_gate[200], 41);
    ASSERT_TRUE(save_cameras("tracks/c"));
    EXPECT_EQ(read_data("@tracks/c/cameras"), saved);
}

// A save that cannot finish keeps the last good file and says so: the disk
// fills, or a camera holds a number the loader would skip.
TEST_F(GatesTest, CamerasSaveFailuresKeepTheOldFile) {
    std::string text;
    for (int i = 0; i < 20; i++) text += "gate " + std::to_string(i) + "\naddcamera " + std::to_string(i) + " 5 7\n";
    parse_cameras_text(text.c_str());
    ASSERT_TRUE(save_cameras("tracks/c"));
    const std::string saved = read_data("@tracks/c/cameras");
    ASSERT_GT(saved.size(), 300u);
    struct Case {
        const char* name;
        float x;
        rlim_t room;
    } cases[] = {
        {"full disk", 1.5f, 100},
        {"not finite", NAN, RLIM_INFINITY},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        track_gates.cameras.items[3].x = c.x;
        set_message_lines(900);
        clear_messages();
        {
            FullDisk disk(c.room);
            EXPECT_FALSE(save_cameras("tracks/c"));
        }
        EXPECT_TRUE(message_shown("Can't write 'cameras'\n"));
        EXPECT_EQ(read_data("@tracks/c/cameras"), saved);
        EXPECT_EQ(access((home + "/Korvax/tracks/c/cameras.new").c_str(), F_OK), -1);
    }
}

TEST_F(GatesTest, OversizedTextStaysInBounds) {
    // A 3000-character name is cut into 1023-character words.
    std::string name(3000, 'n');
    parse_gates_text(("startinggate:\n [1 0 1] 0 " + name + "\n [2 0 2] 0\n").c_str());
    ASSERT_EQ(track_gates.start_count, 2);
    const Statue* piece = &track_statues.statues.items[track_gates.starts[0].statue];
    EXPECT_EQ(strlen(piece->model_name), 1023u);
    EXPECT_EQ(strlen(piece->shape_name), 954u);

    // A camera line longer than 1023 characters goes on as the next line.
    std::string cameras = "fov 30" + std::string(1017, ' ') + "addcamera 1 2 3\naddcamera 4 5 6\n";
    parse_cameras_text(cameras.c_str());
    ASSERT_EQ(track_gates.cameras.count, 2);
    EXPECT_FLOAT_EQ(track_gates.cameras.items[0].fov, 30);

    // Unfinished records at the end of the text.
    const char* const endings[] = {"checkpoints: 5 [", "checkpoints: 5 [1 2 3] [", "firstlap: -",
                                   "startinggate:", "startinggate:\n [", "checkpoints:\n5"};
    for (const char* text : endings) {
        free_gates();
        parse_gates_text(text);
        EXPECT_EQ(track_gates.checkpoint_count, 0) << text;
    }
}

TEST_F(GatesTest, StartGateFallsAfterTheDrop) {
    parse_gates_text("startinggate:\n [20 0 30] 0\n");
    ASSERT_EQ(track_gates.start_count, 1);
    const int drop = 100, delay = 27;
    GatePiece* piece = &track_gates.pieces[0];
    Statue* statue = &track_statues.statues.items[track_gates.starts[0].statue];
    const float up = 0.5890486f;

    for (int tic = 0; tic <= drop + delay; tic++) animate_start_gate(tic, drop, delay);
    EXPECT_EQ(piece->raise, 1);
    // Fully up the piece leans 33.75 degrees about its own x axis.
    EXPECT_NEAR(statue->rotation[1 * 3 + 1], cosf(up), 1e-5);
    EXPECT_NEAR(statue->rotation[2 * 3 + 1], sinf(up), 1e-5);

    int tic = drop + delay + 1;
    animate_start_gate(tic, drop, delay);
    EXPECT_FLOAT_EQ(piece->speed, 0.25f);
    EXPECT_FLOAT_EQ(piece->raise, 1 - 0.25f / 128);

    // A bike leaning on the piece stops it for that tic.
    statue->touched_tic = ++tic;
    float before = piece->raise;
    animate_start_gate(tic, drop, delay);
    EXPECT_EQ(piece->speed, 0);
    EXPECT_EQ(piece->raise, before);

    // Falling 16 t^2 it is down within a quarter second or so.
    for (int i = 0; i < 20; i++) animate_start_gate(++tic, drop, delay);
    EXPECT_GT(piece->raise, 0);
    for (int i = 0; i < 30; i++) animate_start_gate(++tic, drop, delay);
    EXPECT_EQ(piece->raise, 0);
    EXPECT_NEAR(statue->rotation[1 * 3 + 1], 1, 1e-6);  // the model's own pose

    // Ten seconds after the drop the pieces are left alone.
    piece->raise = 0.5f;
    animate_start_gate(drop + delay + 10 * 128 + 1, drop, delay);
    EXPECT_EQ(piece->raise, 0.5f);
    raise_start_gate();
    EXPECT_EQ(piece->raise, 1);
}

// --- statues ---------------------------------------------------------------------

TEST_F(GatesTest, StatueAxesFollowHeadingAndGround) {
    // Heading h on level ground: local x -> (cos h, 0, -sin h), z -> (sin h, 0, cos h).
    const float h = 0.7f;
    int i = create_statue(10, 1, 10, h, "@m.km", "null", nullptr);
    const Statue* s = &track_statues.statues.items[i];
    EXPECT_NEAR(s->y, ground + 1, 1e-6);
    EXPECT_EQ(s->texture_name, nullptr);
    EXPECT_EQ(s->face_distance, 0);
    const float x_axis[3] = {cosf(h), 0, -sinf(h)}, z_axis[3] = {sinf(h), 0, cosf(h)};
    for (int row = 0; row < 3; row++) {
        EXPECT_NEAR(s->rotation[row * 3 + 0], x_axis[row], 1e-5) << row;
        EXPECT_NEAR(s->rotation[row * 3 + 1], row == 1 ? 1 : 0, 1e-5) << row;
        EXPECT_NEAR(s->rotation[row * 3 + 2], z_axis[row], 1e-5) << row;
    }

    // 3.25 and above: no rotation, faces the eye beyond 2^heading.
    i = create_statue(10, 0, 10, 3.25f, nullptr, nullptr, nullptr);
    s = &track_statues.statues.items[i];
    EXPECT_NEAR(s->face_distance, 9.5137f, 1e-3);
    EXPECT_EQ(s->rotation[0], 1);
    EXPECT_EQ(s->rotation[4], 1);

    // On a slope rising along x the up axis leans back; below -2pi it stays upright.
    Heightfield* hf = heightfield;
    for (int j = 0; j < hf->size; j++)
        for (int k = 0; k < hf->size; k++) hf->heights[j * hf->size + k] = 0.5f * hf->cell * k;
    i = create_statue(10, 0, 10, 0, nullptr, nullptr, nullptr);
    s = &track_statues.statues.items[i];
    float len = sqrtf(1.25f);
    EXPECT_NEAR(s->rotation[0 * 3 + 1], -0.5f / len, 1e-4);
    EXPECT_NEAR(s->rotation[1 * 3 + 1], 1 / len, 1e-4);
    i = create_statue(10, 0, 10, -7, nullptr, nullptr, nullptr);
    s = &track_statues.statues.items[i];
    EXPECT_NEAR(s->rotation[1 * 3 + 1], 1, 1e-6);
    EXPECT_NEAR(s->y, 5, 1e-4);
}

TEST_F(GatesTest, StatueFileStopsAtTheFirstBadEntry) {
    write_data("tracks/s/statues",
               "[1 0 2] 0 @a.km @a.png null\n"
               "[ 3 1 4 ] 1.5 null null null\n"
               "[5 0] 0 @b.km @b.png null\n"
               "[7 0 8] 0 @c.km @c.png null\n");
    EXPECT_EQ(load_statues("@tracks/s/statues"), 2);
    ASSERT_EQ(track_statues.statues.count, 2);
    EXPECT_STREQ(track_statues.statues.items[0].model_name, "@a.km");
    EXPECT_EQ(track_statues.statues.items[0].shape_name, nullptr);
    EXPECT_EQ(track_statues.statues.items[1].model_name, nullptr);
    EXPECT_EQ(load_statues("@tracks/s/missing"), 0);
}

TEST_F(GatesTest, OnlySolidStatuesAreGridded) {
    set_message_lines(900);
    clear_messages();
    write_data("grid-rock.shp", "1\n0 0 0 2 1 1 1\n");
    int solid = create_statue(32, 0, 32, 0, nullptr, nullptr, "@grid-rock.shp");
    int plain = create_statue(32, 0, 32, 0, "@m.km", nullptr, nullptr);
    int corner = create_statue(8, 0, 8, 0, nullptr, nullptr, "@grid-rock.shp");
    int missing = create_statue(32, 0, 32, 0, nullptr, nullptr, "@grid-none.shp");
    EXPECT_TRUE(message_shown("Warning: missing shape file @grid-none.shp"));
    EXPECT_EQ(track_statues.statues.items[missing].shape, nullptr);
    ASSERT_NE(track_statues.statues.items[solid].shape, nullptr);
    EXPECT_FLOAT_EQ(track_statues.statues.items[solid].shape_radius, 2);

    build_statue_grid(64);
    // x and z from 30 to 34 span cells 3 and 4.
    for (int z = 0; z < STATUE_GRID; z++)
        for (int x = 0; x < STATUE_GRID; x++) {
            const QzArray<int>& cell = track_statues.grid[z][x];
            std::vector<int> expected;
            if (x == 0 && z == 0) expected.push_back(corner);
            if (x >= 3 && x <= 4 && z >= 3 && z <= 4) expected.push_back(solid);
            EXPECT_EQ(std::vector<int>(cell.items, cell.items + cell.count), expected)
                << x << " " << z;
        }
    (void)plain;
    // Building again starts from empty lists.
    build_statue_grid(64);
    EXPECT_EQ(track_statues.grid[3][3].count, 1);
}

TEST_F(GatesTest, StatueGridCells) {
    const float width = 64;
    struct Case {
        float c;
        int cell;
    } cases[] = {
        {-100, 0}, {0, 0}, {8, 0}, {13.9f, 0}, {14.1f, 1}, {32, 4}, {55.9f, 7}, {63.9f, 7},
        {1000, 7}, {NAN, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(statue_grid_cell(c.c, width), c.cell) << c.c;
}

}  // namespace
