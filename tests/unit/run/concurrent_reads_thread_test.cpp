// concurrent_reads_thread_test.cpp - several threads on one handle: reads
// of different and overlapping selections and envelopes while another
// thread refreshes and the file grows. Built on its own so that the
// ThreadSanitizer preset runs it (label threads).
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "run_files.h"
#include "run_handles.h"
#include "scratch_directory.h"

namespace {

using namespace qorvel::testing;

TEST(concurrent_reads, readers_and_a_refresher_share_one_handle) {
    scratch_directory dir;
    run_header h;
    h.node_count = 40;
    h.variable_count = 3;
    // 20 steps are on disk before the handle opens, and the writer appends the other 40.
    constexpr std::int32_t final_steps = 60, first_steps = 20;
    const bytes whole = combined_file(h, {"A", "B", "C"}, final_steps);
    // origin is the byte offset of the first step's values. block is one step: 40 nodes x 3
    // variables x 4-byte floats = 480 bytes.
    const std::size_t origin = 76 + 96, block = 40 * 3 * 4;
    // The file starts as the header plus 20 whole steps, that is origin + 20 x 480 bytes.
    write_file("live.bin", bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(origin + first_steps * block)));
    std::int32_t status = -1;
    run_ptr run = open_run("live.bin", &status);
    ASSERT_EQ(status, QORVEL_RUN_OK);
    // This is the reference: the complete content held in memory, read without the handle.
    const plain_results plain{whole, origin, 40, 3};

    // Threads count problems instead of asserting, and the counts are checked only after every
    // thread has joined.
    std::atomic<int> mismatches{0}, failures{0};
    std::atomic<bool> writing{true};
    // The simulation appends steps; the refresher keeps the handle up to date.
    std::thread writer([&] {
        std::ofstream out("live.bin", std::ios::binary | std::ios::app);
        for (std::int32_t t = first_steps; t < final_steps; ++t) {
            out.write(reinterpret_cast<const char*>(whole.data() + origin + t * block), static_cast<std::streamsize>(block));
            // The flush puts each step on disk before the next one, so the refresher sees the file
            // grow one step at a time.
            out.flush();
            std::this_thread::yield();
        }
        // Clearing the flag is what ends the refresher's loop.
        writing = false;
    });
    std::thread refresher([&] {
        while (writing) {
            std::int64_t steps = 0;
            if (qorvel_run_refresh(run.get(), &steps, nullptr) != QORVEL_RUN_OK) ++failures;
            qorvel_run_info info;
            qorvel_run_describe(run.get(), &info);
        }
    });

    auto reader = [&](int id) {
        // Even ids read a list with a duplicate node (7) and the last node (39), while odd ids
        // read nodes 0 to 7.
        const std::vector<std::int32_t> nodes = id % 2 == 0 ? std::vector<std::int32_t>{3, 7, 7, 39} : std::vector<std::int32_t>{0, 1, 2, 3, 4, 5, 6, 7};
        const std::vector<std::int32_t> variables{2, 0};
        for (int round = 0; round < 40; ++round) {
            // Steps known to be whole from the start, read in either direction.
            const qorvel_run_selection s = round % 3 == 0 ? selection_of(nullptr, nullptr, 0, first_steps, 1)
                                           : round % 3 == 1 ? selection_of(&nodes, &variables, first_steps - 1, first_steps, -1)
                                                            : selection_of(&nodes, nullptr, id, 4, 5);
            const std::vector<float> expected = plain.read(s);
            std::vector<float> values(expected.size());
            qorvel_run_error error;
            if (qorvel_run_read(run.get(), &s, values.data(), values.size(), &error) != QORVEL_RUN_OK) ++failures;
            else if (bits_of(values) != bits_of(expected)) ++mismatches;
            // The same selection as planes: readers share the handle's kept scratch.
            std::vector<float> planes(expected.size());
            if (qorvel_run_read_planes(run.get(), &s, planes.data(), planes.size(), &error) != QORVEL_RUN_OK) ++failures;
            else if (planes.size() > 0 && planes[0] != expected[0]) ++mismatches;
            // One maximum per selected node and variable: the value count divided by the number of
            // steps.
            std::vector<float> maxima(expected.size() / static_cast<std::size_t>(s.step_count));
            if (qorvel_run_envelope(run.get(), &s, maxima.data(), nullptr, nullptr, nullptr, &error) != QORVEL_RUN_OK) ++failures;
            // A selection past the whole steps fails alone, with its own record.
            const qorvel_run_selection late = selection_of(&nodes, nullptr, final_steps + id, 1, 1);
            if (qorvel_run_read(run.get(), &late, values.data(), values.size(), &error) != QORVEL_RUN_STEP_NOT_IN_FILE) ++failures;
            qorvel_run_last_error(run.get(), &error);
            char label[32];
            std::size_t length = 0;
            qorvel_run_node_label(run.get(), id, label, sizeof label, &length);
        }
    };
    std::vector<std::thread> readers;
    for (int id = 0; id < 4; ++id) readers.emplace_back(reader, id);
    for (std::thread& t : readers) t.join();
    writer.join();
    refresher.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(mismatches.load(), 0);

    std::int64_t steps = 0;
    // Once every thread has joined, one refresh must see all 60 steps.
    ASSERT_EQ(qorvel_run_refresh(run.get(), &steps, nullptr), QORVEL_RUN_OK);
    EXPECT_EQ(steps, final_steps);
    const qorvel_run_selection all = selection_of(nullptr, nullptr, 0, final_steps, 1);
    std::vector<float> values(plain.read(all).size());
    ASSERT_EQ(qorvel_run_read(run.get(), &all, values.data(), values.size(), nullptr), QORVEL_RUN_OK);
    EXPECT_EQ(bits_of(values), bits_of(plain.read(all)));
}

}  // namespace
