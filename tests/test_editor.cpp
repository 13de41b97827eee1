// The editor's frame without a window: mode keys and commits, the undo
// ring, zoom limits, POV-Ray identifiers, and saving (a writer that fails,
// a read-only track folder, kills in the middle of saves).
#include <math.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "app/launch.h"
#include "bike/bike.h"
#include "core/tics.h"
#include "editor/editor.h"
#include "game/menus.h"
#include "session/reset.h"
#include "track/gates.h"
#include "track/session.h"
#include "track/statues.h"
#include "track/terrain.h"
#include "track_fixture.h"

namespace {

// Key codes as the platform hands them (keys 4096 + scan code, mouse
// buttons from 8192).
const EditorKeys test_keys = {4096 + 80, 4096 + 79, 4096 + 82, 4096 + 81, 4096 + 40, 4096 + 88, 8192, 8194};
const int BACKSPACE = 8;

// A 17 x 17 terrain, 4 ft cells (64 ft across), every sample at height 1.
std::string flat_terrain_hf() {
    std::string s = "3 4 1 1\n:";
    s.append(17 * 17 * 2, '\0');
    return s;
}

const char* const two_gates =
    "startinggate:\n"
    " [20 0 20] 0\n"
    "checkpoints:\n"
    "8 [20 0 40] [0 0 -1] 8 [40 0 40] [1 0 0] 8 [40 0 10] [0 0 1]\n"
    "firstlap: 0 1 2\n"
    "normallap: 0 1 2\n";

const char* const track_files[] = {"billboards", "timing_gates", "tilemap", "shading.ppm", "shadingx2.ppm",
                                   "terrain.png", "terrain.hf",  "statues", "edinfo"};

class EditorTest : public TrackFolderTest {
protected:
    std::string folder = "tracks/e";

    void SetUp() override {
        TrackFolderTest::SetUp();
        create_bike_world();
        close_session();
        editor_params_reset();
        editor_set_keys(&test_keys);
    }
    void TearDown() override {
        editor_free();
        close_session();
        free_track_list();
        TrackFolderTest::TearDown();
    }

    void load() {
        const char* statues = "[10 0 10] 0 null null null\n";
        write_data(folder + "/terrain.hf", flat_terrain_hf());
        write_data(folder + "/texturelist", "1.0 5 15 dirt.png\n");
        write_data(folder + "/tilemap", std::string(64, '\0'));
        write_data(folder + "/timing_gates", two_gates);
        write_data(folder + "/billboards", "");
        write_data(folder + "/statues", statues);
        ASSERT_EQ(find_tracks(), 1);
        select_track(folder.c_str());
        reset_session(nullptr, false, false, 0, 3, 0);
        ASSERT_TRUE(loaded_track.loaded);
        editor_init(heightfield, loaded_track.folder);
        // A 640 x 480 window with the pointer over the map, right of the tool bar.
        editor_pointer(480, 240, 640, 480);
        editor_tic();
    }

    // A change of the ground the way the tools make one: heights written,
    // all three modified bits set; the next tic sees it pending.
    void change_heights(float add) {
        Heightfield* hf = heightfield;
        hf->heights[8 * hf->size + 8] += add;
        hf->modified |= 7;
        editor_tic();
    }

    // A stroke on the map: press, the change, release (which commits in the
    // brush modes).
    void stroke(float add) {
        editor_key(test_keys.mouse_left, true);
        change_heights(add);
        editor_key(test_keys.mouse_left, false);
    }

    float centre() const { return heightfield->heights[8 * heightfield->size + 8]; }

    std::string home_track(const char* file) const { return home + "/Korvax/" + folder + "/" + file; }

    // Every file a save writes, by name, as bytes ("" when missing).
    std::map<std::string, std::string> saved_set() const {
        std::map<std::string, std::string> set;
        for (const char* f : track_files) {
            FILE* in = fopen(home_track(f).c_str(), "rb");
            std::string s;
            if (in) {
                char buf[4096];
                size_t n;
                while ((n = fread(buf, 1, sizeof buf, in)) > 0) s.append(buf, n);
                fclose(in);
            }
            set[f] = s;
        }
        return set;
    }
};

}  // namespace

TEST_F(EditorTest, DigitKeysChooseModesAndCommitOnlyWhenTheModeChanges) {
    load();
    ASSERT_EQ(editor.levels, 1);  // the loaded heights
    editor_key('1', true);
    EXPECT_EQ(editor.mode, MODE_SMOOTH);
    change_heights(2);
    ASSERT_TRUE(editor.pending);
    EXPECT_STREQ(editor.message, "Update needed!");
    editor_key('1', true);  // the same mode: no commit
    EXPECT_TRUE(editor.pending);
    EXPECT_EQ(editor.levels, 1);
    EXPECT_STREQ(editor.message, "Pressed 0x31 ('1')");
    editor_key('2', true);  // Snap: commits first
    EXPECT_EQ(editor.mode, MODE_SNAP);
    EXPECT_FALSE(editor.pending);
    EXPECT_EQ(editor.levels, 2);
    EXPECT_EQ(heightfield->modified & TERRAIN_UNCOMMITTED, 0);

    static const struct {
        int key, mode;
    } digits[] = {{'3', MODE_LINEAR_PAINT}, {'4', MODE_LINEAR_ADD}, {'5', MODE_RADIAL_PAINT},
                  {'6', MODE_RADIAL_ADD},   {'7', MODE_GRADIENT_PLACEMENT}, {'8', MODE_GRADIENT_EDIT},
                  {'9', MODE_TIMING_GATE}};
    for (const auto& d : digits) {
        EXPECT_TRUE(editor_key(d.key, true));
        EXPECT_EQ(editor.mode, d.mode) << (char)d.key;
    }
    // Tab is the game's; keys outside the table too.
    EXPECT_FALSE(editor_key('\t', true));
    EXPECT_FALSE(editor_key('q', true));
    EXPECT_STREQ(editor.message, "Pressed 0x71 ('q')");
    editor_key(3, true);
    EXPECT_STREQ(editor.message, "Pressed 0x03");
}

TEST_F(EditorTest, EightStrokesThenSevenUndosReachTheFirstStroke) {
    load();
    const float loaded = centre();
    for (int k = 1; k <= 8; k++) stroke((float)k);
    EXPECT_EQ(editor.levels, 8);
    // After stroke k the centre stands at loaded + 1 + 2 + ... + k.
    for (int k = 7; k >= 1; k--) {
        editor_key(BACKSPACE, true);
        EXPECT_STREQ(editor.message, "Undo!");
        EXPECT_FLOAT_EQ(centre(), loaded + k * (k + 1) / 2.0f) << "after undoing stroke " << k + 1;
        EXPECT_FLOAT_EQ(editor.base[8 * heightfield->size + 8], centre());
    }
    const int changes = heightfield->change_count;
    editor_key(BACKSPACE, true);
    EXPECT_STREQ(editor.message, "No more undo levels!");
    EXPECT_FLOAT_EQ(centre(), loaded + 1);
    EXPECT_EQ(heightfield->change_count, changes);
    // A new stroke after undoing takes up the ring again.
    stroke(5);
    editor_key(BACKSPACE, true);
    EXPECT_STREQ(editor.message, "Undo!");
    EXPECT_FLOAT_EQ(centre(), loaded + 1);
}

TEST_F(EditorTest, UndoCommitsPendingHeightsFirst) {
    load();
    const float loaded = centre();
    change_heights(3);  // never committed by a release
    editor_key(BACKSPACE, true);
    EXPECT_FLOAT_EQ(centre(), loaded);
    EXPECT_TRUE(hf_block_dirty(heightfield, 0, 0));
}

TEST_F(EditorTest, ZoomKeysAndTheirLimits) {
    load();
    for (int k = 0; k < 20; k++) editor_key('=', true);
    EXPECT_DOUBLE_EQ(editor_params.zoom.value, 11);  // past the slider's 8
    EXPECT_FLOAT_EQ(editor_view_width(), 64 / 2048.0f);
    for (int k = 0; k < 40; k++) editor_key('-', true);
    EXPECT_DOUBLE_EQ(editor_params.zoom.value, -3);
    for (int k = 0; k < 30; k++) editor_key(']', true);
    EXPECT_DOUBLE_EQ(editor_params.strength.value, 5);
    for (int k = 0; k < 60; k++) editor_key('[', true);
    EXPECT_DOUBLE_EQ(editor_params.strength.value, -5);
}

TEST_F(EditorTest, PointerCoordinatesFollowZoomAndArrows) {
    load();
    // Zoom 1 on a 64 ft track: V = 32 ft over 480 pixels.
    float x, z;
    editor_cursor(&x, &z);
    EXPECT_FLOAT_EQ(x, 32 + 160 * 32 / 480.0f);
    EXPECT_FLOAT_EQ(z, 32);
    EXPECT_FLOAT_EQ(editor_brush_radius(), 64 * 32 / 480.0f);
    EXPECT_FLOAT_EQ(editor_inner_radius(), 32 * 32 / 480.0f);
    EXPECT_FLOAT_EQ(editor_pick_radius(), 0.5f);
    editor_key(test_keys.right, true);
    editor_key(test_keys.up, true);
    EXPECT_FLOAT_EQ(editor.cx, 40);
    EXPECT_FLOAT_EQ(editor.cz, 24);
    // The right button drags the map against the pointer's motion.
    editor_key(test_keys.mouse_right, true);
    editor_pointer(500, 250, 640, 480);
    editor_tic();
    editor_key(test_keys.mouse_right, false);
    EXPECT_FLOAT_EQ(editor.cx, 40 - 20 * 32 / 480.0f);
    EXPECT_FLOAT_EQ(editor.cz, 24 - 10 * 32 / 480.0f);
}

TEST_F(EditorTest, ToolBarModesAndTheirItems) {
    load();
    Menu m;
    editor_toolbar(&m, 640, 480);
    for (int k = 0; k < EDITOR_MODES; k++) EXPECT_STREQ(m.items[k].label, editor_mode_labels[k]);
    static const char* const common[] = {"SubMode", "Save", "Zoom", "Strength", "Focus", "Radius",
                                         "Actual Radius: 4.27 (2.13)", "Actual Strength: 8.000"};
    for (int k = 0; k < 8; k++) EXPECT_STREQ(m.items[EDITOR_MODES + k].label, common[k]);
    static const struct {
        int mode;
        std::vector<std::string> items;
    } per_mode[] = {
        {MODE_RAISE, {}},
        {MODE_BILLBOARDS, {"Spacing", "Height"}},
        {MODE_GRADIENT_PLACEMENT, {"New Gradient", "Copy Gradient"}},
        {MODE_GRADIENT_EDIT, {"Segment Type", "Granularity", "Set From Terrain", "Flatten"}},
        {MODE_TIMING_GATE, {"Set AI Switch Point", "Clear AI Switch Point"}},
        {MODE_STATUES, {"Show Wireframe", "Show Collidable", "Snap to Gradient"}},
        {MODE_TILEMAP, {"Tile"}},
        {MODE_DECALS, {"Spacing", "Orientation", "Hide different", "Level"}},
    };
    for (const auto& c : per_mode) {
        editor.mode = c.mode;
        editor_toolbar(&m, 640, 480);
        for (size_t i = 0; i < c.items.size(); i++)
            EXPECT_STREQ(m.items[EDITOR_MODES + 8 + i].label, c.items[i].c_str()) << editor_mode_labels[c.mode];
        EXPECT_STREQ(m.items[m.count - 1].label, "Undo covers heights only");
    }
    // Clicking a mode button chooses it; the tool bar takes that click.
    editor.mode = MODE_RAISE;
    editor_toolbar(&m, 640, 480);
    const int* r = m.items[MODE_STATUES].rect;
    editor_pointer((r[0] + r[2]) / 2, (r[1] + r[3]) / 2, 640, 480);
    editor_tic();
    EXPECT_EQ(editor.hot_item, MODE_STATUES);
    EXPECT_TRUE(editor_key(test_keys.mouse_left, true));
    editor_key(test_keys.mouse_left, false);
    EXPECT_EQ(editor.mode, MODE_STATUES);
    // Over a slider, "right" steps it instead of moving the map.
    const int* z = m.items[EDITOR_MODES + 2].rect;
    editor_pointer(10, (z[1] + z[3]) / 2, 640, 480);
    editor_tic();
    editor_key(test_keys.right, true);
    EXPECT_DOUBLE_EQ(editor_params.zoom.value, 1.125);
    EXPECT_FLOAT_EQ(editor.cx, 32);
}

TEST(PovIdentifier, NamesBecomeIdentifiers) {
    static const struct {
        const char* name;
        const char* id;
    } cases[] = {
        {"@models/3d-tree.km", "_3d_tree"},   // a leading digit, '-' becomes '_'
        {"@hay-bale.km", "hay_bale"},
        {"tree", "tree"},
        {"@a/b.c/big tent.v2.km", "big_tent_v2"},  // only the last '.' ends it
        {"@flags/9.png", "_9"},
        {"", ""},
    };
    for (const auto& c : cases) {
        char id[64];
        pov_identifier(c.name, id, sizeof id);
        EXPECT_STREQ(id, c.id) << c.name;
    }
}

TEST_F(EditorTest, SaveWritesTheTrackAndClearsTheUnsavedBit) {
    load();
    stroke(4);
    ASSERT_TRUE(heightfield->modified & TERRAIN_UNSAVED);
    ASSERT_TRUE(save_track_edits());
    EXPECT_STREQ(editor.message, "Saved!");
    EXPECT_EQ(heightfield->modified & TERRAIN_UNSAVED, 0);
    for (const char* f : track_files) EXPECT_TRUE(access(home_track(f).c_str(), F_OK) == 0) << f;
    EXPECT_NE(access(home_track(".editsave").c_str(), F_OK), 0);
    // A fresh load reads the new ground.
    const float saved = centre();
    editor_free();
    next_session.force_reload = true;
    reset_session(nullptr, false, false, 0, 3, 0);
    EXPECT_NEAR(centre(), saved, 0.001f);
}

TEST_F(EditorTest, AWriterThatFailsLeavesTheOldFilesAndSaysWhich) {
    load();
    ASSERT_TRUE(save_track_edits());
    // As after a statues file that did not read whole: its writer refuses,
    // after billboards, timing_gates and the terrain files were written.
    track_statues.file_partial = true;
    const auto before = saved_set();
    stroke(6);
    EXPECT_FALSE(save_track_edits());
    EXPECT_NE(std::string(editor.message).find("'statues'"), std::string::npos) << editor.message;
    EXPECT_TRUE(heightfield->modified & TERRAIN_UNSAVED);
    EXPECT_EQ(saved_set(), before);
    EXPECT_NE(access(home_track(".editsave").c_str(), F_OK), 0);
}

TEST_F(EditorTest, AReadOnlyTrackFolderKeepsTheEditsInMemory) {
    load();
    ASSERT_TRUE(save_track_edits());
    stroke(5);
    const float edited = centre();
    const auto before = saved_set();
    // The folder cannot be written by the saving process: a root test run
    // saves from a child that gives up root.
    std::string track = home + "/Korvax/" + folder;
    ASSERT_EQ(chmod(track.c_str(), 0555), 0);
    for (std::string p = track; p.size() > root.size(); p = p.substr(0, p.rfind('/'))) chmod(p.c_str(), 0755);
    chmod(track.c_str(), 0555);
    chmod(root.c_str(), 0755);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (geteuid() == 0 && setuid(65534) != 0) _exit(10);
        bool saved = save_track_edits();
        bool says = strstr(editor.message, "read-only") != nullptr;
        bool kept = (heightfield->modified & TERRAIN_UNSAVED) && centre() == edited;
        _exit(saved ? 11 : !says ? 12 : !kept ? 13 : 0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    chmod(track.c_str(), 0755);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "11 saved, 12 did not say read-only, 13 lost the edits";
    EXPECT_EQ(saved_set(), before);
}

TEST_F(EditorTest, AKillDuringASaveLeavesTheOldTrackOrTheNewWhole) {
    load();
    // Two versions of the track differing in every file but the tile map
    // and edinfo: A and B.
    auto set_version = [&](int v) {
        for (int k = 0; k < heightfield->size * heightfield->size; k++) heightfield->heights[k] = 1 + v * 0.5f + (k % 7) * v;
        heightfield->modified |= 7;
        track_gates.checkpoints[0].x = 20 + v;
        track_statues.statues.items[track_statues.first_file_statue].x = 10 + v;
        place_statue(track_statues.first_file_statue);
    };
    set_version(0);
    ASSERT_TRUE(save_track_edits());
    const auto a = saved_set();
    set_version(1);
    ASSERT_TRUE(save_track_edits());
    const auto b = saved_set();
    for (const char* f : {"timing_gates", "terrain.hf", "terrain.png", "statues", "shading.ppm"})
        ASSERT_NE(a.at(f), b.at(f)) << f;

    // How long one save takes here, so that the kills spread over a save.
    timespec t0, t1;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    set_version(0);
    ASSERT_TRUE(save_track_edits());
    clock_gettime(CLOCK_MONOTONIC, &t1);
    const long save_us = (t1.tv_sec - t0.tv_sec) * 1000000L + (t1.tv_nsec - t0.tv_nsec) / 1000 + 1;
    int on_disk = 0;

    std::mt19937 random((unsigned)time(nullptr));
    int old_kept = 0, new_whole = 0;
    for (int round = 0; round < 30; round++) {
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Saves the other version, then goes on saving both in turn.
            for (int v = 1 - on_disk;; v ^= 1) {
                set_version(v);
                save_track_edits();
            }
        }
        usleep((useconds_t)(random() % (unsigned long)(2 * save_us)));
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        // What the next start of the game does before reading any track.
        recover_track_saves();
        const auto now = saved_set();
        EXPECT_TRUE(now == a || now == b) << "round " << round << ": a mix of old and new files";
        const int version = now == a ? 0 : 1;
        old_kept += version == on_disk;
        new_whole += version != on_disk;
        on_disk = version;
        EXPECT_NE(access(home_track(".editsave").c_str(), F_OK), 0);
    }
    printf("a save takes %ld us here; %d kills kept the old files, %d left the new ones\n", save_us, old_kept,
           new_whole);
}

TEST_F(EditorTest, HoldActionsRunAtTheirRates) {
    load();
    Heightfield* hf = heightfield;
    const float loaded = centre();
    // The pointer over sample (8, 8): world (32, 32) is the window centre.
    editor_pointer(320, 240, 640, 480);
    editor_tic();
    // Raise with strength 3 (S = 8): a stroke lifts the centre by 8 ft
    // however long it is held; a second stroke by 8 more.
    static const int holds[] = {1, 50};
    for (int tics : holds) {
        const float before = centre();
        editor_key(test_keys.mouse_left, true);
        for (int k = 0; k < tics; k++) editor_tic();
        editor_key(test_keys.mouse_left, false);
        EXPECT_FLOAT_EQ(centre(), before + 8) << tics << " tics";
        EXPECT_FALSE(editor.pending);  // the release committed the stroke
    }
    EXPECT_FLOAT_EQ(centre(), loaded + 16);
    // Snap acts at the first tic of the hold and every 16th after.
    editor_key('2', true);
    static const struct {
        int tics, steps;
    } snaps[] = {{1, 1}, {16, 1}, {17, 2}, {33, 3}};
    for (const auto& c : snaps) {
        const int changes = hf->change_count;
        editor_key(test_keys.mouse_left, true);
        for (int k = 0; k < c.tics; k++) editor_tic();
        editor_key(test_keys.mouse_left, false);
        EXPECT_EQ(hf->change_count - changes, c.steps) << c.tics << " tics";
    }
}

TEST_F(EditorTest, TheQuitScreenBlinksWhileEditsAreUnsaved) {
    load();
    const bool editor_on = launch_options.editor;
    launch_options.editor = true;
    open_menu(MENU_QUIT);
    // Shown in the second half of every half second, only while unsaved.
    static const struct {
        bool unsaved;
        double clock;
        bool shown;
    } cases[] = {{true, 10.30, true}, {true, 10.49, true}, {true, 10.10, false}, {true, 10.75, true},
                 {false, 10.30, false}};
    for (const auto& c : cases) {
        heightfield->modified = c.unsaved ? 7 : 1;
        game_clock = c.clock;
        Menu m;
        build_current_menu(&m);
        bool shown = m.notice_count == 1 &&
                     !strcmp(m.notice[0], "Track has been modified since last save!  Think about it!!!");
        EXPECT_EQ(shown, c.shown) << c.clock << (c.unsaved ? " unsaved" : " saved");
    }
    launch_options.editor = false;
    heightfield->modified = 7;
    game_clock = 10.3;
    Menu m;
    build_current_menu(&m);
    EXPECT_EQ(m.notice_count, 0);  // without the editor nobody is warned
    open_menu(MENU_NONE);
    launch_options.editor = editor_on;
}
