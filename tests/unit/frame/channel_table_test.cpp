// The channel search, with channels held by other code in the process.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frame/channel_table.h"
#include "frame/data_file.h"
#include "frame/failure_report.h"
#include "memory_file_system.h"
#include "run_files.h"

namespace {

using qorvel::close_channel;
using qorvel::status;
using qorvel::testing::name_argument;

class channel_search : public ::testing::Test {
protected:
    // Every test in this fixture works on the same 64-byte file, so open_run can succeed whenever
    // a channel is free.
    void SetUp() override { files.add("run.zzn", qorvel::testing::bytes(64, 1)); }
    void TearDown() override {
        // Only channels taken through hold are released here. Channels returned by open_run are
        // closed by the tests themselves, and a test that closes a held channel empties held
        // first.
        for (std::int32_t number : held) close_channel(number);
    }
    void hold(std::int32_t number) {
        ASSERT_TRUE(qorvel::hold_channel(number));
        held.push_back(number);
    }
    std::int32_t open_run() {
        std::int32_t channel = -1;
        EXPECT_EQ(qorvel::open_data_file(name.data(), &channel), status::ok);
        return channel;
    }

    qorvel::testing::memory_file_system files;
    std::string name = name_argument("run.zzn");
    std::vector<std::int32_t> held;
};

// Both channels are closed and the next open returns 15 again, so a freed number is reused from
// the bottom rather than the search counting on from 17.
TEST_F(channel_search, data_files_take_the_lowest_free_channel_from_15) {
    const std::int32_t first = open_run();
    EXPECT_EQ(first, 15);
    const std::int32_t second = open_run();
    EXPECT_EQ(second, 16);
    close_channel(first);
    close_channel(second);
    EXPECT_EQ(open_run(), 15);  // free again
    // open_run's channel is not recorded in held, so the test must close it itself.
    close_channel(15);
}

TEST_F(channel_search, channels_held_elsewhere_are_passed_over) {
    hold(15);
    hold(16);
    hold(18);
    const std::int32_t channel = open_run();
    // With 15, 16 and 18 held, the search stops at the first gap, 17, rather than starting after
    // the highest number held.
    EXPECT_EQ(channel, 17);
    close_channel(channel);
}

TEST_F(channel_search, the_log_takes_the_lowest_free_channel_from_25) {
    hold(25);
    // The log search starts at first_log_channel; with 25 held elsewhere it lands on 26.
    qorvel::channel* log = qorvel::claim_channel(qorvel::first_log_channel, qorvel::channel_use::error_log);
    ASSERT_NE(log, nullptr);
    EXPECT_EQ(log->number, 26);
    qorvel::release_channel(log);
    // A report still writes its log with 25 taken.
    qorvel::report_failure(name.data(), 0, status::open_not_found, 0);
    EXPECT_TRUE(files.log_written());
    // The report wrote its log without releasing or taking over the channel held on 25.
    EXPECT_NE(qorvel::find_channel(25), nullptr);
}

TEST_F(channel_search, channels_below_15_are_never_used) {
    for (std::int32_t n = 1; n < 15; ++n) EXPECT_EQ(qorvel::find_channel(n), nullptr);
    const std::int32_t channel = open_run();
    EXPECT_GE(channel, 15);
    close_channel(channel);
}

TEST_F(channel_search, a_full_table_fails_the_open_and_closing_nothing_is_harmless) {
    // Holding channel_table_capacity numbers from 100 up leaves no free entry for the open.
    for (std::int32_t n = 100; n < 100 + qorvel::channel_table_capacity; ++n) hold(n);
    std::int32_t channel = -1;
    EXPECT_EQ(qorvel::open_data_file(name.data(), &channel), status::open_no_channel);
    // The failed open still writes 0 to its channel argument. Closing 0, or 99, which was never
    // taken, must be harmless.
    EXPECT_EQ(channel, 0);
    close_channel(channel);
    close_channel(99);
    // No open reached the memory file system, so the full table stopped the open before any file
    // was touched.
    EXPECT_EQ(files.opens(), 0);
}

TEST_F(channel_search, closing_a_held_channel_frees_it) {
    hold(99);
    close_channel(99);
    EXPECT_EQ(qorvel::find_channel(99), nullptr);
    // close_channel already released the hold, so held is emptied to keep TearDown from closing 99
    // a second time.
    held.clear();
}

}  // namespace
