// The time window through its exported entry point, as a host calls it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "qorvel_results.h"

namespace {

// Sentinel stored in the output before each call, so a case can tell "nothing written" apart from
// any index the routine produces, 0 and negatives included.
constexpr std::int32_t untouched = -7777;
constexpr float nan_value = std::numeric_limits<float>::quiet_NaN();

// One row of the table: the two window times and two step numbers, the run's timing values that
// are passed by address, and the pair of indices the call must leave behind.
struct window_case {
    const char* proves;
    float times[2];
    std::int32_t steps[2];
    float time_step;
    std::int32_t first_step, last_step;
    float save_interval;
    std::int32_t expected[2];  // untouched, untouched: no write
};

struct window_result {
    std::int32_t indices[2] = {untouched, untouched};
};

// Every input goes in by address, and the output is a fresh pair set to untouched, so rows
// expecting no write compare against that sentinel.
window_result run(const window_case& c) {
    window_result r;
    PREPROCESS_ZZN(c.times, c.steps, &c.time_step, &c.first_step, &c.last_step, &c.save_interval, r.indices);
    return r;
}

// Alias used in the table so that "no write" rows read as such.
constexpr std::int32_t none = untouched;

// Worked example for the first row: 0.5 h gives 3600 x 0.5 / 60 + 1 = step 31, and 2 h gives step
// 121, which is clamped to last_step 101. The stride is 300 / 60 = 5 steps, so the indices are (31
// - 1) / 5 = 6 and (101 - 1) / 5 = 20.
const window_case cases[] = {
    {"worked example: times count, the end clamps to last_step", {0.5f, 2.0f}, {0, -1}, 60.0f, 1, 101, 300.0f, {6, 20}},
    {"steps in order are used as they stand", {0.5f, 2.0f}, {5, 5}, 60.0f, 1, 101, 300.0f, {0, 0}},
    {"steps 1 and 0 are out of order: times count", {0.0f, 0.0f}, {1, 0}, 60.0f, 1, 101, 60.0f, {0, 0}},
    {"times are ignored when steps are in order, even 0 and 0", {1.0f, 1.0f}, {0, 0}, 60.0f, 1, 101, 60.0f, {0, -1}},
    {"0 h is step 1; 1 h of 60 s steps is step 61", {0.0f, 1.0f}, {0, -1}, 60.0f, 1, 1000, 60.0f, {0, 60}},
    {"3600 x h / dt + 1 = 2.5 rounds to step 3", {0.0f, 1.5f}, {0, -1}, 3600.0f, 1, 100, 3600.0f, {0, 2}},
    {"k: 1.5 time steps round to 2", {0, 0}, {1, 9}, 2.0f, 1, 100, 3.0f, {0, 4}},
    {"k: 2.5 time steps round to 3", {0, 0}, {1, 9}, 2.0f, 1, 100, 5.0f, {0, 2}},
    {"k: 0.4 time steps round to 0: no write", {0, 0}, {1, 9}, 1.0f, 1, 100, 0.4f, {none, none}},
    {"k: 0.49999997 rounds to 0, not 1", {0, 0}, {1, 9}, 1.0f, 1, 100, 0.49999997f, {none, none}},
    {"k: 8388609 stays itself, not 8388610", {0, 0}, {1, 8388610}, 1.0f, 1, 9000000, 8388609.0f, {0, 1}},
    {"k: negative save interval: no write", {0, 0}, {1, 9}, 1.0f, 1, 100, -5.0f, {none, none}},
    {"k: quotient of 2^31 counts as not positive", {0, 0}, {1, 9}, 1.0f, 1, 100, 2147483648.0f, {none, none}},
    {"time step exactly 2^-23: no write", {0, 0}, {1, 9}, 1.1920929e-07f, 1, 100, 1.0f, {none, none}},
    {"time step 2.4e-07 goes through", {0, 0}, {1, 9}, 2.4e-07f, 1, 100, 2.4e-07f, {0, 8}},
    {"time step zero: no write", {0, 0}, {1, 9}, 0.0f, 1, 100, 1.0f, {none, none}},
    {"time step negative: no write", {0, 0}, {1, 9}, -60.0f, 1, 100, -300.0f, {none, none}},
    {"time step NaN passes the first test but k fails", {0, 0}, {1, 9}, nan_value, 1, 100, 1.0f, {none, none}},
    {"first step below first_step gives index 0", {0, 0}, {-50, 30}, 1.0f, 10, 100, 4.0f, {0, 5}},
    {"last step below first_step truncates toward zero", {0, 0}, {7, 7}, 1.0f, 10, 100, 4.0f, {0, 0}},
    {"last step 1 with first_step 10 and k 4 gives -2", {0, 0}, {-3, 1}, 1.0f, 10, 100, 4.0f, {0, -2}},
    {"first step beyond last_step is not clamped", {0, 0}, {300, 400}, 1.0f, 10, 100, 4.0f, {72, 22}},
    {"reversed times give reversed indices", {2.0f, 0.5f}, {0, -1}, 60.0f, 1, 1000, 300.0f, {24, 6}},
    {"a step between saved steps snaps to the earlier one", {0, 0}, {8, 14}, 1.0f, 1, 100, 5.0f, {1, 2}},
};

// Each failure names the row through its proves text, since all rows share one test.
TEST(time_window, cases) {
    for (const window_case& c : cases) {
        SCOPED_TRACE(c.proves);
        const window_result r = run(c);
        EXPECT_EQ(r.indices[0], c.expected[0]);
        EXPECT_EQ(r.indices[1], c.expected[1]);
    }
}

// The inputs are read through their addresses only and stay as they were;
// nothing but the two indices is written.
TEST(time_window, writes_only_its_output) {
    // The guards sit on either side of the indices, so a write that goes past the two-element
    // output shows up as a changed guard.
    struct {
        std::int32_t before = untouched;
        std::int32_t indices[2] = {untouched, untouched};
        std::int32_t after = untouched;
    } out;
    const float times[2] = {0.5f, 2.0f};
    const std::int32_t steps[2] = {0, -1};
    const float time_step = 60.0f, save_interval = 300.0f;
    const std::int32_t first_step = 1, last_step = 101;
    PREPROCESS_ZZN(times, steps, &time_step, &first_step, &last_step, &save_interval, out.indices);
    EXPECT_EQ(out.indices[0], 6);
    EXPECT_EQ(out.indices[1], 20);
    EXPECT_EQ(out.before, untouched);
    EXPECT_EQ(out.after, untouched);
}

}  // namespace
