// run_read_routine_test.cpp - reading selections and envelopes through the
// shipped library, checked against a plain reader of the same bytes.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "plain_envelope.h"
#include "run_files.h"
#include "run_handles.h"
#include "scratch_directory.h"

namespace {

using namespace qorvel::testing;
namespace fs = std::filesystem;

constexpr std::int32_t node_count = 7;
constexpr std::int32_t variable_count = 3;
constexpr std::int32_t saved_steps = 12;
constexpr std::size_t combined_origin = 76 + 32 * variable_count;

// Both layouts of the same run, opened.
struct both_layouts {
    // Declared first, so the directory exists before any file is written and, since members are
    // destroyed in reverse order, the run handles close before it goes.
    scratch_directory dir;
    // Plain readers over the very bytes written, used as the expected answer for every read, plane
    // read and envelope below.
    plain_results classic, combined;
    run_ptr classic_run, combined_run;

    explicit both_layouts(const value_source& value = tagged_value) {
        run_header h;
        h.node_count = node_count;
        h.variable_count = variable_count;
        h.label_length = 8;
        bytes zzl = classic_zzl(h, std::vector<std::string>(node_count, "L"));
        write_file("run.zzl", zzl);
        // The classic layout has six variables; the combined file here three.
        bytes zzn = classic_zzn(node_count, 6, saved_steps, value);
        write_file("run.zzn", zzn);
        bytes one = combined_file(h, {"A", "B", "C"}, saved_steps, value);
        write_file("run.bin", one);
        // The classic plain reader starts at byte 0 of the results bytes; the combined one starts
        // past its header and names.
        classic = {zzn, 0, node_count, 6};
        combined = {one, combined_origin, node_count, variable_count};
        // The classic run is opened through its label file; the read errors below name run.zzn,
        // the results file it pairs with.
        classic_run = open_run("run.zzl");
        combined_run = open_run("run.bin");
    }
};

// One read request: which nodes, which variables and which saved steps, with nodes and variables
// each either all or an explicit list.
struct selection_case {
    const char* what;
    std::vector<std::int32_t> nodes;      // empty with all_nodes: NULL
    bool all_nodes;
    std::vector<std::int32_t> variables;
    bool all_variables;
    // Saved step of the first value, number of steps and step between them; a negative stride
    // walks backwards.
    std::int64_t first, count, stride;
};

// Worked strides: backwards by five from 11 for 3 steps gives steps 11, 6, 1; every third from 1
// for 4 steps gives 1, 4, 7, 10. "no steps" starts at 99, far past the file, yet is valid because
// it reads zero steps.
const selection_case selections[] = {
    {"everything", {}, true, {}, true, 0, saved_steps, 1},
    {"everything backwards", {}, true, {}, true, saved_steps - 1, saved_steps, -1},
    {"everything every third step", {}, true, {}, true, 1, 4, 3},
    {"everything backwards by five", {}, true, {}, true, 11, 3, -5},
    {"one node one variable", {4}, false, {1}, false, 0, saved_steps, 1},
    {"one node all variables", {6}, false, {}, true, 2, 5, 2},
    {"all nodes one variable", {}, true, {2}, false, 0, saved_steps, 1},
    {"nodes out of order and repeated", {5, 0, 5, 3}, false, {}, true, 3, 4, 1},
    {"variables out of order and repeated", {}, true, {2, 0, 0}, false, 10, 3, -2},
    {"some nodes some variables", {1, 6, 2}, false, {1, 0}, false, 0, 6, 2},
    {"all nodes as a list", {0, 1, 2, 3, 4, 5, 6}, false, {0, 1, 2}, false, 4, 3, 1},
    {"one step", {}, true, {}, true, 11, 1, 1},
    {"no steps", {}, true, {}, true, 99, 0, 1},
    {"no nodes", {}, false, {}, true, 0, saved_steps, 1},
    {"no variables", {}, true, {}, false, 0, saved_steps, 1},
};

// A null list means all; "no nodes" instead passes a pointer to an empty list, which selects
// nothing.
qorvel_run_selection selection_for(const selection_case& c) {
    return selection_of(c.all_nodes ? nullptr : &c.nodes, c.all_variables ? nullptr : &c.variables, c.first, c.count,
                        c.stride);
}

TEST(run_read, selections_agree_with_a_plain_reader_in_both_layouts) {
    both_layouts runs;
    for (const selection_case& c : selections) {
        SCOPED_TRACE(c.what);
        for (const auto& [run, plain] : {std::pair{runs.classic_run.get(), &runs.classic},
                                         std::pair{runs.combined_run.get(), &runs.combined}}) {
            const qorvel_run_selection s = selection_for(c);
            const std::vector<float> expected = plain->read(s);
            // A canary past the end: nothing is written beyond the selection.
            std::vector<float> values(expected.size() + 1, -7.0f);
            qorvel_run_error error;
            // The capacity passed is exactly the expected size, not the vector's size, so the
            // canary slot is outside what the library may write.
            ASSERT_EQ(qorvel_run_read(run, &s, values.data(), expected.size(), &error), QORVEL_RUN_OK) << error.message;
            EXPECT_EQ(error.status, QORVEL_RUN_OK);
            EXPECT_EQ(values.back(), -7.0f);
            values.pop_back();
            EXPECT_EQ(bits_of(values), bits_of(expected));
        }
    }
}

// The same values as qorvel_run_read, one plane per variable.
std::vector<float> split_by_variable(const std::vector<float>& rows, std::size_t nodes, std::size_t variables) {
    // Rows come as step, then node, then variable fastest; planes as variable, then step, then
    // node fastest.
    std::vector<float> planes(rows.size());
    // Guarded so a selection of no nodes or no variables gives zero steps instead of dividing by
    // zero; 12 steps of 7 nodes and 3 variables give 252 floats, 252 / 21 = 12.
    const std::size_t steps = nodes * variables == 0 ? 0 : rows.size() / (nodes * variables);
    for (std::size_t t = 0; t < steps; ++t)
        for (std::size_t j = 0; j < nodes; ++j)
            for (std::size_t v = 0; v < variables; ++v)
                planes[(v * steps + t) * nodes + j] = rows[(t * nodes + j) * variables + v];
    return planes;
}

TEST(run_read_planes, selections_agree_with_the_read_split_by_variable) {
    both_layouts runs;
    for (const selection_case& c : selections) {
        SCOPED_TRACE(c.what);
        for (const auto& [run, plain] : {std::pair{runs.classic_run.get(), &runs.classic},
                                         std::pair{runs.combined_run.get(), &runs.combined}}) {
            const qorvel_run_selection s = selection_for(c);
            const std::size_t nodes = c.all_nodes ? node_count : c.nodes.size();
            // All variables means 6 in the classic layout and 3 in the combined one, so the count
            // comes from the plain reader.
            const std::size_t variables = c.all_variables ? static_cast<std::size_t>(plain->variable_count) : c.variables.size();
            const std::vector<float> expected = split_by_variable(plain->read(s), nodes, variables);
            std::vector<float> values(expected.size() + 1, -7.0f);
            qorvel_run_error error;
            ASSERT_EQ(qorvel_run_read_planes(run, &s, values.data(), expected.size(), &error), QORVEL_RUN_OK)
                << error.message;
            EXPECT_EQ(values.back(), -7.0f);
            values.pop_back();
            EXPECT_EQ(bits_of(values), bits_of(expected));
            // Skipped when nothing is selected, where size() - 1 would wrap to the largest size_t
            // instead of being one short.
            if (!expected.empty())
                EXPECT_EQ(qorvel_run_read_planes(run, &s, values.data(), expected.size() - 1, &error),
                          QORVEL_RUN_BUFFER_TOO_SMALL);
        }
    }
}

// Few words a step in small records are read as the stretch of the file
// from the first selected word to the last (sieved); in records larger than
// any platform sieves (1 MiB and up here), only the selected words.
TEST(run_read, bytes_read_follow_the_selection) {
    both_layouts runs;
    qorvel_run* run = runs.combined_run.get();
    // Opening reads no values, so the counter starts at zero.
    EXPECT_EQ(qorvel_run_bytes_read(run), 0u);
    // 1048576 / 12 + 1 = 87382 nodes, so one step is 87382 * 3 * 4 = 1048584 bytes, just over 1
    // MiB.
    constexpr std::int32_t large_nodes = (1 << 20) / (4 * variable_count) + 1, large_steps = 4;
    run_header h;
    h.node_count = large_nodes;
    h.variable_count = variable_count;
    write_file("large.bin", combined_file(h, {"A", "B", "C"}, large_steps));
    const run_ptr large = open_run("large.bin");
    ASSERT_TRUE(large);
    const std::vector<std::int32_t> node{4}, variable{1};
    // 7 nodes of 3 variables: 21 words per saved step.
    const std::uint64_t small_block = variable_count * node_count;  // words
    struct bytes_case {
        const char* what;
        qorvel_run* run;
        const std::vector<std::int32_t>* variables;
        std::int64_t steps;
        std::uint64_t bytes;
    };
    // Small records read from the first selected word to the last: 11 whole steps plus 1 word is
    // 232 words, 928 bytes; plus a node's 3 words it is 234 words, 936 bytes. Large records read
    // only 4 bytes, or 12, per step.
    const bytes_case cases[] = {
        {"small records, one word a step", run, &variable, saved_steps, 4 * ((saved_steps - 1) * small_block + 1)},
        {"small records, one node's words a step", run, nullptr, saved_steps,
         4 * ((saved_steps - 1) * small_block + variable_count)},
        {"large records, one word a step", large.get(), &variable, large_steps, 4 * large_steps},
        {"large records, one node's words a step", large.get(), nullptr, large_steps, 4 * variable_count * large_steps},
    };
    for (const bytes_case& c : cases) {
        SCOPED_TRACE(c.what);
        const qorvel_run_selection s = selection_of(&node, c.variables, 0, c.steps, 1);
        // Sized for a node's three variables per step, enough for both the one-variable and the
        // all-variables cases.
        std::vector<float> values(static_cast<std::size_t>(c.steps * variable_count));
        const std::uint64_t before = qorvel_run_bytes_read(c.run);
        ASSERT_EQ(qorvel_run_read(c.run, &s, values.data(), values.size(), nullptr), QORVEL_RUN_OK);
        EXPECT_EQ(qorvel_run_bytes_read(c.run) - before, c.bytes);
    }
    // A null run reports zero rather than failing.
    EXPECT_EQ(qorvel_run_bytes_read(nullptr), 0u);
}

TEST(run_read, bad_selections_read_nothing) {
    both_layouts runs;
    qorvel_run* run = runs.classic_run.get();
    // 7 and 6 are each one past the last valid node and classic variable.
    const std::vector<std::int32_t> good{1}, node_above{node_count}, negative{-1}, variable_above{6};
    struct bad_case {
        const char* what;
        qorvel_run_selection selection;
        std::size_t capacity;
        std::int32_t status;
        const char* message;
    };
    qorvel_run_selection negative_count = selection_of(&good, nullptr, 0, 1, 1);
    // The count field is set directly after building, since a list cannot have a negative size.
    negative_count.node_count = -1;
    // "step before the first" walks 1, 0, -1; "step past the file" walks 5, 9, 13 where the file
    // holds steps 0 to 11; "stride overflowing" needs 5 + 2 * INT64_MAX; "array too small" needs 2
    // * 7 * 6 = 84 floats but gets 83.
    const bad_case cases[] = {
        {"node above the count", selection_of(&node_above, nullptr, 0, 1, 1), 100, QORVEL_RUN_BAD_SELECTION,
         "node 7 (entry 0 of the list) is outside the run (0 to 6)"},
        {"negative node", selection_of(&negative, nullptr, 0, 1, 1), 100, QORVEL_RUN_BAD_SELECTION, "node -1"},
        {"variable above the count", selection_of(nullptr, &variable_above, 0, 1, 1), 100, QORVEL_RUN_BAD_SELECTION,
         "variable 6"},
        {"negative list count", negative_count, 100, QORVEL_RUN_BAD_ARGUMENT, "negative count"},
        {"stride zero", selection_of(nullptr, nullptr, 0, 1, 0), 1000, QORVEL_RUN_BAD_ARGUMENT, "stride is 0"},
        {"negative step count", selection_of(nullptr, nullptr, 0, -1, 1), 1000, QORVEL_RUN_BAD_ARGUMENT, "step count -1"},
        {"step before the first", selection_of(nullptr, nullptr, 1, 3, -1), 1000, QORVEL_RUN_BAD_SELECTION,
         "saved step -1 is before"},
        {"step past the file", selection_of(&good, &good, 5, 3, 4), 1000, QORVEL_RUN_STEP_NOT_IN_FILE,
         "run.zzn: saved step 13 is not whole in the file (it holds 12 whole steps)"},
        {"stride overflowing", selection_of(&good, &good, 5, 3, std::numeric_limits<std::int64_t>::max()), 1000,
         QORVEL_RUN_BAD_SELECTION, "leave any run"},
        {"array too small", selection_of(nullptr, nullptr, 0, 2, 1), 2 * node_count * 6 - 1, QORVEL_RUN_BUFFER_TOO_SMALL,
         "needs 2 x 42 floats"},
    };
    for (const bad_case& c : cases) {
        SCOPED_TRACE(c.what);
        // At least one element, so data() points at storage even for a zero capacity.
        std::vector<float> values(std::max<std::size_t>(c.capacity, 1), -7.0f);
        qorvel_run_error error;
        EXPECT_EQ(qorvel_run_read(run, &c.selection, values.data(), c.capacity, &error), c.status);
        EXPECT_EQ(error.status, c.status);
        EXPECT_NE(std::string(error.message).find(c.message), std::string::npos) << error.message;
        qorvel_run_error last;
        ASSERT_EQ(qorvel_run_last_error(run, &last), QORVEL_RUN_OK);
        EXPECT_STREQ(last.message, error.message);
        // Every case, including the one whose steps 5 and 9 exist, leaves all values untouched.
        for (float v : values) ASSERT_EQ(v, -7.0f);
        // The envelope has no value array to be too small.
        std::vector<float> maxima(node_count * 6, -7.0f);
        EXPECT_EQ(qorvel_run_envelope(run, &c.selection, maxima.data(), nullptr, nullptr, nullptr, nullptr),
                  c.status == QORVEL_RUN_BUFFER_TOO_SMALL ? QORVEL_RUN_OK : c.status);
        if (c.status != QORVEL_RUN_BUFFER_TOO_SMALL) {
            EXPECT_EQ(maxima[0], -7.0f);
        }
    }
    // Only that successful envelope read bytes: 2 steps * 42 words * 4 bytes = 336; every refused
    // selection read none.
    EXPECT_EQ(qorvel_run_bytes_read(run), 2u * 4 * 42);  // the envelope of two whole steps
    const qorvel_run_selection step_past = selection_of(&good, &good, 13, 1, 1);
    qorvel_run_error error;
    float value = 0;
    ASSERT_EQ(qorvel_run_read(run, &step_past, &value, 1, &error), QORVEL_RUN_STEP_NOT_IN_FILE);
    EXPECT_EQ(error.file, QORVEL_RUN_RESULTS_FILE);
    EXPECT_EQ(error.saved_step, 13);
    // For saved step 13 the record is 13 * 42 + 1 = 547.
    EXPECT_EQ(error.record, 13 * 42 + 1);
    EXPECT_EQ(qorvel_run_read(run, nullptr, &value, 1, &error), QORVEL_RUN_BAD_ARGUMENT);
    EXPECT_EQ(qorvel_run_read(nullptr, &step_past, &value, 1, &error), QORVEL_RUN_BAD_ARGUMENT);
}


// Values with ties, NaNs, signed zeros and a series of NaNs only.
float awkward_value(std::int32_t t, std::int32_t j, std::int32_t v) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Node 1 is NaN at every step, so its series has no number at all.
    if (j == 1) return nan;
    // NaN every third step and repeated values 0 to 3 elsewhere, testing ties and NaN skipping
    // together.
    if (j == 2) return (t % 3 == 0) ? nan : static_cast<float>(t % 4);
    // Alternating +0 and -0, which compare equal but differ in bits.
    if (j == 3) return (t % 2 == 0) ? 0.0f : -0.0f;
    // Constant, so maximum and minimum tie on every step.
    if (j == 4) return 5.0f;
    // Other nodes cycle through -5 to 5.
    return static_cast<float>((t * 7 + j * 3 + v) % 11) - 5.0f;
}

TEST(run_envelope, agrees_with_the_scalar_rule) {
    both_layouts runs(awkward_value);
    for (const selection_case& c : selections) {
        SCOPED_TRACE(c.what);
        for (const auto& [run, plain] : {std::pair{runs.classic_run.get(), &runs.classic},
                                         std::pair{runs.combined_run.get(), &runs.combined}}) {
            const qorvel_run_selection s = selection_for(c);
            // Number of series the envelope fills: selected nodes times selected variables, with
            // all variables counting 6 or 3 by layout.
            const std::int64_t series = (c.all_nodes ? node_count : static_cast<std::int64_t>(c.nodes.size())) *
                                        (c.all_variables ? plain->variable_count : static_cast<std::int64_t>(c.variables.size()));
            plain_envelope expected(plain->read(s), s);
            // With zero steps every series gets NaN and step -1 instead of what the plain rule
            // would give.
            if (c.count == 0) {
                // No steps, no value: the plain rule sees no series at all.
                expected.maxima.assign(static_cast<std::size_t>(series), std::numeric_limits<float>::quiet_NaN());
                expected.minima = expected.maxima;
                expected.max_steps.assign(static_cast<std::size_t>(series), -1);
                expected.min_steps = expected.max_steps;
            }
            // One extra slot in each array as a canary; maxima and min_steps are checked.
            std::vector<float> maxima(static_cast<std::size_t>(series) + 1, -7.0f), minima(maxima);
            std::vector<std::int64_t> max_steps(maxima.size(), -7), min_steps(maxima.size(), -7);
            qorvel_run_error error;
            ASSERT_EQ(qorvel_run_envelope(run, &s, maxima.data(), max_steps.data(), minima.data(), min_steps.data(), &error),
                      QORVEL_RUN_OK)
                << error.message;
            EXPECT_EQ(maxima.back(), -7.0f);
            EXPECT_EQ(min_steps.back(), -7);
            maxima.pop_back(), minima.pop_back(), max_steps.pop_back(), min_steps.pop_back();
            EXPECT_EQ(bits_of(maxima), bits_of(expected.maxima));
            EXPECT_EQ(bits_of(minima), bits_of(expected.minima));
            EXPECT_EQ(max_steps, expected.max_steps);
            EXPECT_EQ(min_steps, expected.min_steps);
        }
    }
}

TEST(run_read, a_file_cut_inside_a_step_and_growing) {
    scratch_directory dir;
    run_header h;
    h.node_count = 5;
    h.variable_count = 2;
    const bytes whole = combined_file(h, {"A", "B"}, 10);
    // Two variables put the first step at 76 + 64 = 140 bytes; a step is 5 * 2 * 4 = 40 bytes.
    const std::size_t origin = 76 + 64, block = 5 * 2 * 4;
    // Three whole steps and part of the fourth.
    write_file("growing.bin", bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(origin + 3 * block + 13)));
    std::int32_t status = -1;
    run_ptr run = open_run("growing.bin", &status);
    ASSERT_EQ(status, QORVEL_RUN_OK);
    EXPECT_EQ(info_of(run.get()).step_count, 3);
    EXPECT_EQ(info_of(run.get()).announced_step_count, 21);

    // Ten steps of 5 nodes and 2 variables: 100 floats, enough for every read below.
    std::vector<float> values(10 * 10);
    qorvel_run_selection s = selection_of(nullptr, nullptr, 0, 4, 1);
    qorvel_run_error error;
    // Steps 0 to 3 are asked for and step 3 is only partly there.
    EXPECT_EQ(qorvel_run_read(run.get(), &s, values.data(), values.size(), &error), QORVEL_RUN_STEP_NOT_IN_FILE);
    EXPECT_NE(std::string(error.message).find("saved step 3 is not whole in the file (it holds 3 whole steps); the run may "
                                              "still be being written or was cut short"),
              std::string::npos)
        << error.message;

    // The simulation writes on; a refresh sees the new steps.
    {
        std::ofstream out("growing.bin", std::ios::binary | std::ios::trunc);
        // 140 + 8 * 40 = 460 bytes: eight whole steps, written over the same file.
        out.write(reinterpret_cast<const char*>(whole.data()), static_cast<std::streamsize>(origin + 8 * block));
    }
    std::int64_t steps = -1;
    ASSERT_EQ(qorvel_run_refresh(run.get(), &steps, &error), QORVEL_RUN_OK) << error.message;
    EXPECT_EQ(steps, 8);
    EXPECT_EQ(info_of(run.get()).results_file_bytes, origin + 8 * block);
    // Steps 7 down to 0; the first float is node 0, variable 0 of step 7 and the 80th is the last
    // node and variable of step 0.
    s = selection_of(nullptr, nullptr, 7, 8, -1);
    ASSERT_EQ(qorvel_run_read(run.get(), &s, values.data(), values.size(), &error), QORVEL_RUN_OK) << error.message;
    EXPECT_EQ(values[0], tagged_value(7, 1, 1));
    EXPECT_EQ(values[79], tagged_value(0, 5, 2));

    // Cut back under a running read's feet: the missing step is named.
    fs::resize_file("growing.bin", origin + 5 * block + 4);
    s = selection_of(nullptr, nullptr, 4, 4, 1);
    EXPECT_EQ(qorvel_run_read(run.get(), &s, values.data(), values.size(), &error), QORVEL_RUN_STEP_NOT_IN_FILE);
    EXPECT_EQ(error.saved_step, 5);
    // Steps before the missing one are still delivered: step 4 was written before step 5 failed.
    EXPECT_EQ(values[0], tagged_value(4, 1, 1));
    const std::vector<std::int32_t> one{1};
    s = selection_of(&one, &one, 3, 4, 1);
    EXPECT_EQ(qorvel_run_read(run.get(), &s, values.data(), values.size(), &error), QORVEL_RUN_STEP_NOT_IN_FILE);
    EXPECT_EQ(error.saved_step, 5);
    // (140 + 200) / 4 + 3 + 1 = 89 for node 1, variable 1 of step 5.
    EXPECT_EQ(error.record, static_cast<std::int64_t>((origin + 5 * block) / 4 + 3 + 1));
    ASSERT_EQ(qorvel_run_refresh(run.get(), &steps, nullptr), QORVEL_RUN_OK);
    // After the cut a refresh counts only the 5 whole steps.
    EXPECT_EQ(steps, 5);
}

}  // namespace
