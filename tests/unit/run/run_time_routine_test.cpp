// run_time_routine_test.cpp - times of saved steps and windows of hours.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "run_files.h"
#include "run_handles.h"
#include "scratch_directory.h"

namespace {

using namespace qorvel::testing;

TEST(run_time, step_times_follow_the_header) {
    scratch_directory dir;
    run_header h;
    h.time_step = 0.1f;  // not exact in binary: the product is taken in double
    h.first_step = 7;
    h.steps_per_save = 4;
    h.last_step = 7 + 4 * 9;
    h.variable_count = 1;
    write_file("t.bin", combined_file(h, {"Q"}, 3));
    run_ptr run = open_run("t.bin");
    ASSERT_TRUE(run);
    // Any index, in the file or not, negative included.
    std::vector<double> seconds(5, -1.0);
    ASSERT_EQ(qorvel_run_step_times(run.get(), -1, 5, seconds.data()), QORVEL_RUN_OK);
    for (int i = 0; i < 5; ++i) {
        const double n = 7.0 + static_cast<double>(i - 1) * 4.0;
        EXPECT_EQ(seconds[static_cast<std::size_t>(i)], (n - 1.0) * static_cast<double>(0.1f)) << i;
    }
    EXPECT_EQ(qorvel_run_step_times(run.get(), 0, 0, nullptr), QORVEL_RUN_OK);
    EXPECT_EQ(qorvel_run_step_times(run.get(), 0, -1, seconds.data()), QORVEL_RUN_BAD_ARGUMENT);
    EXPECT_EQ(qorvel_run_step_times(run.get(), 0, 1, nullptr), QORVEL_RUN_BAD_ARGUMENT);
    EXPECT_EQ(qorvel_run_step_times(nullptr, 0, 1, seconds.data()), QORVEL_RUN_BAD_ARGUMENT);
}

TEST(run_time, windows_clamp_to_the_run_and_the_file) {
    scratch_directory dir;
    run_header h;
    h.time_step = 60.0f;
    h.first_step = 1;
    h.steps_per_save = 5;      // a saved step every 5 minutes
    h.last_step = 1 + 5 * 20;  // 21 announced
    h.variable_count = 1;
    write_file("w.bin", combined_file(h, {"Q"}, 12));  // 12 whole
    run_ptr run = open_run("w.bin");
    ASSERT_TRUE(run);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct window_case {
        float start, end;
        std::int64_t first, count;
    };
    const window_case cases[] = {
        {0.0f, 0.5f, 0, 7},        // steps 1 .. 31: saved 0 .. 6
        {nan, nan, 0, 12},         // the whole run, limited to the file
        {0.25f, nan, 3, 9},        // 0.25 h is step 16: saved step 3
        {nan, 0.1f, 0, 2},         // 0.1 h is step 7: saved step 1
        {-3.0f, 99.0f, 0, 12},     // clamped to the header, then the file
        {0.5f, 0.25f, 6, 0},       // backwards: none
        {1.5f, 2.0f, 18, 0},       // announced, but not in the file yet
    };
    for (const window_case& c : cases) {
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
