// run_refresh_routine_test.cpp - refresh after a simulation wrote its run
// again under the same names: the new file is taken when it holds the same
// nodes and variables, refused otherwise, and the old file's steps are
// never handed out as current.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "run_files.h"
#include "run_handles.h"
#include "scratch_directory.h"

namespace {

using namespace qorvel::testing;
namespace fs = std::filesystem;

// A new file put in place of `name` (a new file identity), as a simulation
// that writes a fresh file and renames it over the old one. Windows
// refuses to rename over a file a reader holds open; a simulation there
// removes the old file (the reader's sharing allows it) and creates anew.
void replace_file(const std::string& name, const bytes& content) {
#ifdef _WIN32
    fs::remove(name);
    write_file(name, content);
#else
    write_file(name + ".new", content);
    fs::rename(name + ".new", name);
#endif
}

// Saved step t, node j, variable v of the second run: unlike tagged_value.
float second_value(std::int32_t t, std::int32_t j, std::int32_t v) { return -tagged_value(t, j, v) - 1.0f; }

float first_value_read(qorvel_run* run, qorvel_run_error* error) {
    const std::vector<std::int32_t> first{0};
    const qorvel_run_selection s = selection_of(&first, &first, 0, 1, 1);
    float value = 0;
    const std::int32_t status = qorvel_run_read(run, &s, &value, 1, error);
    return status == QORVEL_RUN_OK ? value : -12345.0f;
}

run_header combined_header(std::int32_t nodes, std::int32_t variables, float time_step = 60.0f) {
    run_header h;
    h.node_count = nodes;
    h.variable_count = variables;
    h.time_step = time_step;
    return h;
}

struct same_run_case {
    const char* what;
    bool in_place;  // cut and written afresh in the same file, else a new file renamed over it
    std::int32_t steps_after;
};

class run_refresh_same_run : public ::testing::TestWithParam<same_run_case> {};

TEST_P(run_refresh_same_run, takes_the_new_file_and_counts_a_generation) {
    const same_run_case& c = GetParam();
    scratch_directory dir;
    write_file("run.bin", combined_file(combined_header(3, 2), {"Stage", "Flow"}, 50));
    run_ptr run = open_run("run.bin");
    ASSERT_TRUE(run);
    ASSERT_EQ(info_of(run.get()).step_count, 50);

    // The run again, with another time step, other values and fewer steps.
    const bytes again = combined_file(combined_header(3, 2, 0.5f), {"Stage", "Flow"}, c.steps_after, second_value);
    if (c.in_place) {
        write_file("run.bin", again);
    } else {
        replace_file("run.bin", again);
    }
    std::int64_t steps = -1;
    qorvel_run_error error;
    ASSERT_EQ(qorvel_run_refresh(run.get(), &steps, &error), QORVEL_RUN_OK) << error.message;
    EXPECT_EQ(steps, c.steps_after);
    const qorvel_run_info info = info_of(run.get());
    EXPECT_EQ(info.generation, 1);
    EXPECT_EQ(info.step_count, c.steps_after);
    EXPECT_EQ(info.time_step, 0.5f);
    EXPECT_EQ(first_value_read(run.get(), &error), second_value(0, 1, 1)) << error.message;
    double seconds = -1;
    ASSERT_EQ(qorvel_run_step_times(run.get(), 1, 1, &seconds), QORVEL_RUN_OK);
    EXPECT_EQ(seconds, 2.5);  // 5 steps of 0.5 s

    // Nothing changed since: no new generation.
    ASSERT_EQ(qorvel_run_refresh(run.get(), &steps, &error), QORVEL_RUN_OK) << error.message;
    EXPECT_EQ(info_of(run.get()).generation, 1);
}

INSTANTIATE_TEST_SUITE_P(runs, run_refresh_same_run,
                         ::testing::Values(same_run_case{"renamed_over_with_fewer_steps", false, 20},
                                           same_run_case{"renamed_over_with_more_steps", false, 70},
                                           same_run_case{"cut_and_written_afresh", true, 20}),
                         [](const ::testing::TestParamInfo<same_run_case>& info) { return std::string(info.param.what); });

struct other_run_case {
    const char* what;
    bytes content;
    const char* named;  // in the message
};

class run_refresh_other_run : public ::testing::TestWithParam<other_run_case> {};

TEST_P(run_refresh_other_run, is_refused_and_hands_out_no_old_step) {
    const other_run_case& c = GetParam();
    scratch_directory dir;
    const bytes first = combined_file(combined_header(3, 2), {"Stage", "Flow"}, 50);
    write_file("run.bin", first);
    run_ptr run = open_run("run.bin");
    ASSERT_TRUE(run);

    replace_file("run.bin", c.content);
    std::int64_t steps = -1;
    qorvel_run_error error;
    ASSERT_EQ(qorvel_run_refresh(run.get(), &steps, &error), QORVEL_RUN_REPLACED);
    EXPECT_NE(std::string(error.message).find(c.named), std::string::npos) << error.message;
    EXPECT_NE(std::string(error.message).find("run.bin"), std::string::npos) << error.message;
    EXPECT_EQ(info_of(run.get()).step_count, 0);
    EXPECT_EQ(first_value_read(run.get(), &error), -12345.0f);
    EXPECT_EQ(error.status, QORVEL_RUN_REPLACED);
    const qorvel_run_selection all = selection_of(nullptr, nullptr, 0, 1, 1);
    std::vector<float> maxima(6);
    EXPECT_EQ(qorvel_run_envelope(run.get(), &all, maxima.data(), nullptr, nullptr, nullptr, nullptr), QORVEL_RUN_REPLACED);
    EXPECT_EQ(qorvel_run_refresh(run.get(), &steps, &error), QORVEL_RUN_REPLACED);

    // The run comes back: the handle takes it.
    replace_file("run.bin", first);
    ASSERT_EQ(qorvel_run_refresh(run.get(), &steps, &error), QORVEL_RUN_OK) << error.message;
    EXPECT_EQ(steps, 50);
    EXPECT_EQ(info_of(run.get()).generation, 1);
    EXPECT_EQ(first_value_read(run.get(), &error), tagged_value(0, 1, 1));
}

INSTANTIATE_TEST_SUITE_P(
    runs, run_refresh_other_run,
    ::testing::Values(other_run_case{"more_nodes", combined_file(combined_header(4, 2), {"Stage", "Flow"}, 50), "node count"},
                      other_run_case{"fewer_variables", combined_file(combined_header(3, 1), {"Stage"}, 50), "variable count"},
                      other_run_case{"renamed_variables", combined_file(combined_header(3, 2), {"Flow", "Stage"}, 50),
                                     "variable names"},
                      other_run_case{"not_a_run", bytes(40, 'x'), "not a run that can be read"}),
    [](const ::testing::TestParamInfo<other_run_case>& info) { return std::string(info.param.what); });

// A classic pair of three nodes A, B, C and 10 saved steps, open, in a
// scratch directory: the run whose files the tests below write again.
class run_refresh_classic : public ::testing::Test {
protected:
    void SetUp() override {
        h.node_count = 3;
        write_file("r.zzl", classic_zzl(h, {"A", "B", "C"}));
        write_file("r.zzn", classic_zzn(3, 6, 10));
        run = open_run("r.zzl");
        ASSERT_TRUE(run);
    }

    scratch_directory dir;
    run_header h;
    run_ptr run;
    std::int64_t steps = -1;
    qorvel_run_error error;
};

TEST_F(run_refresh_classic, compares_labels_and_takes_a_new_results_file) {

    // A new results file of the same run shape.
    replace_file("r.zzn", classic_zzn(3, 6, 4, second_value));
    ASSERT_EQ(qorvel_run_refresh(run.get(), &steps, &error), QORVEL_RUN_OK) << error.message;
    EXPECT_EQ(steps, 4);
    EXPECT_EQ(info_of(run.get()).generation, 1);
    EXPECT_EQ(first_value_read(run.get(), &error), second_value(0, 1, 1));

    // The same counts with other labels: another network.
    replace_file("r.zzl", classic_zzl(h, {"A", "B", "D"}));
    ASSERT_EQ(qorvel_run_refresh(run.get(), &steps, &error), QORVEL_RUN_REPLACED);
    EXPECT_NE(std::string(error.message).find("node labels"), std::string::npos) << error.message;
    EXPECT_EQ(info_of(run.get()).step_count, 0);
}

TEST_F(run_refresh_classic, labels_written_again_in_place_are_compared) {
    ASSERT_EQ(qorvel_run_refresh(run.get(), &steps, &error), QORVEL_RUN_OK) << error.message;
    write_file("r.zzl", classic_zzl(h, {"A", "B", "D"}));  // the same size, the same steps
    ASSERT_EQ(qorvel_run_refresh(run.get(), &steps, &error), QORVEL_RUN_REPLACED);
    EXPECT_NE(std::string(error.message).find("node labels"), std::string::npos) << error.message;
}

// One label in the middle of a long label area rewritten in place: the
// same size, the same first and last label bytes, the same steps. Only the
// file's modification time tells; the file is made an hour old first, as a
// run looked at long after it was written, so a coarse clock cannot give
// the rewrite the same time.
TEST(run_refresh, a_label_rewritten_in_the_middle_of_many_is_compared) {
    scratch_directory dir;
    run_header h;
    h.node_count = 2000;  // 200 label records: far more than the ends a look reads
    std::vector<std::string> labels;
    for (std::int32_t j = 0; j < h.node_count; ++j) labels.push_back("N" + std::to_string(j));
    write_file("r.zzl", classic_zzl(h, labels));
    write_file("r.zzn", classic_zzn(h.node_count, 6, 3));
    fs::last_write_time("r.zzl", fs::file_time_type::clock::now() - std::chrono::hours(1));
    run_ptr run = open_run("r.zzl");
    ASSERT_TRUE(run);
    std::int64_t steps = -1;
    qorvel_run_error error;
    ASSERT_EQ(qorvel_run_refresh(run.get(), &steps, &error), QORVEL_RUN_OK) << error.message;
    EXPECT_EQ(info_of(run.get()).generation, 0);
    labels[1000] = "M1000";
    write_file("r.zzl", classic_zzl(h, labels));
    ASSERT_EQ(qorvel_run_refresh(run.get(), &steps, &error), QORVEL_RUN_REPLACED);
    EXPECT_NE(std::string(error.message).find("node labels"), std::string::npos) << error.message;
}

TEST(run_refresh, growth_and_a_removed_name_keep_the_file) {
    scratch_directory dir;
    const bytes whole = combined_file(combined_header(2, 1), {"Q"}, 30);
    write_file("g.bin", bytes(whole.begin(), whole.end() - 20 * 2 * 4));
    run_ptr run = open_run("g.bin");
    ASSERT_TRUE(run);
    ASSERT_EQ(info_of(run.get()).step_count, 10);
    write_file("g.bin", whole);  // the writer appends (here: writes it all again, in place, longer)
    std::int64_t steps = -1;
    qorvel_run_error error;
    ASSERT_EQ(qorvel_run_refresh(run.get(), &steps, &error), QORVEL_RUN_OK) << error.message;
    EXPECT_EQ(steps, 30);
    EXPECT_EQ(info_of(run.get()).generation, 0);

    // The name is gone for now; the open file is still the run it was.
    fs::remove("g.bin");
    ASSERT_EQ(qorvel_run_refresh(run.get(), &steps, &error), QORVEL_RUN_OK) << error.message;
    EXPECT_EQ(steps, 30);
    EXPECT_EQ(first_value_read(run.get(), &error), tagged_value(0, 1, 1));
}

// The run written afresh in the same file, with the same header bytes,
// grown past the old count between two looks: only its steps tell.
struct in_place_case {
    const char* what;
    value_source values;
};

void PrintTo(const in_place_case& c, std::ostream* out) { *out << c.what; }

class run_refresh_in_place : public ::testing::TestWithParam<in_place_case> {};

TEST_P(run_refresh_in_place, steps_handed_out_that_changed_reopen_the_run) {
    scratch_directory dir;
    write_file("run.bin", combined_file(combined_header(3, 2), {"Stage", "Flow"}, 50));
    run_ptr run = open_run("run.bin");
    ASSERT_TRUE(run);
    write_file("run.bin", combined_file(combined_header(3, 2), {"Stage", "Flow"}, 70, GetParam().values));
    std::int64_t steps = -1;
    qorvel_run_error error;
    ASSERT_EQ(qorvel_run_refresh(run.get(), &steps, &error), QORVEL_RUN_OK) << error.message;
    EXPECT_EQ(steps, 70);
    EXPECT_EQ(info_of(run.get()).generation, 1);
    ASSERT_EQ(qorvel_run_refresh(run.get(), &steps, &error), QORVEL_RUN_OK) << error.message;
    EXPECT_EQ(info_of(run.get()).generation, 1);
}

INSTANTIATE_TEST_SUITE_P(
    runs, run_refresh_in_place,
    ::testing::Values(in_place_case{"every_step_other", second_value},
                      in_place_case{"the_same_first_step",
                                    [](std::int32_t t, std::int32_t j, std::int32_t v) {
                                        return t == 0 ? tagged_value(t, j, v) : second_value(t, j, v);
                                    }}),
    [](const ::testing::TestParamInfo<in_place_case>& info) { return std::string(info.param.what); });

TEST(run_refresh, a_header_announcing_each_new_step_is_growth) {
    scratch_directory dir;
    run_header h = combined_header(3, 2);
    h.steps_per_save = 1;
    // A writer that appends a step and then updates the word, five times.
    h.last_step = h.first_step + 9;
    write_file("run.bin", combined_file(h, {"Stage", "Flow"}, 10));
    run_ptr run = open_run("run.bin");
    ASSERT_TRUE(run);
    for (std::int32_t written = 11; written <= 15; ++written) {
        h.last_step = h.first_step + written - 1;
        write_file("run.bin", combined_file(h, {"Stage", "Flow"}, written));
        std::int64_t steps = -1;
        qorvel_run_error error;
        ASSERT_EQ(qorvel_run_refresh(run.get(), &steps, &error), QORVEL_RUN_OK) << error.message;
        EXPECT_EQ(steps, written);
        const qorvel_run_info info = info_of(run.get());
        EXPECT_EQ(info.generation, 0);
        EXPECT_EQ(info.announced_step_count, written);
    }
}

TEST(run_refresh, a_file_cut_to_nothing_and_written_again_is_taken_again) {
    scratch_directory dir;
    const bytes whole = combined_file(combined_header(3, 2), {"Stage", "Flow"}, 20);
    write_file("run.bin", whole);
    run_ptr run = open_run("run.bin");
    ASSERT_TRUE(run);
    write_file("run.bin", bytes());
    std::int64_t steps = -1;
    qorvel_run_error error;
    for (int look = 0; look < 2; ++look) {  // being written afresh: refused for as long as it lasts
        ASSERT_EQ(qorvel_run_refresh(run.get(), &steps, &error), QORVEL_RUN_REPLACED);
        EXPECT_NE(std::string(error.message).find("not a run that can be read yet"), std::string::npos) << error.message;
    }
    write_file("run.bin", combined_file(combined_header(3, 2), {"Stage", "Flow"}, 5, second_value));
    ASSERT_EQ(qorvel_run_refresh(run.get(), &steps, &error), QORVEL_RUN_OK) << error.message;
    EXPECT_EQ(steps, 5);
    EXPECT_EQ(info_of(run.get()).generation, 1);
    EXPECT_EQ(first_value_read(run.get(), &error), second_value(0, 1, 1));
}

TEST(run_refresh, status_text_of_a_replaced_run) {
    EXPECT_STREQ(qorvel_run_status_text(QORVEL_RUN_REPLACED), "the file was replaced by another run");
}

}  // namespace
