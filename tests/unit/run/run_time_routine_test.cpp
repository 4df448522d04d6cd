// run_time_routine_test.cpp - times of saved steps, windows of hours and
// the nearest saved step, on runs long enough to show any drift.
#include <gtest/gtest.h>

#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "run_files.h"
#include "run_handles.h"
#include "scratch_directory.h"

namespace {

using namespace qorvel::testing;

const double nan = std::numeric_limits<double>::quiet_NaN();

// A combined run of one node and one variable: `saved` whole steps.
run_ptr open_timed_run(const std::string& name, float time_step, std::int32_t first_step, std::int32_t steps_per_save,
                       std::int32_t last_step, std::int32_t saved) {
    run_header h;
    h.time_step = time_step;
    h.first_step = first_step;
    h.steps_per_save = steps_per_save;
    h.last_step = last_step;
    h.node_count = 1;
    h.variable_count = 1;
    write_file(name, combined_file(h, {"Stage"}, saved));
    return open_run(name);
}

std::vector<double> times_of(const qorvel_run* run, std::int64_t first, std::int64_t count) {
    std::vector<double> seconds(static_cast<std::size_t>(count), -1.0);
    EXPECT_EQ(qorvel_run_step_times(run, first, count, seconds.data()), QORVEL_RUN_OK);
    return seconds;
}

// The double nearest to whole + thousandths / 1000, read from its decimal.
double decimal_seconds(std::int64_t thousandths) {
    const std::string text = std::to_string(thousandths / 1000) + "." + std::to_string(1000 + thousandths % 1000).substr(1);
    double x = 0;
    std::from_chars(text.data(), text.data() + text.size(), x);
    return x;
}

// Runs saved every 5 minutes whose time step no float holds: every saved
// step lies at a whole multiple of 300 s, to the bit, hot starts too.
struct grid_case {
    const char* what;
    float time_step;
    std::int32_t steps_per_save;
    std::int32_t first_step;  // 1, or later for a hot start
    double first_seconds;
    std::int32_t saved;
};

class run_time_grid : public ::testing::TestWithParam<grid_case> {};

TEST_P(run_time_grid, saved_steps_lie_on_exact_five_minute_marks) {
    const grid_case& c = GetParam();
    scratch_directory dir;
    const std::int32_t last = c.first_step + c.steps_per_save * (c.saved - 1);
    run_ptr run = open_timed_run("grid.bin", c.time_step, c.first_step, c.steps_per_save, last, c.saved);
    ASSERT_TRUE(run);
    const std::vector<double> seconds = times_of(run.get(), 0, c.saved);
    for (std::int32_t i = 0; i < c.saved; ++i)
        ASSERT_EQ(seconds[static_cast<std::size_t>(i)], c.first_seconds + 300.0 * i) << "saved step " << i;
    // Indices outside the file and before the run follow the same rule.
    EXPECT_EQ(times_of(run.get(), -1, 1)[0], c.first_seconds - 300.0);
    EXPECT_EQ(times_of(run.get(), 100000, 1)[0], c.first_seconds + 300.0 * 100000);
}

INSTANTIATE_TEST_SUITE_P(
    runs, run_time_grid,
    ::testing::Values(grid_case{"tenth_of_a_second_over_72_hours", 0.1f, 3000, 1, 0.0, 865},
                      grid_case{"twentieth_of_a_second_over_240_hours_past_2_24_steps", 0.05f, 6000, 1, 0.0, 2881},
                      grid_case{"hot_start_at_one_hour", 0.1f, 3000, 36001, 3600.0, 865},
                      grid_case{"hot_start_at_ten_days_past_2_24_steps", 0.05f, 6000, 17280001, 864000.0, 2881}),
    [](const ::testing::TestParamInfo<grid_case>& info) { return std::string(info.param.what); });

TEST(run_time, step_times_near_the_largest_step_number) {
    scratch_directory dir;
    // Saved steps up to time-step number 2^31 - 1, and two whole steps past
    // what the header announces, whose numbers no 32-bit integer holds.
    const std::int32_t last = INT32_MAX, per_save = 1000;
    const std::int32_t first = last - 9 * per_save;
    run_ptr run = open_timed_run("far.bin", 0.001f, first, per_save, last, 12);
    ASSERT_TRUE(run);
    const std::vector<double> seconds = times_of(run.get(), 0, 12);
    for (std::int64_t i = 0; i < 12; ++i) {
        const std::int64_t n = first + i * per_save;
        EXPECT_EQ(seconds[static_cast<std::size_t>(i)], decimal_seconds(n - 1)) << "time-step number " << n;
    }
}

TEST(run_time, step_times_refuse_bad_arguments) {
    scratch_directory dir;
    run_ptr run = open_timed_run("t.bin", 60.0f, 1, 5, 101, 3);
    ASSERT_TRUE(run);
    double seconds = -1.0;
    EXPECT_EQ(qorvel_run_step_times(run.get(), 0, 0, nullptr), QORVEL_RUN_OK);
    EXPECT_EQ(qorvel_run_step_times(run.get(), 0, -1, &seconds), QORVEL_RUN_BAD_ARGUMENT);
    EXPECT_EQ(qorvel_run_step_times(run.get(), 0, 1, nullptr), QORVEL_RUN_BAD_ARGUMENT);
    EXPECT_EQ(qorvel_run_step_times(nullptr, 0, 1, &seconds), QORVEL_RUN_BAD_ARGUMENT);
    // The most extreme index still gives a number, not an overflow.
    ASSERT_EQ(qorvel_run_step_times(run.get(), INT64_MAX, 1, &seconds), QORVEL_RUN_OK);
    EXPECT_TRUE(std::isfinite(seconds) && seconds > 0);
}

struct window_case {
    double start, end;  // hours
    std::int64_t first, count;
};

void expect_windows(const qorvel_run* run, std::int32_t rule, std::initializer_list<window_case> cases) {
    for (const window_case& c : cases) {
        std::int64_t first = -9, count = -9;
        ASSERT_EQ(qorvel_run_time_window(run, c.start, c.end, rule, &first, &count), QORVEL_RUN_OK);
        EXPECT_EQ(count, c.count) << c.start << " h .. " << c.end << " h";
        EXPECT_EQ(first, c.count > 0 ? c.first : 0) << c.start << " h .. " << c.end << " h";
    }
}

// 0.1 s, saved every 5 minutes over 72 h: 865 saved steps, saved step i at
// i x 300 s, so i / 12 hours.
TEST(run_time_window, holds_exactly_the_saved_steps_asked_for) {
    scratch_directory dir;
    run_ptr run = open_timed_run("w.bin", 0.1f, 1, 3000, 1 + 3000 * 864, 865);
    ASSERT_TRUE(run);
    const double minute = 1.0 / 60.0, tenth = 0.1 / 3600.0;
    expect_windows(run.get(), QORVEL_RUN_WINDOW_EXACT,
                   {
                       {59 * minute, 61 * minute, 12, 1},          // 0:59 to 1:01: 1:00 only
                       {65 * minute, nan, 13, 852},                // from 1:05: starts at 1:05
                       {72.0, 72.0, 864, 1},                       // the last saved step alone
                       {nan, nan, 0, 865},                         // the whole run
                       {-5.0, 99.0, 0, 865},                       // beyond both ends
                       {0.999, 0.9999, 0, 0},                      // between two saved steps: empty
                       {2.0, 1.0, 0, 0},                           // backwards: empty
                       {100.0, 200.0, 0, 0},                       // after the run: empty
                       {1.0 + 0.4 * tenth, nan, 12, 853},          // within half a time step of 1:00
                       {1.0 + 0.6 * tenth, nan, 13, 852},          // beyond it
                       {nan, 1.0 - 0.4 * tenth, 0, 13},
                       {nan, 1.0 - 0.6 * tenth, 0, 12},
                   });
}

TEST(run_time_window, past_2_24_time_steps_lands_on_the_step_asked_for) {
    scratch_directory dir;
    // 0.05 s over 240 h: time-step numbers up to 17,280,001.
    run_ptr run = open_timed_run("long.bin", 0.05f, 1, 6000, 1 + 6000 * 2880, 2881);
    ASSERT_TRUE(run);
    expect_windows(run.get(), QORVEL_RUN_WINDOW_EXACT,
                   {
                       {240.0, 240.0, 2880, 1},
                       {239.9, 240.0, 2879, 2},       // 239 h 55 min and 240 h
                       {120.0, 120.0, 1440, 1},
                       {239.99, nan, 2880, 1},
                   });
}

TEST(run_time_window, reaches_step_numbers_past_the_32_bit_range) {
    scratch_directory dir;
    // The header announces steps up to 2^31 - 1 at 1 s; the file holds two
    // more, numbered 2^31 + 99 and 2^31 + 1099.
    const std::int32_t first = INT32_MAX - 9 * 1000;
    run_ptr run = open_timed_run("far.bin", 1.0f, first, 1000, INT32_MAX, 12);
    ASSERT_TRUE(run);
    const auto hours_of = [&](std::int64_t i) { return static_cast<double>(first - 1 + 1000 * i) / 3600.0; };
    expect_windows(run.get(), QORVEL_RUN_WINDOW_EXACT,
                   {
                       {nan, nan, 0, 12},
                       {hours_of(9), hours_of(9), 9, 1},    // time-step number 2^31 - 1
                       {hours_of(10), nan, 10, 2},
                       {hours_of(11), hours_of(11), 11, 1},
                       {hours_of(3) + 0.1, hours_of(5), 4, 2},
                   });
    std::int64_t step = -9;
    ASSERT_EQ(qorvel_run_nearest_step(run.get(), hours_of(11), &step), QORVEL_RUN_OK);
    EXPECT_EQ(step, 11);
}

TEST(run_time_window, covers_the_whole_steps_in_the_file_not_the_announced_ones) {
    scratch_directory dir;
    // 10 whole steps where the header announces 4, and 3 where it announces 21.
    run_ptr more = open_timed_run("more.bin", 60.0f, 1, 5, 16, 10);
    run_ptr fewer = open_timed_run("fewer.bin", 60.0f, 1, 5, 101, 3);
    ASSERT_TRUE(more && fewer);
    expect_windows(more.get(), QORVEL_RUN_WINDOW_EXACT, {{nan, nan, 0, 10}, {0.5, nan, 6, 4}});
    expect_windows(fewer.get(), QORVEL_RUN_WINDOW_EXACT, {{nan, nan, 0, 3}, {0.5, nan, 0, 0}});
}

TEST(run_time_window, the_legacy_rule_is_the_eleven_routines_window) {
    scratch_directory dir;
    run_ptr run = open_timed_run("long.bin", 0.05f, 1, 6000, 1 + 6000 * 2880, 2881);
    ASSERT_TRUE(run);
    const double ends[][2] = {{240.0, 240.0}, {nan, nan}, {0.98, 1.02}, {-1.0, 500.0}, {5.0, 1.0}, {nan, 3.0}};
    for (const auto& e : ends) {
        std::int64_t first = -9, count = -9, legacy_first = -8, legacy_count = -8;
        ASSERT_EQ(qorvel_run_time_window(run.get(), e[0], e[1], QORVEL_RUN_WINDOW_LEGACY, &first, &count), QORVEL_RUN_OK);
        ASSERT_EQ(qorvel_run_window(run.get(), static_cast<float>(e[0]), static_cast<float>(e[1]), &legacy_first,
                                    &legacy_count),
                  QORVEL_RUN_OK);
        EXPECT_EQ(first, legacy_first) << e[0] << " .. " << e[1];
        EXPECT_EQ(count, legacy_count) << e[0] << " .. " << e[1];
    }
    // The legacy rule's float32 step numbers land on the step before 240 h.
    std::int64_t first = -9, count = -9;
    ASSERT_EQ(qorvel_run_time_window(run.get(), 240.0, 240.0, QORVEL_RUN_WINDOW_LEGACY, &first, &count), QORVEL_RUN_OK);
    EXPECT_EQ(first, 2879);
}

TEST(run_time_window, refuses_bad_arguments) {
    scratch_directory dir;
    run_ptr run = open_timed_run("w.bin", 60.0f, 1, 5, 101, 12);
    ASSERT_TRUE(run);
    std::int64_t first = 0, count = 0;
    EXPECT_EQ(qorvel_run_time_window(run.get(), 0.0, 1.0, 2, &first, &count), QORVEL_RUN_BAD_ARGUMENT);
    EXPECT_EQ(qorvel_run_time_window(run.get(), 0.0, 1.0, -1, &first, &count), QORVEL_RUN_BAD_ARGUMENT);
    EXPECT_EQ(qorvel_run_time_window(run.get(), 0.0, 1.0, QORVEL_RUN_WINDOW_EXACT, nullptr, &count), QORVEL_RUN_BAD_ARGUMENT);
    EXPECT_EQ(qorvel_run_time_window(run.get(), 0.0, 1.0, QORVEL_RUN_WINDOW_EXACT, &first, nullptr), QORVEL_RUN_BAD_ARGUMENT);
    EXPECT_EQ(qorvel_run_time_window(nullptr, 0.0, 1.0, QORVEL_RUN_WINDOW_EXACT, &first, &count), QORVEL_RUN_BAD_ARGUMENT);
    const double inf = std::numeric_limits<double>::infinity();
    ASSERT_EQ(qorvel_run_time_window(run.get(), -inf, inf, QORVEL_RUN_WINDOW_EXACT, &first, &count), QORVEL_RUN_OK);
    EXPECT_EQ(count, 12);
    std::int64_t step = 0;
    EXPECT_EQ(qorvel_run_nearest_step(run.get(), nan, &step), QORVEL_RUN_BAD_ARGUMENT);
    EXPECT_EQ(qorvel_run_nearest_step(run.get(), 0.0, nullptr), QORVEL_RUN_BAD_ARGUMENT);
    EXPECT_EQ(qorvel_run_nearest_step(nullptr, 0.0, &step), QORVEL_RUN_BAD_ARGUMENT);
}

TEST(run_nearest_step, takes_the_nearest_saved_step_within_the_run) {
    scratch_directory dir;
    // Saved every 30 minutes (60 s x 30) from 0 h; 5 whole steps, 0 h to 2 h.
    run_ptr run = open_timed_run("n.bin", 60.0f, 1, 30, 1 + 30 * 20, 5);
    ASSERT_TRUE(run);
    struct nearest_case {
        double hours;
        std::int32_t status;
        std::int64_t step;
    };
    const nearest_case cases[] = {
        {0.0, QORVEL_RUN_OK, 0},        {1.0, QORVEL_RUN_OK, 2},          {1.2, QORVEL_RUN_OK, 2},
        {1.25, QORVEL_RUN_OK, 2},       // halfway: the earlier
        {1.3, QORVEL_RUN_OK, 3},        {-0.25, QORVEL_RUN_OK, 0},        // half a save before the first
        {2.25, QORVEL_RUN_OK, 4},       // half a save after the last whole step
        {-0.26, QORVEL_RUN_BAD_SELECTION, -9}, {2.26, QORVEL_RUN_BAD_SELECTION, -9},
        {5.0, QORVEL_RUN_BAD_SELECTION, -9},  // announced, not in the file
    };
    for (const nearest_case& c : cases) {
        std::int64_t step = -9;
        EXPECT_EQ(qorvel_run_nearest_step(run.get(), c.hours, &step), c.status) << c.hours << " h";
        EXPECT_EQ(step, c.step) << c.hours << " h";
    }
}

TEST(run_nearest_step, refuses_a_run_with_no_whole_step) {
    scratch_directory dir;
    run_ptr run = open_timed_run("empty.bin", 60.0f, 1, 30, 601, 0);
    ASSERT_TRUE(run);
    std::int64_t step = -9;
    EXPECT_EQ(qorvel_run_nearest_step(run.get(), 0.0, &step), QORVEL_RUN_BAD_SELECTION);
    std::int64_t first = -9, count = -9;
    ASSERT_EQ(qorvel_run_time_window(run.get(), nan, nan, QORVEL_RUN_WINDOW_EXACT, &first, &count), QORVEL_RUN_OK);
    EXPECT_EQ(count, 0);
}

// The legacy window, kept as it was: float32 hours, clamped to the header.
TEST(run_time, legacy_windows_clamp_to_the_run_and_the_file) {
    scratch_directory dir;
    run_ptr run = open_timed_run("w.bin", 60.0f, 1, 5, 1 + 5 * 20, 12);  // 21 announced, 12 whole
    ASSERT_TRUE(run);
    const float fnan = std::numeric_limits<float>::quiet_NaN();
    struct legacy_case {
        float start, end;
        std::int64_t first, count;
    };
    const legacy_case cases[] = {
        {0.0f, 0.5f, 0, 7},        // steps 1 .. 31: saved 0 .. 6
        {fnan, fnan, 0, 12},       // the whole run, limited to the file
        {0.25f, fnan, 3, 9},       // 0.25 h is step 16: saved step 3
        {fnan, 0.1f, 0, 2},        // 0.1 h is step 7: saved step 1
        {-3.0f, 99.0f, 0, 12},     // clamped to the header, then the file
        {0.5f, 0.25f, 6, 0},       // backwards: none
        {1.5f, 2.0f, 18, 0},       // announced, but not in the file yet
    };
    for (const legacy_case& c : cases) {
        std::int64_t first = -9, count = -9;
        ASSERT_EQ(qorvel_run_window(run.get(), c.start, c.end, &first, &count), QORVEL_RUN_OK);
        EXPECT_EQ(count, c.count) << c.start << " .. " << c.end;
        if (c.count > 0) {
            EXPECT_EQ(first, c.first) << c.start << " .. " << c.end;
        }
    }
    std::int64_t first = 0;
    EXPECT_EQ(qorvel_run_window(run.get(), 0.0f, 1.0f, &first, nullptr), QORVEL_RUN_BAD_ARGUMENT);
}

}  // namespace
