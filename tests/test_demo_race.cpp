// Races on "rabbithill" through the headless runner, as korvax-race runs
// them: a recorded race replays with the same gate tics and the same
// records bit for bit; the same seed gives the same race; broken demos are
// refused or read up to their fault.
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shipped_game.h"
#include "app/simsetup.h"
#include "session/headless.h"
#include "core/tics.h"
#include "files/datafile.h"
#include "files/digest.h"
#include "race/race.h"
#include "race/standings.h"
#include "replay/demo.h"
#include "session/playback.h"
#include "replay/state.h"
#include "net/client.h"
#include "bike/bike.h"
#include "bike/rider.h"
#include "bike/setup.h"
#include "bike/tyres.h"
#include "session/reset.h"
#include "track/session.h"
#include "terrain_fixture.h"
#include "full_disk.h"

namespace {

struct Capture {
    // tic -> slot -> record
    std::map<int, std::map<int, std::string>> records;
    int checked = 0;
    int mismatched = 0;
    bool compare = false;
};

// Recording: each slot's newest state as it is stored.  Replaying: every
// 64 tics, whatever the rings hold (they keep 128 states of 4 tics each).
void on_tic(void* user) {
    Capture* c = (Capture*)user;
    if (c->compare && race.tic % 64 != 0) return;
    for (int k = 0; k < RIDER_SLOTS; k++) {
        if (!race.slots[k].bike) continue;
        const StateHistory* h = &state_history[k];
        for (int i = 0; i < STATE_HISTORY_SIZE; i++) {
            if (!c->compare && i != h->head) continue;
            int t = h->tics[i];
            if (t < 0) continue;
            std::string bytes((const char*)h->records[i].b, STATE_RECORD_BYTES);
            if (!c->compare) {
                c->records[t][k] = bytes;
                continue;
            }
            auto at = c->records.find(t);
            if (at == c->records.end() || !at->second.count(k)) continue;
            if (at->second[k] != bytes) c->mismatched++;
            c->checked++;
            at->second.erase(k);
        }
    }
}

class DemoRace : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(open_shipped_game());
    }
    void TearDown() override { headless_shutdown(); }

    std::vector<std::vector<int>> gate_tics(int riders) {
        std::vector<std::vector<int>> out;
        for (int k = 0; k < riders; k++)
            out.emplace_back(race_progress[k].gate_tics.items,
                             race_progress[k].gate_tics.items + race_progress[k].gate_tics.count);
        return out;
    }
};

// The demo recorded into the home folder.
std::string recorded_demo() { return std::string(home_folder()) + "demos/default.qzdemo"; }

// The header of a demo file as the game reads it; null when it does not read.
std::unique_ptr<DemoHeader> header_of(const std::string& path) {
    std::unique_ptr<DemoHeader> h(new DemoHeader);
    DataFile* f = data_open(path.c_str(), "rb");
    if (!f || !read_demo_header(f, h.get())) h.reset();
    if (f) data_close(f);
    return h;
}

struct SeenChunk {
    int tic, type;
    std::string payload;
};

int32_t le32(const std::string& b, size_t at) {
    const uint8_t* p = (const uint8_t*)b.data() + at;
    return (int32_t)((uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24);
}

// The chunks of a version-6 body from `at` on, as long as whole heads
// follow; *end is where the walk stopped.
std::vector<SeenChunk> walk_chunks(const std::string& bytes, size_t at, size_t* end) {
    std::vector<SeenChunk> out;
    int prev = 0;
    while (at + DEMO_CHUNK_HEAD <= bytes.size()) {
        int length = le32(bytes, at) ^ prev;
        if (length < 0) break;
        out.push_back({le32(bytes, at + 4), (uint8_t)bytes[at + 8], bytes.substr(at + DEMO_CHUNK_HEAD, (size_t)length)});
        at += DEMO_CHUNK_HEAD + (size_t)length;
        prev = length;
    }
    *end = at;
    return out;
}

TEST_F(DemoRace, ReplayReproducesGatesAndRecords) {
    HeadlessRace plan = {"rabbithill", 3, 1, 0, 2, 4242, true};
    ASSERT_TRUE(headless_start(&plan));
    Capture cap;
    // Until the first rider has passed five gates (a few hundred recorded
    // states each), then the recording is closed.
    for (int i = 0; i < 400 * 128 && race_progress[0].passed < 5; i++) {
        headless_step();
        on_tic(&cap);
    }
    ASSERT_GE(race_progress[0].passed, 5);
    int end_tic = race.tic;
    std::vector<std::vector<int>> recorded = gate_tics(3);
    finish_demo_recording();

    ASSERT_TRUE(headless_start_demo("@demos/default.qzdemo"));
    ASSERT_EQ(demo_header()->riders, 3);
    EXPECT_STREQ(demo_header()->track, "rabbithill");
    cap.compare = true;
    while (race.tic < end_tic + 256) {
        headless_step();
        on_tic(&cap);
    }
    EXPECT_GT(cap.checked, 3 * 400);
    EXPECT_EQ(cap.mismatched, 0);
    std::vector<std::vector<int>> replayed = gate_tics(3);
    EXPECT_EQ(replayed, recorded);

    // Back 10 s and on again: the same gates come back at the same tics.
    int before = race.tic;
    ASSERT_TRUE(seek_demo(-10));
    EXPECT_LE(race.tic, before - 10 * 128 + 1);
    while (race.tic < before) headless_step();
    EXPECT_EQ(gate_tics(3), recorded);
}

// Every rider's pose (every body's position, orientation and velocities)
// and progress, as bytes.
std::string riders_state() {
    std::string out;
    for (int k = 0; k < RIDER_SLOTS; k++) {
        if (!race.slots[k].bike) continue;
        for (int b = 0; b < BODY_COUNT; b++) {
            BodyPose p;
            bike_body_pose(race.slots[k].bike, b, &p);
            out.append((const char*)&p, sizeof p);
        }
        out.append((const char*)&race_progress[k].passed, sizeof race_progress[k].passed);
    }
    return out;
}

double thread_cpu_ms() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec * 1e-6;
}

// Skipping 30 s forward and rewinding 20 s in a 3-lap race of 10 riders
// gives every rider the state a straight playback has at the same tic, bit
// for bit, and so does everything that follows.  Each seek is quick.
TEST_F(DemoRace, SeekingLandsOnTheStraightPlaybackState) {
    HeadlessRace plan = {"rabbithill", 10, 3, 0, 1, 777, true};
    ASSERT_TRUE(headless_start(&plan));
    int end = race.drop_tic + 70 * 128;
    while (race.tic < end) headless_step();
    finish_demo_recording();

    ASSERT_TRUE(headless_start_demo("@demos/default.qzdemo"));
    ASSERT_EQ(demo_header()->riders, 10);
    ASSERT_EQ(demo_header()->laps, 3);
    while (race.tic < race.drop_tic + 10 * 128) headless_step();
    // The least CPU time of three tries each: a shared machine only adds.
    double skip_ms = 1e9, rewind_ms = 1e9;
    for (int i = 0; i < 3; i++) {
        double c0 = thread_cpu_ms();
        ASSERT_TRUE(seek_demo(30));
        skip_ms = fmin(skip_ms, thread_cpu_ms() - c0);
        c0 = thread_cpu_ms();
        ASSERT_TRUE(seek_demo(i < 2 ? -30 : -20));
        rewind_ms = fmin(rewind_ms, thread_cpu_ms() - c0);
    }
    int landed = race.tic;
    EXPECT_NEAR(landed, race.drop_tic + 20 * 128, 2);
    std::vector<std::string> sought;
    sought.push_back(riders_state());
    for (int i = 0; i < 4; i++) {
        for (int t = 0; t < 128; t++) headless_step();
        sought.push_back(riders_state());
    }

    ASSERT_TRUE(headless_start_demo("@demos/default.qzdemo"));
    while (race.tic < landed) headless_step();
    EXPECT_EQ(riders_state(), sought[0]) << "at the tic the rewind landed on";
    for (int i = 1; i <= 4; i++) {
        for (int t = 0; t < 128; t++) headless_step();
        EXPECT_EQ(riders_state(), sought[i]) << i << " s after";
    }
    RecordProperty("skip_cpu_ms", (int)skip_ms);
    RecordProperty("rewind_cpu_ms", (int)rewind_ms);
    EXPECT_LT(skip_ms, 50);
    EXPECT_LT(rewind_ms, 50);
}

// The suspension graph of a watched demo rider follows its suspension as
// posed: the fork moves over the bumps.
TEST_F(DemoRace, TheGraphFollowsAReplayedRider) {
    HeadlessRace plan = {"rabbithill", 2, 1, 0, 1, 31, true};
    ASSERT_TRUE(headless_start(&plan));
    while (race.tic < race.drop_tic + 20 * 128) headless_step();
    finish_demo_recording();
    ASSERT_TRUE(headless_start_demo("@demos/default.qzdemo"));
    while (race.tic < race.drop_tic + 10 * 128) headless_step();
    graph_slot = 1;
    for (int t = 0; t < SUSPENSION_GRAPH_SAMPLES; t++) headless_step();
    graph_slot = -1;
    float low = 1e9f, high = -1e9f;
    for (int i = 0; i < SUSPENSION_GRAPH_SAMPLES; i++) {
        float p = suspension_graph_at(0, i);
        ASSERT_TRUE(isfinite(p));
        low = fminf(low, p);
        high = fmaxf(high, p);
    }
    EXPECT_GT(high - low, 0.05f);
    EXPECT_GE(low, -0.01f);
    EXPECT_LE(high, 1.01f);
}

// The digest of every record of a short race, twice with the same seed.
std::string race_digest(uint32_t seed) {
    HeadlessRace plan = {"rabbithill", 4, 1, 0, 1, seed, true};
    if (!headless_start(&plan)) return "";
    Capture cap;
    int until = race.drop_tic + 15 * 128;
    while (race.tic < until) {
        headless_step();
        on_tic(&cap);
    }
    finish_demo_recording();
    DigestState d;
    digest_begin(&d);
    for (auto& t : cap.records)
        for (auto& k : t.second) digest_add(&d, k.second.data(), k.second.size());
    char hex[41];
    digest_to_hex(digest_end(&d), hex);
    return hex;
}

TEST_F(DemoRace, SameSeedSameRace) {
    std::string a = race_digest(99), b = race_digest(99), c = race_digest(100);
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);   // another seed: another gate drop
}

// Broken demos: refused at the header with a message, or read up to the
// fault in the body; never a crash or a read outside the file.
TEST_F(DemoRace, BrokenDemosAreRefusedOrCutShort) {
    std::string header = "QZ06 1 0 3 1792\nrabbithill\ncr125||||\n20\nRobo\n\n";
    std::string chunk;   // one state batch of one entry at tic 16
    auto put32 = [](std::string* s, int v) {
        for (int i = 0; i < 4; i++) s->push_back((char)((unsigned)v >> (8 * i)));
    };
    put32(&chunk, 44);
    put32(&chunk, 16);
    chunk.push_back(1);
    chunk.push_back(0);
    put32(&chunk, 16);
    chunk.append(39, '\x40');
    struct Case {
        const char* name;
        std::string file;
        bool opens;
    } cases[] = {
        {"good", header + chunk, true},
        {"truncated body", header + chunk.substr(0, 30), true},
        {"truncated header", header.substr(0, 25), false},
        {"wrong version", "QZ07 1 0 3 1792\nrabbithill\n", false},
        {"not a demo", "hello\n", false},
        {"two fields", "QZ06 1\nrabbithill\n", false},
        {"too many riders", "QZ06 161 0 3 1792\nrabbithill\n", false},
        {"batch not whole entries", header + std::string("\x2b\0\0\0\x10\0\0\0\x01", 9) + chunk.substr(9, 43), true},
        {"chain broken", header + chunk + std::string("\x7f\xff\xff\xff\x20\0\0\0\x02", 9) + "hi", true},
    };
    std::string dir = terrain_test::scratch_folder();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir + "/broken.qzdemo";
        terrain_test::write_text(path, c.file);
        bool opened = headless_start_demo(path.c_str());
        EXPECT_EQ(opened, c.opens);
        if (!opened) continue;
        for (int t = 0; t < 512 && !demo_ended(); t++) headless_step();
        EXPECT_TRUE(demo_ended());
        close_demo_playback();
    }
}

// A chunk whose length is off by a few bytes sends the reader into the
// middle of the next chunk's head, where it finds a tic far ahead or behind;
// a chunk's tic may also go back or leap ahead by itself.  Waiting for such
// a tic would freeze the riders for good: the reading stops with a message.
TEST_F(DemoRace, BrokenChunkChainStopsTheReading) {
    auto put32 = [](std::string* s, int v) {
        for (int i = 0; i < 4; i++) s->push_back((char)((unsigned)v >> (8 * i)));
    };
    struct Case {
        const char* name;
        int length_off;   // added to the third chunk's length
        int tic;          // the third chunk's tic; 0: in step
        bool broken;
    } cases[] = {
        {"whole chain", 0, 0, false},
        {"length one past", 1, 0, true},
        {"length two past", 2, 0, true},
        {"length four past", 4, 0, true},
        {"length one short", -1, 0, true},
        {"tic goes back", 0, 8, true},
        {"tic leaps ahead", 0, 48 + 100000, true},
    };
    std::string dir = terrain_test::scratch_folder();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Eight batches of one entry, 16 tics apart.
        std::string file = "QZ06 1 0 3 1792\nrabbithill\ncr125||||\n20\nRobo\n\n";
        int prev = 0;
        for (int i = 0; i < 8; i++) {
            int tic = 16 * (i + 1);
            int length = DEMO_ENTRY_BYTES + (i == 2 ? c.length_off : 0);
            put32(&file, length ^ prev);
            put32(&file, i == 2 && c.tic ? c.tic : tic);
            file.push_back(DEMO_CHUNK_STATES);
            file.push_back(0);
            put32(&file, tic);
            file.append(DEMO_ENTRY_BYTES - 5, '\x40');
            prev = length;
        }
        std::string path = dir + "/chain.qzdemo";
        terrain_test::write_text(path, file);
        terrain_test::begin_messages();
        ASSERT_TRUE(headless_start_demo(path.c_str()));
        for (int t = 0; t < 4000 && !demo_ended(); t++) headless_step();
        EXPECT_TRUE(demo_ended());
        std::vector<std::string> said = terrain_test::messages();
        bool stopped = std::find(said.begin(), said.end(), "Demo chunk chain broken: reading stops") != said.end();
        EXPECT_EQ(stopped, c.broken);
        close_demo_playback();
    }
}

// On a full disk the recording stops at the failed write and says so; the
// demo on the disk ends with its last whole chunk (no chunk runs past the
// end of the file) and plays to that end.
TEST_F(DemoRace, FullDiskStopsTheRecordingAtAWholeChunk) {
    HeadlessRace plan = {"rabbithill", 3, 1, 0, 1, 4242, true};
    ASSERT_TRUE(headless_start(&plan));
    ASSERT_TRUE(demo_recording());
    terrain_test::begin_messages();
    std::string file = recorded_demo();
    testing::internal::CaptureStderr();
    {
        FullDisk disk(20000);
        for (int i = 0; i < 60 * 128 && demo_recording(); i++) headless_step();
    }
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(demo_recording());
    EXPECT_TRUE(demo_recording_failed());
    std::vector<std::string> said = terrain_test::messages();
    ASSERT_FALSE(said.empty());
    EXPECT_EQ(said.back().rfind("Can't write demo " + file, 0), 0u) << said.back();
    EXPECT_NE(err.find("Can't write demo " + file), std::string::npos) << err;

    // Walk the chunks: the last one ends exactly at the end of the file.
    std::string bytes = read_whole(file);
    std::unique_ptr<DemoHeader> h = header_of(file);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->riders, 3);
    EXPECT_EQ(h->drop_tic, race.drop_tic);   // the first line was made final
    size_t end = 0;
    EXPECT_GT(walk_chunks(bytes, (size_t)h->body_start, &end).size(), 10u);
    EXPECT_EQ(end, bytes.size());

    terrain_test::begin_messages();
    ASSERT_TRUE(headless_start_demo(file.c_str()));
    for (int t = 0; t < 60 * 128 && !demo_ended(); t++) headless_step();
    EXPECT_TRUE(demo_ended());
    EXPECT_TRUE(terrain_test::messages().empty() ||
                terrain_test::messages().back().find("Demo chunk") == std::string::npos);
}

// The recording starts with the session: its first chunk, at tic 0, holds
// every rider's state of that tic.
TEST_F(DemoRace, RecordingStartsWithTheSession) {
    HeadlessRace plan = {"rabbithill", 3, 1, 0, 1, 4242, true};
    ASSERT_TRUE(headless_start(&plan));
    for (int i = 0; i < 64; i++) headless_step();
    finish_demo_recording();
    std::string bytes = read_whole(recorded_demo());
    std::unique_ptr<DemoHeader> h = header_of(recorded_demo());
    ASSERT_TRUE(h);
    size_t end = 0;
    std::vector<SeenChunk> chunks = walk_chunks(bytes, (size_t)h->body_start, &end);
    ASSERT_FALSE(chunks.empty());
    EXPECT_EQ(chunks[0].tic, 0);
    EXPECT_EQ(chunks[0].type, DEMO_CHUNK_STATES);
    std::set<int> at_start;
    const std::string& p = chunks[0].payload;
    for (size_t e = 0; e + DEMO_ENTRY_BYTES <= p.size(); e += DEMO_ENTRY_BYTES)
        if (le32(p, e + 1) == 0) at_start.insert((uint8_t)p[e]);
    EXPECT_EQ(at_start, (std::set<int>{0, 1, 2}));
}

// Robots of the roster whose bikes carry an older name ride, record and
// replay under the model's present name: one name in the race, its demo
// and its replay (and so in both results files).
TEST_F(DemoRace, ABikeHasOneNameLiveInItsDemoAndOnReplay) {
    select_track("rabbithill");
    next_session.fixed_seed = 7;
    int codes[RIDER_SLOTS] = {SLOT_CODE_NUMBER + 40, SLOT_CODE_NUMBER + 45, SLOT_CODE_NUMBER + 20};
    reset_session(codes, false, true, 0, 1, 1);
    ASSERT_TRUE(loaded_track.loaded);
    for (int i = 0; i < 64; i++) headless_step();
    finish_demo_recording();
    std::vector<std::string> live;
    for (int k = 0; k < 3; k++) live.push_back(race.slots[k].model);
    EXPECT_EQ(live[0], "crf250(2008)");
    EXPECT_EQ(live[1], "kx250f(2008)");
    std::string bytes = read_whole(recorded_demo());
    EXPECT_NE(bytes.find("\ncrf250(2008)|"), std::string::npos);
    EXPECT_EQ(bytes.find("\ncrf250|"), std::string::npos);
    EXPECT_EQ(bytes.find("\nkx250f|"), std::string::npos);

    ASSERT_TRUE(headless_start_demo("@demos/default.qzdemo"));
    for (int k = 0; k < 3; k++) EXPECT_EQ(race.slots[k].model, live[k]) << k;
}

// Who rides is recorded whole: the player's number, name and look offline
// and online, and online the server's riders (its robots among them) with
// theirs; the slots, which the pit board and the results read, hold them.
TEST_F(DemoRace, DemoHeadersKeepEveryRidersIdentity) {
    struct Who {
        const char* number;
        const char* name;
        const char* skins[4];   // gear, bike, wheel, helmet
    };
    const Who player = {"7", "Ada Lovelace",
                        {"@rider_body-alt1.png", "@bike-alt1.png", "@wheel-alt1.png", "@rider_head-alt2.png"}};
    const Who server[2] = {
        {"31", "Roborider", {"@rider_body-alt2.png", "@bike-alt2.png", "@wheel-alt2.png", "@rider_head-alt3.png"}},
        {"88", "Grace", {"@rider_body-alt3.png", "", "@wheel-alt3.png", "@rider_head-alt1.png"}},
    };
    rider_profile.number.value = player.number;
    rider_profile.name.value = player.name;
    rider_profile.rider_texture.value = player.skins[0];
    rider_profile.bike_texture.value = player.skins[1];
    rider_profile.wheel_texture.value = player.skins[2];
    rider_profile.head_texture.value = player.skins[3];
    auto expect_rider = [](const DemoRider& r, const RiderSlot& s, const Who& w) {
        SCOPED_TRACE(w.name);
        EXPECT_STREQ(r.number, w.number);
        EXPECT_STREQ(r.name, w.name);
        EXPECT_STREQ(s.number, w.number);
        EXPECT_STREQ(s.name, w.name);
        const char* slot_look[4] = {s.skins[0], s.skins[2], s.skins[3], s.skins[1]};
        for (int i = 0; i < 4; i++) {
            EXPECT_STREQ(r.skins[i], w.skins[i]) << i;
            EXPECT_STREQ(slot_look[i], w.skins[i]) << i;
        }
    };
    for (bool online : {false, true}) {
        SCOPED_TRACE(online ? "online" : "offline");
        select_track("rabbithill");
        next_session.fixed_seed = 5;
        int codes[RIDER_SLOTS] = {SLOT_CODE_PLAYER, SLOT_CODE_ROBOT, SLOT_CODE_ROBOT};
        if (online) {
            for (int k = 1; k < 3; k++) {
                RiderInfo* info = &net.riders[k];
                memset(info, 0, sizeof *info);
                snprintf(info->model, sizeof info->model, "cr125");
                snprintf(info->number, sizeof info->number, "%s", server[k - 1].number);
                snprintf(info->name, sizeof info->name, "%s", server[k - 1].name);
                for (int i = 0; i < 4; i++) snprintf(info->skins[i], sizeof info->skins[i], "%s", server[k - 1].skins[i]);
                net.rider_present[k] = true;
                codes[k] = SLOT_CODE_REMOTE;
            }
            race.server = true;
            race.server_start_position = 0;
            race.server_drop_tic = 1792;
        }
        reset_session(codes, false, true, 0, 1, 1);
        race.server = false;
        memset(net.rider_present, 0, sizeof net.rider_present);
        ASSERT_TRUE(loaded_track.loaded);
        finish_demo_recording();
        std::unique_ptr<DemoHeader> h = header_of(recorded_demo());
        ASSERT_TRUE(h);
        ASSERT_EQ(h->riders, 3);
        expect_rider(h->rider[0], race.slots[0], player);
        if (online)
            for (int k = 1; k < 3; k++) expect_rider(h->rider[k], race.slots[k], server[k - 1]);
    }
}

}  // namespace
