// Frame pacing and tic scheduling driven by a made-up clock.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "core/loading.h"
#include "core/messages.h"
#include "app/settings.h"
#include "app/ticclock.h"
#include "net/client.h"

namespace {

double fake_time;
int sleeps;
double fake_now() { return fake_time; }
void fake_sleep(double seconds) {
    sleeps++;
    if (seconds > 0) fake_time += seconds;
}

// A queue of time-stamped events and the tic each one was handled in.
struct FakeEvent {
    double stamp;
    int handled_tic;
};
std::vector<FakeEvent> queue;
size_t queue_head;
int tic_number;

void begin_tic(double) { tic_number++; }
bool take_event(bool any, double wall) {
    if (queue_head >= queue.size()) return false;
    if (!any && queue[queue_head].stamp > wall) return false;
    queue[queue_head++].handled_tic = tic_number;
    return true;
}
typedef bool (*TakeEvent)(bool any, double wall);

// Input the "system" holds until the window takes it, which stamps it then:
// the real times at which it arrived, in order.
std::vector<double> arrivals;
int input_waits;
void take_arrived_input() {
    while (!arrivals.empty() && arrivals.front() <= fake_time) {
        queue.push_back({fake_time, 0});
        arrivals.erase(arrivals.begin());
    }
}
// Waits like the window: returns when input arrives or the time is up.
void fake_input_wait(int ms) {
    input_waits++;
    double until = fake_time + ms / 1000.0;
    fake_time = !arrivals.empty() && arrivals.front() < until ? std::max(fake_time, arrivals.front()) : until;
    take_arrived_input();
}
bool take_event_pumping(bool any, double wall) {
    take_arrived_input();
    return take_event(any, wall);
}

class TicClockTest : public ::testing::Test {
protected:
    PaceInput in;
    void SetUp() override {
        fake_time = 100;
        sleeps = 0;
        queue.clear();
        queue_head = 0;
        tic_number = 0;
        arrivals.clear();
        input_waits = 0;
        memset(&tic_clock, 0, sizeof tic_clock);
        memset(&in, 0, sizeof in);
        ticclock_set_time_source(fake_now, fake_sleep);
        ticclock_start();
    }
    void TearDown() override {
        free_frame_times();
        ticclock_set_time_source(nullptr, nullptr);
        ticclock_set_input_wait(nullptr);
    }
    // One frame whose drawing takes work seconds; returns the tics it ran.
    int frame(double work, TakeEvent take = take_event) {
        fake_time += work;
        double step = pace_frame(&in);
        advance_frame(step);
        int tics = 0;
        TicStep t;
        while (ticclock_next_tic(tic_clock.frame_now, &t)) {
            begin_tic(t.wall);
            while (take(t.take_all, t.wall)) {
            }
            ticclock_tic_ran();
            tics++;
        }
        end_frame();
        return tics;
    }
};

TEST_F(TicClockTest, SixtyFramesASecondRunTwoOrThreeTicsEach) {
    int total = 0;
    for (int i = 0; i < 600; i++) {
        int t = frame(1.0 / 60);
        EXPECT_TRUE(t == 2 || t == 3) << "frame " << i << " ran " << t;
        total += t;
    }
    EXPECT_NEAR(total, 1280, 1);
    EXPECT_EQ(sleeps, 0);
}

TEST_F(TicClockTest, FastFramesAreCappedAt128PerSecond) {
    double start = fake_time;
    int frames = 0, total = 0;
    while (fake_time - start < 1.0) {
        EXPECT_EQ(frame(0.005), 1);
        frames++;
        total++;
    }
    EXPECT_NEAR(frames, 128, 2);
    EXPECT_EQ(total, frames);
    EXPECT_GT(sleeps, 0);
}

TEST_F(TicClockTest, StallRunsOneFrameOfSixteenTics) {
    frame(1.0 / 60);
    double before = tic_clock.sim_target;
    EXPECT_EQ(frame(1.0), 16);
    EXPECT_DOUBLE_EQ(tic_clock.sim_target - before, 0.125);
    // Simulation time lost in the stall is not made up later.
    EXPECT_LE(frame(1.0 / 60), 3);
    EXPECT_EQ(tic_clock.histogram[HISTOGRAM_BINS - 1], 1);  // the stall: 64 tics or more
}

TEST_F(TicClockTest, PressAndReleaseInOneFrameLandOnTheirOwnTics) {
    frame(2 * seconds_per_tic);
    int first = tic_number + 1;
    // The next frame covers 8 tics ending at t0; the press happens inside the
    // third tic's span and the release inside the sixth.
    double t0 = fake_time + 8 * seconds_per_tic;
    queue.push_back({t0 - 6 * seconds_per_tic + 0.001, 0});  // tic 3 covers (t0-6, t0-5] tics
    queue.push_back({t0 - 3 * seconds_per_tic + 0.0005, 0});  // tic 6
    EXPECT_EQ(frame(8 * seconds_per_tic), 8);
    EXPECT_EQ(queue[0].handled_tic - first, 2);
    EXPECT_EQ(queue[1].handled_tic - first, 5);
}

TEST_F(TicClockTest, EventsStampedAfterTheFrameGoToItsLastTic) {
    queue.push_back({fake_time + 1.0, 0});  // arrives stamped in the future
    int n = frame(4 * seconds_per_tic);
    EXPECT_EQ(queue_head, 1u);
    EXPECT_EQ(queue[0].handled_tic, n);
}

// A locked frame rate leaves most of a frame to the pacing wait; input that
// arrives then is taken at once, so a tap keeps its own tics.  The wait still
// ends on the frame's deadline.
TEST_F(TicClockTest, InputArrivingDuringThePacingWaitKeepsItsTic) {
    ticclock_set_input_wait(fake_input_wait);
    in.lock_fps = 16;  // 8 tics a frame
    frame(0.001, take_event_pumping);
    const double start = tic_clock.last_frame_time;
    int first = tic_number + 1;
    arrivals = {start + 2.5 * seconds_per_tic, start + 5.25 * seconds_per_tic};
    EXPECT_EQ(frame(0.001, take_event_pumping), 8);
    ASSERT_EQ(queue.size(), 2u);
    EXPECT_EQ(queue[0].handled_tic - first, 2);
    EXPECT_EQ(queue[1].handled_tic - first, 5);
    EXPECT_GE(input_waits, 3);
    EXPECT_DOUBLE_EQ(tic_clock.frame_now, start + 1.0 / 16);
    // The uncapped pacing waits the same way and still ends one tic on.
    in.lock_fps = 0;
    const double before = tic_clock.last_frame_time;
    input_waits = 0;
    EXPECT_EQ(frame(0.001, take_event_pumping), 1);
    EXPECT_GE(input_waits, 1);
    EXPECT_DOUBLE_EQ(tic_clock.frame_now, before + seconds_per_tic);
}

TEST_F(TicClockTest, LockedFrameRateStepsExactly) {
    in.lock_fps = 30;
    const double works[] = {0.001, 0.02, 0.1, 0.5, 0.0};
    for (double w : works) {
        double before = tic_clock.sim_target;
        frame(w);
        EXPECT_DOUBLE_EQ(tic_clock.sim_target - before, 1.0 / 30) << w;
    }
    // Thirty frames are one second of simulation, however long they took.
    int total = 0;
    for (int i = 0; i < 30; i++) total += frame(0.2);
    EXPECT_NEAR(total, 128, 1);
}

TEST_F(TicClockTest, WarpRunsHundredTicsWithoutSleeping) {
    in.warp = true;
    EXPECT_EQ(frame(0.001), 100);
    EXPECT_EQ(frame(0.5), 100);
    EXPECT_EQ(sleeps, 0);
    in.online = true;  // warp and locked rates are offline only
    in.lock_fps = 10;
    tic_clock.server_tic_estimate = 0;
    EXPECT_LE(frame(1.0 / 60), 3);
}

TEST_F(TicClockTest, ShortestAndLongestStep) {
    frame(0.02);
    frame(0.05);
    frame(0.3);
    EXPECT_NEAR(tic_clock.shortest_step, 0.02, 1e-9);
    EXPECT_DOUBLE_EQ(tic_clock.longest_step, 0.125);
    EXPECT_EQ(tic_clock.frame_time_count, 3);
    EXPECT_NEAR(tic_clock.frame_times[2], 0.3, 1e-6);
}

TEST(TicClockCatchUp, Factors) {
    struct Case {
        int server, local;
        bool before_drop;
        double factor;
    } cases[] = {
        {101, 100, false, 1.0},          // in step
        {101, 100, true, 1.0},
        {101 + 128, 100, true, 4.0},     // a second behind before the start
        {101 + 1280, 100, true, 4.0},
        {101 + 128, 100, false, 1.125},  // behind after the start: at most 12.5 %
        {101 + 8, 100, false, 1.0625},
        {101 - 64, 100, false, 0.75},    // half a second ahead
        {101 - 128, 100, true, 0.5},
        {101 - 1000, 100, false, 0.5},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(catch_up_factor(c.server, c.local, c.before_drop), c.factor)
            << c.server << " " << c.local << " " << c.before_drop;
}

TEST_F(TicClockTest, OnlineStepFollowsTheServerAndAdvancesItsEstimate) {
    in.online = true;
    in.local_tic = 1000;
    in.before_gate_drop = true;
    tic_clock.server_tic_estimate = 1001 + 128;
    double before = tic_clock.sim_target;
    int n = frame(0.03);
    EXPECT_NEAR(tic_clock.sim_target - before, 0.12, 1e-9);
    EXPECT_EQ(tic_clock.server_tic_estimate, 1001 + 128 + n);
}

TEST_F(TicClockTest, Histogram) {
    const double elapsed_tics[] = {0.5, 1.5, 3, 7, 15, 31, 63, 64, 200};
    memset(tic_clock.histogram, 0, sizeof tic_clock.histogram);
    for (double t : elapsed_tics) {
        fake_time += t * seconds_per_tic;
        pace_frame(&in);
        end_frame();
    }
    const int expected[HISTOGRAM_BINS] = {1, 1, 1, 1, 1, 1, 1, 2};
    for (int i = 0; i < HISTOGRAM_BINS; i++) EXPECT_EQ(tic_clock.histogram[i], expected[i]) << i;
}

TEST_F(TicClockTest, StutterCheckpoint) {
    settings_defaults();
    clear_messages();
    set_stutter_threshold(0.1);
    stutter_checkpoint("draw");
    fake_time += 0.05;
    stutter_checkpoint("flip");
    EXPECT_EQ(shown_message_count(), 0);
    fake_time += 0.25;
    stutter_checkpoint("tic");
    ASSERT_EQ(shown_message_count(), 1);
    EXPECT_STREQ(shown_message(0), "Stutter in tic - 0.250000 seconds");
    set_stutter_threshold(0);
    fake_time += 5;
    stutter_checkpoint("net");
    EXPECT_EQ(shown_message_count(), 1);
}

}  // namespace
