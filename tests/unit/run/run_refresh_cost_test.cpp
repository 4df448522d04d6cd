// run_refresh_cost_test.cpp - what a refresh reads of a classic run's
// labels: nothing while the files are left alone, all of them once the
// header file was written again.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "memory_file_system.h"
#include "run_files.h"
#include "run_handles.h"

namespace {

using namespace qorvel::testing;

TEST(run_refresh_cost, an_idle_run_reads_no_labels_and_a_rewritten_header_file_is_compared) {
    memory_file_system files;
    run_header h;
    h.node_count = 10000;  // 1000 label records, 128,000 bytes
    std::vector<std::string> labels;
    for (std::int32_t j = 0; j < h.node_count; ++j) labels.push_back("N" + std::to_string(j));
    files.add("r.zzl", classic_zzl(h, labels));
    files.add("r.zzn", classic_zzn(h.node_count, 1, 4));
    run_ptr run = open_run("r.zzl");
    ASSERT_TRUE(run);
    constexpr std::size_t label_area = 1000 * 128;
    std::int64_t steps = -1;
    qorvel_run_error error;
    for (int look = 0; look < 3; ++look) {
        const std::size_t before = files.bytes_read();
        ASSERT_EQ(qorvel_run_refresh(run.get(), &steps, &error), QORVEL_RUN_OK) << error.message;
        EXPECT_LT(files.bytes_read() - before, label_area / 4) << "look " << look;
    }

    // Written again with the same bytes: compared once, taken as the same run.
    files.rewrite("r.zzl", classic_zzl(h, labels));
    std::size_t before = files.bytes_read();
    ASSERT_EQ(qorvel_run_refresh(run.get(), &steps, &error), QORVEL_RUN_OK) << error.message;
    EXPECT_GE(files.bytes_read() - before, label_area);
    EXPECT_EQ(info_of(run.get()).generation, 0);
    before = files.bytes_read();
    ASSERT_EQ(qorvel_run_refresh(run.get(), &steps, &error), QORVEL_RUN_OK) << error.message;
    EXPECT_LT(files.bytes_read() - before, label_area / 4);

    // One label in the middle: the size and the label area's ends unchanged.
    labels[5000] = "M5000";
    files.rewrite("r.zzl", classic_zzl(h, labels));
    ASSERT_EQ(qorvel_run_refresh(run.get(), &steps, &error), QORVEL_RUN_REPLACED);
    EXPECT_NE(std::string(error.message).find("node labels"), std::string::npos) << error.message;
}

}  // namespace
