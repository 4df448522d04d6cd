// The results extraction through its exported entry point, as a host calls
// it: which records each way of reading takes, where the values land, what
// a failure leaves behind and what the error log says.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "qorvel_results.h"
#include "expected_log.h"
#include "run_files.h"
#include "scratch_directory.h"

namespace {

using namespace qorvel::testing;

// Outputs start at these values, so any element still holding one after a call was not written by
// it; -999.5 is exactly representable, so equality checks on it are exact.
constexpr float canary = -999.5f;
constexpr std::int32_t int_canary = -7;

// One call's arguments and outputs. Every output starts as a canary, so a
// test can tell what the call wrote.
struct zzn_call {
    // The bare file name; run converts it with name_argument before the call.
    std::string name;
    std::int32_t selected_node = 0;
    // The defaults describe a classic file of three nodes and two variables, read whole-step at
    // step 0 into one slot.
    std::int32_t node_count = 3;
    std::int32_t combined = 0;
    std::int32_t variable_count = 2;
    std::int32_t window_span = 0;
    std::int32_t step_stride = 1;
    std::int32_t window[2] = {0, 0};
    std::int32_t slots = 1;  // room in the value array

    std::vector<float> values{}, maxima{}, minima{};
    std::vector<std::int32_t> max_slot{}, min_slot{};
    std::int32_t status = int_canary;

    // Must run after the counts and slots are set and before run. Negative counts count as zero,
    // so NN = -1 gives empty arrays instead of a wrapped size_t. For NN = 3, NV = 2 and three
    // slots the value array gets 18 canaries and each extremes array 7.
    void prepare() {
        const std::size_t series = static_cast<std::size_t>(std::max(node_count, 0)) *
                                   static_cast<std::size_t>(std::max(variable_count, 0));
        values.assign(series * static_cast<std::size_t>(slots), canary);
        maxima.assign(series + 1, canary);  // one spare element: nothing past NN x NV is written
        minima.assign(series + 1, canary);
        max_slot.assign(series + 1, int_canary);
        min_slot.assign(series + 1, int_canary);
    }
    // Every argument goes by address, the window as its two-element array; the routine writes
    // status straight into this object.
    void run() {
        const std::string argument = name_argument(name);
        PROCESS_ZZN(argument.data(), &selected_node, &node_count, &combined, &variable_count, &window_span,
                    &step_stride, values.data(), maxima.data(), minima.data(), max_slot.data(), min_slot.data(),
                    &status, window);
    }
    // Slot-major, then variable, then node: ((s - 1) NV + (v - 1)) NN + (j - 1). With NN = 3 and
    // NV = 2, element (3, 2) of slot 2 is (1 x 2 + 1) x 3 + 2 = 11, the last of 12.
    std::size_t at(std::int32_t j, std::int32_t v, std::int32_t s) const {
        return (static_cast<std::size_t>(s - 1) * static_cast<std::size_t>(variable_count) +
                static_cast<std::size_t>(v - 1)) * static_cast<std::size_t>(node_count) +
               static_cast<std::size_t>(j - 1);
    }
    // Goes through at, so slots, nodes and variables all count from 1.
    float value(std::int32_t j, std::int32_t v, std::int32_t s) const { return values[at(j, v, s)]; }
    // An extremes array holds one element per series in the same order as slot 1 of the value
    // array, so the slot-1 index doubles as the series index.
    std::size_t series(std::int32_t j, std::int32_t v) const { return at(j, v, 1); }
    // Includes the spare element, so it also catches writes past NN x NV.
    bool extremes_untouched() const {
        for (std::size_t i = 0; i < minima.size(); ++i)
            if (minima[i] != canary || maxima[i] != canary || min_slot[i] != int_canary || max_slot[i] != int_canary)
                return false;
        return true;
    }
};

// The four results as a plain scan of the value array computes them.
void expect_extremes_of_values(const zzn_call& c) {
    // Reference scan over slots 1 to span + 1, including slots still holding the canary. Strict
    // comparisons keep the earliest slot on ties and skip NaN, because every comparison with NaN
    // is false.
    for (std::int32_t v = 1; v <= c.variable_count; ++v)
        for (std::int32_t j = 1; j <= c.node_count; ++j) {
            // A series whose slots are all skipped keeps these infinities and slot 1.
            float lo = std::numeric_limits<float>::infinity(), hi = -lo;
            std::int32_t lo_slot = 1, hi_slot = 1;
            for (std::int32_t s = 1; s <= c.window_span + 1; ++s) {
                const float x = c.value(j, v, s);
                if (x < lo) lo = x, lo_slot = s;
                if (x > hi) hi = x, hi_slot = s;
            }
            const std::size_t e = c.series(j, v);
            EXPECT_EQ(c.minima[e], lo) << "series " << j << ", " << v;
            EXPECT_EQ(c.maxima[e], hi) << "series " << j << ", " << v;
            EXPECT_EQ(c.min_slot[e], lo_slot) << "series " << j << ", " << v;
            EXPECT_EQ(c.max_slot[e], hi_slot) << "series " << j << ", " << v;
        }
    // The spare element past NN x NV must still hold its canary.
    EXPECT_EQ(c.minima.back(), canary) << "written past NN x NV";
    EXPECT_EQ(c.max_slot.back(), int_canary) << "written past NN x NV";
}

// Only the two counts differ from run_header's defaults.
run_header combined_header(std::int32_t node_count, std::int32_t variable_count) {
    run_header h;
    h.node_count = node_count;
    h.variable_count = variable_count;
    return h;
}

// One name per variable, "Variable 1" upward, to give combined_file its name words.
std::vector<std::string> names_for(std::int32_t variable_count) {
    std::vector<std::string> names;
    for (std::int32_t v = 1; v <= variable_count; ++v) names.push_back("Variable " + std::to_string(v));
    return names;
}

// --- the three ways of reading -------------------------------------------

TEST(results_extraction, classic_whole_step_reads_record_t_plus_1) {
    scratch_directory dir;
    write_file("run.zzn", classic_zzn(3, 2, 6));
    zzn_call c{.name = "run.zzn", .window_span = 1, .window = {1, 2}, .slots = 3};
    c.prepare();
    c.run();
    ASSERT_EQ(c.status, 0);
    for (std::int32_t s = 1; s <= 2; ++s)
        for (std::int32_t j = 1; j <= 3; ++j)
            for (std::int32_t v = 1; v <= 2; ++v) EXPECT_EQ(c.value(j, v, s), tagged_value(s, j, v));
    for (std::int32_t j = 1; j <= 3; ++j)
        for (std::int32_t v = 1; v <= 2; ++v) {
            EXPECT_EQ(c.value(j, v, 3), canary) << "slot 3 was not read";
            EXPECT_EQ(c.minima[c.series(j, v)], tagged_value(1, j, v));
            EXPECT_EQ(c.min_slot[c.series(j, v)], 1);
            EXPECT_EQ(c.maxima[c.series(j, v)], tagged_value(2, j, v));
            EXPECT_EQ(c.max_slot[c.series(j, v)], 2);
        }
    EXPECT_EQ(c.minima.back(), canary);
    EXPECT_EQ(c.max_slot.back(), int_canary);
    EXPECT_FALSE(dir.log_exists());
}

// With node 2 selected, only that node's entries in each slot and its own series extremes may be
// written; other nodes' values and extremes keep their canaries.
TEST(results_extraction, classic_node_read_touches_only_the_selected_node) {
    scratch_directory dir;
    write_file("run.zzn", classic_zzn(3, 6, 2));
    zzn_call c{.name = "run.zzn", .selected_node = 2, .variable_count = 6, .window_span = 1, .window = {0, 1},
               .slots = 2};
    c.prepare();
    c.run();
    ASSERT_EQ(c.status, 0);
    for (std::int32_t s = 1; s <= 2; ++s)
        for (std::int32_t j = 1; j <= 3; ++j)
            for (std::int32_t v = 1; v <= 6; ++v)
                EXPECT_EQ(c.value(j, v, s), j == 2 ? tagged_value(s - 1, 2, v) : canary);
    // The other nodes' series are the host's own values.
    EXPECT_EQ(c.minima[c.series(1, 4)], canary);
    EXPECT_EQ(c.maxima[c.series(3, 6)], canary);
    // Node 2's own series gets the larger of its two steps, step 1.
    EXPECT_EQ(c.maxima[c.series(2, 6)], tagged_value(1, 2, 6));
}

// With one-word records the classic layout is read as six-word node blocks
// whatever NV says: word 6 x (t x NN + j - 1) + 1.
TEST(results_extraction, classic_word_read_takes_the_first_word_of_six) {
    scratch_directory dir;
    write_file("run.zzn", classic_zzn(3, 6, 2));
    zzn_call one{.name = "run.zzn", .selected_node = 2, .variable_count = 1, .window = {0, 1}, .slots = 2};
    one.prepare();
    one.run();
    ASSERT_EQ(one.status, 0);
    EXPECT_EQ(one.value(2, 1, 1), tagged_value(0, 2, 1));  // word 7, byte 24
    EXPECT_EQ(one.value(2, 1, 2), tagged_value(1, 2, 1));  // word 25
    EXPECT_EQ(one.value(1, 1, 1), canary);
    EXPECT_EQ(one.value(3, 1, 2), canary);

    // One node of six variables over three steps puts the words read at 1, 7 and 13; their values
    // rise with t, so the maximum lands in slot 3.
    write_file("one.zzn", classic_zzn(1, 6, 3));
    zzn_call all{.name = "one.zzn", .node_count = 1, .variable_count = 1, .window_span = 2, .window = {0, 2},
                 .slots = 3};
    all.prepare();
    all.run();
    ASSERT_EQ(all.status, 0);
    for (std::int32_t s = 1; s <= 3; ++s) EXPECT_EQ(all.value(1, 1, s), tagged_value(s - 1, 1, 1));
    EXPECT_EQ(all.max_slot[0], 3);
}

TEST(results_extraction, combined_word_read_follows_header_and_names) {
    scratch_directory dir;
    // Words follow 8 NV + 19 + (t NN + j - 1) NV + v; with NV = 2 the results start after word 35,
    // so (1, 1) at t = 0 is word 36 and (3, 2) is word 41.
    bytes file = combined_file(combined_header(3, 2), names_for(2), 2);
    put_real32(file, 4 * 40, 41.0f);  // word 41: t = 0, node 3, variable 2
    write_file("run.dat", file);
    // Both -1 here and 1 below select the combined layout.
    zzn_call c{.name = "run.dat", .combined = -1, .window = {0, 0}};
    c.prepare();
    c.run();
    ASSERT_EQ(c.status, 0);
    EXPECT_EQ(c.value(1, 1, 1), tagged_value(0, 1, 1));  // word 36
    EXPECT_EQ(c.value(2, 2, 1), tagged_value(0, 2, 2));
    EXPECT_EQ(c.value(3, 2, 1), 41.0f);

    // Reading node 3 at step 1 fills only that node's two variables.
    zzn_call node{.name = "run.dat", .selected_node = 3, .combined = 1, .window = {1, 1}};
    node.prepare();
    node.run();
    ASSERT_EQ(node.status, 0);
    EXPECT_EQ(node.value(3, 1, 1), tagged_value(1, 3, 1));
    EXPECT_EQ(node.value(3, 2, 1), tagged_value(1, 3, 2));
    EXPECT_EQ(node.value(1, 1, 1), canary);
}

// The flag counts only by bit 0 of its first byte: 2 is clear.
TEST(results_extraction, combined_flag_two_means_classic) {
    scratch_directory dir;
    write_file("run.zzn", classic_zzn(3, 2, 1));
    // A classic file gives its classic values only if this flag selects the classic layout.
    zzn_call c{.name = "run.zzn", .combined = 2};
    c.prepare();
    c.run();
    ASSERT_EQ(c.status, 0);
    EXPECT_EQ(c.value(3, 2, 1), tagged_value(0, 3, 2));
}

// --- the window as a counted loop ------------------------------------------

TEST(results_extraction, strides_of_both_signs_and_empty_windows) {
    scratch_directory dir;
    write_file("run.zzn", classic_zzn(2, 2, 12));
    write_file("run.dat", combined_file(combined_header(2, 2), names_for(2), 12));
    const struct {
        const char* proves;
        std::int32_t w1, w2, stride;
        std::vector<std::int32_t> steps;  // saved step in slot 1, 2, ...
    } cases[] = {
        {"stride 3 stops before passing w2", 0, 10, 3, {0, 3, 6, 9}},
        {"stride -2 walks backwards", 4, 0, -2, {4, 2, 0}},
        {"w1 = w2 reads one step", 7, 7, 1, {7}},
        {"w2 below w1 with a positive stride reads nothing", 5, 2, 1, {}},
        {"w2 above w1 with a negative stride reads nothing", 2, 5, -1, {}},
        {"stride 0 reads nothing", 0, 11, 0, {}},
        {"stride larger than the window reads the first step", 3, 5, 10, {3}},
    };
    // Every case runs against both layouts, each with two nodes, two variables and twelve steps.
    for (std::int32_t combined : {0, 1}) {
        for (const auto& k : cases) {
            SCOPED_TRACE(std::string(k.proves) + (combined ? " (combined)" : " (classic)"));
            zzn_call c{.name = combined ? "run.dat" : "run.zzn", .node_count = 2, .combined = combined,
                       .window_span = 3, .step_stride = k.stride, .window = {k.w1, k.w2}, .slots = 5};
            c.prepare();
            c.run();
            ASSERT_EQ(c.status, 0);
            for (std::int32_t s = 1; s <= 5; ++s) {
                // Slots beyond the listed steps must stay canary.
                const bool read = s <= static_cast<std::int32_t>(k.steps.size());
                EXPECT_EQ(c.value(2, 2, s), read ? tagged_value(k.steps[s - 1], 2, 2) : canary) << "slot " << s;
            }
            // The extremes run over slots 1 to 4 whatever was read.
            expect_extremes_of_values(c);
        }
    }
}

// The extremes follow window_span, not the steps read: here four steps are
// read and only the first two slots count.
TEST(results_extraction, extremes_cover_the_span_not_the_steps_read) {
    scratch_directory dir;
    write_file("run.zzn", classic_zzn(2, 2, 4));
    // Window 0 to 3 reads four steps into slots 1 to 4, but span 1 limits the extremes to slots 1
    // and 2.
    zzn_call c{.name = "run.zzn", .node_count = 2, .window_span = 1, .window = {0, 3}, .slots = 4};
    c.prepare();
    c.run();
    ASSERT_EQ(c.status, 0);
    EXPECT_EQ(c.value(2, 2, 4), tagged_value(3, 2, 2));
    EXPECT_EQ(c.maxima[c.series(2, 2)], tagged_value(1, 2, 2));
    EXPECT_EQ(c.max_slot[c.series(2, 2)], 2);
    expect_extremes_of_values(c);
}

TEST(results_extraction, a_node_above_node_count_reads_nothing) {
    scratch_directory dir;
    write_file("empty.zzn", bytes{});  // any read would fail
    // Node 4 exceeds NN = 3; the empty file would fail any read, so status 0 and no log show that
    // none was tried.
    zzn_call c{.name = "empty.zzn", .selected_node = 4, .window = {0, 100}, .slots = 1};
    c.prepare();
    c.run();
    EXPECT_EQ(c.status, 0);
    EXPECT_EQ(c.value(3, 2, 1), canary);
    EXPECT_EQ(c.minima[0], canary);  // the host's value
    // The extremes pass still runs over the untouched canary slot and records slot 1.
    EXPECT_EQ(c.min_slot[0], 1);
    EXPECT_FALSE(dir.log_exists());
}

// --- failures ------------------------------------------------------------

TEST(results_extraction, failing_reads_keep_what_came_before) {
    scratch_directory dir;
    write_file("two.zzn", classic_zzn(3, 6, 2));
    bytes cut = combined_file(combined_header(3, 2), names_for(2), 2);
    cut.resize(cut.size() - 8);  // step 1 lacks node 3
    write_file("cut.dat", cut);

    // Records: whole step t + 1 gives 3 for step 2; node read t x NN + j gives 2 x 3 + 3 = 9;
    // classic word read 6 x (t x NN + j - 1) + 1 gives 37; the cut combined file fails at word 46
    // (t = 1, node 3, variable 1); window 5 to 6 fails at record 6.
    const struct {
        const char* proves;
        zzn_call call;
        long long record;
        std::int32_t full_slots;          // slots read whole
        std::vector<std::int32_t> partial; // nodes of the next slot read before the failure
    } cases[] = {
        {"whole-step read: record t + 1",
         {.name = "two.zzn", .node_count = 3, .variable_count = 6, .window_span = 3, .window = {0, 3}, .slots = 4},
         3, 2, {}},
        {"node read: record t x NN + j",
         {.name = "two.zzn", .selected_node = 3, .variable_count = 6, .window_span = 3, .window = {0, 5}, .slots = 6},
         2 * 3 + 3, 2, {}},
        {"classic word read: the word's record",
         {.name = "two.zzn", .selected_node = 1, .variable_count = 1, .window = {0, 9}, .slots = 10},
         6 * (2 * 3) + 1, 2, {}},
        {"combined word read: the word's record, earlier words kept",
         {.name = "cut.dat", .combined = 1, .window_span = 1, .window = {0, 1}, .slots = 2},
         35 + (1 * 3 + 2) * 2 + 1, 1, {1, 2}},
        {"a window beyond the end fails at its first step",
         {.name = "two.zzn", .variable_count = 6, .window_span = 1, .window = {5, 6}, .slots = 2},
         6, 0, {}},
    };
    // Taken by value so that prepare and run can change the case's own call.
    for (auto k : cases) {
        SCOPED_TRACE(k.proves);
        dir.remove_log();
        zzn_call& c = k.call;
        c.prepare();
        c.run();
        EXPECT_EQ(c.status, QORVEL_STATUS_READ_PAST_END);
        EXPECT_EQ(dir.log_lines(), expected_log(c.name, c.status, k.record));
        EXPECT_TRUE(c.extremes_untouched());
        // Whole slots are checked at variable 1 of each node the read covers: the selected node
        // alone, or 1 to NN.
        const std::int32_t first = c.selected_node >= 1 ? c.selected_node : 1;
        const std::int32_t last = c.selected_node >= 1 ? c.selected_node : c.node_count;
        for (std::int32_t s = 1; s <= k.full_slots; ++s)
            for (std::int32_t j = first; j <= last; ++j)
                EXPECT_NE(c.value(j, 1, s), canary) << "slot " << s << " node " << j;
        // The slot after the whole ones holds step full_slots, since every window here starts at
        // 0; listed nodes must have it, all others the canary.
        for (std::int32_t j = 1; j <= c.node_count; ++j) {
            const bool kept = std::find(k.partial.begin(), k.partial.end(), j) != k.partial.end();
            for (std::int32_t v = 1; v <= c.variable_count; ++v)
                EXPECT_EQ(c.value(j, v, k.full_slots + 1), kept ? tagged_value(k.full_slots, j, v) : canary)
                    << "node " << j << " variable " << v;
        }
    }
}

// Adjacent steps (stride 1 or -1) arrive several to a read; a file that ends
// inside such a read fails as reading the steps one at a time in window
// order would: at the first record not whole, with exactly the slots, nodes
// and variables before it stored. Going down, the missing records come first.
TEST(results_extraction, adjacent_steps_cut_short) {
    scratch_directory dir;
    // 100,000 nodes x 2 variables: two steps per read.
    const std::int32_t big = 100000;
    const bytes big_classic = classic_zzn(big, 2, 3);
    write_file("big.zzn", big_classic);
    bytes big_combined = combined_file(combined_header(big, 2), names_for(2), 3);
    big_combined.resize(big_combined.size() - 4 * 3);  // step 2 lacks (99999, 2), (100000, 1), (100000, 2)
    write_file("big.dat", big_combined);
    bytes small_combined = combined_file(combined_header(3, 2), names_for(2), 3);
    small_combined.resize(small_combined.size() - 4 * 2);  // step 2 lacks node 3
    write_file("small.dat", small_combined);
    write_file("small.zzn", classic_zzn(3, 2, 5));

    // The small classic file has steps 0 to 4, so step 5 is record 6, and going down from 7 fails
    // at once at record 8. The cut small.dat lacks node 3 of step 2, word 35 + (2 x 3 + 2) x 2 + 1
    // = 52, after four words of that step. Going down from step 2 over big.zzn, step -1 is record
    // 0.
    const struct {
        const char* proves;
        zzn_call call;
        long long record;
        std::vector<std::int32_t> whole_steps;  // saved steps of slots 1, 2, ... stored whole
        std::int32_t partial_step;              // then this step's words before the failure (-1: none)
        std::int32_t partial_words;
    } cases[] = {
        {"stride 1, whole steps: the first step block missing",
         {.name = "small.zzn", .window_span = 7, .window = {0, 7}, .slots = 8}, 6, {0, 1, 2, 3, 4}, -1, 0},
        {"stride -1, whole steps: the first step of the window is the one missing",
         {.name = "small.zzn", .window_span = 7, .step_stride = -1, .window = {7, 0}, .slots = 8}, 8, {}, -1, 0},
        {"stride 1, combined: the words before the missing one kept",
         {.name = "small.dat", .combined = 1, .window_span = 3, .window = {0, 3}, .slots = 4},
         35 + (2 * 3 + 2) * 2 + 1, {0, 1}, 2, 4},
        {"stride -1, combined: only the first step's words before the gap, none of the steps read after it",
         {.name = "small.dat", .combined = 1, .window_span = 2, .step_stride = -1, .window = {2, 0}, .slots = 3},
         35 + (2 * 3 + 2) * 2 + 1, {}, 2, 4},
        {"stride 1, combined: the second read of two steps cut inside its first step",
         {.name = "big.dat", .node_count = big, .combined = 1, .window_span = 3, .window = {0, 3}, .slots = 4},
         35 + (2LL * big + big - 2) * 2 + 2, {0, 1}, 2, 2 * big - 3},
        {"stride -1, whole steps: two steps per read, then the records below 1 one at a time",
         {.name = "big.zzn", .node_count = big, .window_span = 4, .step_stride = -1, .window = {2, -2}, .slots = 5},
         0, {2, 1, 0}, -1, 0},
    };
    for (auto k : cases) {
        SCOPED_TRACE(k.proves);
        dir.remove_log();
        zzn_call& c = k.call;
        c.prepare();
        c.run();
        // Only a nonzero status is required, since the last case asks for record 0 rather than
        // reading past the end.
        EXPECT_NE(c.status, 0);
        EXPECT_EQ(dir.log_lines(), expected_log(c.name, c.status, k.record));
        EXPECT_TRUE(c.extremes_untouched());
        std::int32_t s = 1;
        // s ends as the first slot after the whole steps, which the partial check uses next.
        for (const std::int32_t t : k.whole_steps) {
            // Whole slots are sampled at the first and last node for both variables.
            for (const std::int32_t j : {1, c.node_count})
                for (const std::int32_t v : {1, 2}) EXPECT_EQ(c.value(j, v, s), tagged_value(t, j, v)) << "slot " << s;
            ++s;
        }
        // Words of the partial slot are counted in file order, node by node, then variable by
        // variable; words before partial_words must hold the partial step, every later word the
        // canary.
        std::int32_t word = 0;
        for (std::int32_t j = 1; j <= c.node_count; ++j)
            for (std::int32_t v = 1; v <= 2; ++v, ++word)
                if (k.partial_step >= 0 && word < k.partial_words) {
                    // Only nodes near both ends are compared, which is enough to cover the cut in
                    // every case.
                    if (j <= 2 || j >= c.node_count - 2) {
                        ASSERT_EQ(c.value(j, v, s), tagged_value(k.partial_step, j, v));
                    }
                } else {
                    // ASSERT stops at the first mismatch, keeping a failure over 200,000 words to
                    // one message.
                    ASSERT_EQ(c.value(j, v, s), canary) << "slot " << s << " node " << j << " variable " << v;
                }
        // Every slot after the partial one must be untouched.
        for (std::size_t i = c.at(1, 1, s + 1); i < c.values.size(); ++i) ASSERT_EQ(c.values[i], canary) << i;
    }
}

// A step block larger than the file layer's buffer arrives in one read; a
// short read still keeps exactly the words before the missing one.
TEST(results_extraction, large_combined_step_cut_short) {
    scratch_directory dir;
    const std::int32_t nodes = 20000;
    bytes file = combined_file(combined_header(nodes, 2), names_for(2), 1);
    file.resize(file.size() - 4 * 3);  // the last three words: (19999, 2), (20000, 1), (20000, 2)
    write_file("big.dat", file);
    zzn_call c{.name = "big.dat", .node_count = nodes, .combined = 1, .window = {0, 0}};
    c.prepare();
    c.run();
    EXPECT_EQ(c.status, QORVEL_STATUS_READ_PAST_END);
    // The log names word 35 + 2 x 20000 - 3 + 1 = 40033, the word of (19999, 2), the first one cut
    // off.
    EXPECT_EQ(dir.log_lines(), expected_log("big.dat", c.status, 35 + 2LL * nodes - 3 + 1));
    EXPECT_EQ(c.value(19998, 2, 1), tagged_value(0, 19998, 2));
    EXPECT_EQ(c.value(19999, 1, 1), tagged_value(0, 19999, 1));
    // From (19999, 2) on the canaries stay, while (19999, 1) just before the gap is kept.
    EXPECT_EQ(c.value(19999, 2, 1), canary);
    EXPECT_EQ(c.value(20000, 1, 1), canary);
    EXPECT_TRUE(c.extremes_untouched());
}

// Records longer than the read scratch (2 MiB) are moved in pieces; a record
// cut short in a later piece still fails as that record.
TEST(results_extraction, records_longer_than_the_scratch) {
    // 540,000 and 600,000 words are 2,160,000 and 2,400,000 bytes, each above the 2,097,152 bytes
    // of 2 MiB.
    const struct {
        const char* why;
        std::int32_t selected_node, node_count, variable_count;
    } cases[] = {
        {"whole-step read of 540,000 words", 0, 90000, 6},
        {"node read of 600,000 words", 1, 1, 600000},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.why);
        scratch_directory dir;
        const bytes full = classic_zzn(k.node_count, k.variable_count, 2);
        // The second step's record lacks its last word.
        write_file("long.zzn", bytes(full.begin(), full.end() - 4));
        zzn_call c{.name = "long.zzn", .selected_node = k.selected_node, .node_count = k.node_count,
                   .variable_count = k.variable_count, .window_span = 1, .window = {0, 1}, .slots = 2};
        c.prepare();
        c.run();
        EXPECT_EQ(c.status, QORVEL_STATUS_READ_PAST_END);
        EXPECT_EQ(dir.log_lines(), expected_log("long.zzn", c.status, 2));
        // Slot 1 is checked at the first and last node and at the first, middle and last variable.
        for (const std::int32_t j : {1, k.node_count})
            for (const std::int32_t v : {1, k.variable_count / 2, k.variable_count})
                EXPECT_EQ(c.value(j, v, 1), tagged_value(0, j, v)) << j << ", " << v;
        EXPECT_TRUE(c.extremes_untouched());

        // The same call object is reused on the full file; prepare refills every canary, so the
        // second run's outputs can be told apart from the first's.
        write_file("long.zzn", full);
        c.prepare();
        c.run();
        EXPECT_EQ(c.status, 0);
        EXPECT_EQ(c.value(k.node_count, k.variable_count, 2), tagged_value(1, k.node_count, k.variable_count));
        // Both slots end with the final series element, read from step 1 and from step 0.
        EXPECT_EQ(c.value(k.node_count, k.variable_count, 2 - 1), tagged_value(0, k.node_count, k.variable_count));
    }
}

// Before the results of a combined file lie its name and header words;
// a record number below 1 fails, and the log shows it as it is.
TEST(results_extraction, combined_window_before_the_results) {
    scratch_directory dir;
    bytes file = combined_file(combined_header(3, 2), names_for(2), 1);
    write_file("run.dat", file);
    // Window -1 is t = -1: (1, 1) lands on word 35 + (-1 x 3 + 0) x 2 + 1 = 30, among the name and
    // header words.
    zzn_call names{.name = "run.dat", .combined = 1, .window = {-1, -1}};
    names.prepare();
    names.run();
    ASSERT_EQ(names.status, 0);
    // Bytes are compared rather than floats, since a header or name word read as a float might not
    // compare equal to itself.
    float word30;
    std::memcpy(&word30, file.data() + 4 * 29, 4);
    EXPECT_EQ(std::memcmp(&names.values[0], &word30, 4), 0);  // (1, 1) from word 30

    // t = -10 gives word 35 + (-30) x 2 + 1 = -24, below one, and the log shows that number
    // unchanged.
    zzn_call below{.name = "run.dat", .combined = 1, .window = {-10, -10}};
    below.prepare();
    below.run();
    EXPECT_EQ(below.status, QORVEL_STATUS_READ_RECORD_BELOW_ONE);
    EXPECT_EQ(dir.log_lines(), expected_log("run.dat", below.status, 35 + (-30) * 2 + 1));
    EXPECT_EQ(below.value(1, 1, 1), canary);
}

// Record numbers are not 32-bit: t x NN + j = 2^32 + 1 is refused as out of
// range and logged as it is, not wrapped to record 1.
TEST(results_extraction, record_numbers_do_not_wrap) {
    scratch_directory dir;
    write_file("run.zzn", classic_zzn(4, 2, 1));
    // 2^20 nodes at step 4096 with node 1 give 4096 x 2^20 + 1 = 2^32 + 1, far beyond this
    // one-step file.
    zzn_call c{.name = "run.zzn", .selected_node = 1, .node_count = 1 << 20, .window = {4096, 4096}};
    c.prepare();
    c.run();
    EXPECT_EQ(c.status, QORVEL_STATUS_READ_OUT_OF_RANGE);
    EXPECT_EQ(dir.log_lines(), expected_log("run.zzn", c.status, 4294967297LL));
    EXPECT_EQ(c.value(1, 1, 1), canary);
    EXPECT_TRUE(c.extremes_untouched());
}

// Each open failure may set only status and must log record 0, leaving every value and extremes
// element at its canary.
TEST(results_extraction, failed_opens_write_nothing_but_status) {
    scratch_directory dir;
    write_file("run.zzn", classic_zzn(3, 2, 1));
    const struct {
        const char* proves;
        zzn_call call;
        std::int32_t status;
    } cases[] = {
        {"missing file", {.name = "missing.zzn"}, QORVEL_STATUS_OPEN_NOT_FOUND},
        {"classic, all nodes, NN of 0", {.name = "run.zzn", .node_count = 0}, QORVEL_STATUS_OPEN_BAD_RECORD_LENGTH},
        {"classic, one node, NV of -1", {.name = "run.zzn", .selected_node = 1, .variable_count = -1},
         QORVEL_STATUS_OPEN_BAD_RECORD_LENGTH},
        {"classic, record length beyond 32 bits", {.name = "run.zzn", .node_count = 65536, .variable_count = 65536},
         QORVEL_STATUS_OPEN_BAD_RECORD_LENGTH},
    };
    for (auto k : cases) {
        SCOPED_TRACE(k.proves);
        zzn_call& c = k.call;
        // The array sizes stay small for the huge counts: nothing is written.
        const std::int32_t nn = c.node_count, nv = c.variable_count;
        // prepare sizes the arrays for 3 x 2 series; the case's own counts are put back only for
        // the call.
        c.node_count = 3;
        c.variable_count = 2;
        c.prepare();
        c.node_count = nn;
        c.variable_count = nv;
        c.run();
        EXPECT_EQ(c.status, k.status);
        EXPECT_EQ(dir.log_lines(), expected_log(c.name, k.status, 0));
        for (float x : c.values) EXPECT_EQ(x, canary);
        EXPECT_TRUE(c.extremes_untouched());
    }
}

// With no node or no variable in a combined file there is nothing to read
// and no series: status 0, nothing written.
TEST(results_extraction, combined_without_series_writes_nothing) {
    scratch_directory dir;
    write_file("run.dat", combined_file(combined_header(3, 2), names_for(2), 1));
    // Counts change after prepare, so the arrays stay sized for 3 x 2 and any write would show; NN
    // = -1 counts as no node.
    for (auto [nn, nv] : {std::pair{0, 2}, std::pair{3, 0}, std::pair{-1, 2}}) {
        zzn_call c{.name = "run.dat", .node_count = 3, .combined = 1, .window = {0, 5}};
        c.prepare();
        c.node_count = nn;
        c.variable_count = nv;
        c.run();
        EXPECT_EQ(c.status, 0);
        for (float x : c.values) EXPECT_EQ(x, canary);
        EXPECT_TRUE(c.extremes_untouched());
    }
}

// A host may pass the hidden length of file_name after the last argument.
TEST(results_extraction, trailing_name_length_is_ignored) {
    scratch_directory dir;
    write_file("run.zzn", classic_zzn(3, 2, 2));
    using with_length = void(QORVEL_CALL*)(const char*, const std::int32_t*, const std::int32_t*,
                                           const qorvel_flag32*, const std::int32_t*, const std::int32_t*,
                                           const std::int32_t*, float*, float*, float*, std::int32_t*,
                                           std::int32_t*, std::int32_t*, const std::int32_t*, std::size_t);
    // The routine is called through a pointer type with one more size_t argument, 255 here, and
    // must still succeed and return the file's values.
    const auto routine = reinterpret_cast<with_length>(reinterpret_cast<void (*)()>(&PROCESS_ZZN));
    zzn_call c{.name = "run.zzn", .window_span = 1, .window = {0, 1}, .slots = 2};
    c.prepare();
    const std::string argument = name_argument(c.name);
    routine(argument.data(), &c.selected_node, &c.node_count, &c.combined, &c.variable_count, &c.window_span,
            &c.step_stride, c.values.data(), c.maxima.data(), c.minima.data(), c.max_slot.data(), c.min_slot.data(),
            &c.status, c.window, 255);
    EXPECT_EQ(c.status, 0);
    EXPECT_EQ(c.value(3, 2, 2), tagged_value(1, 3, 2));
}

// --- extremes --------------------------------------------------------------

constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float nan_value = std::numeric_limits<float>::quiet_NaN();
// The largest finite float: an empty series reports it as its minimum and its negation as its
// maximum, unlike an all-NaN series, which reports the infinities.
constexpr float largest = 3.4028235e38f;

// Results are compared by bit pattern, so +0 and -0 count as different.
std::uint32_t bits(float x) {
    std::uint32_t b;
    std::memcpy(&b, &x, 4);
    return b;
}

// The series live in the host's array; a node above NN reads nothing, so
// the extremes see exactly what the test put there.
TEST(extremes, series_cases) {
    scratch_directory dir;
    write_file("empty.zzn", bytes{});
    const struct {
        const char* proves;
        std::vector<float> series;
        std::int32_t span;
        float minimum, maximum;
        std::int32_t min_slot, max_slot;
    } cases[] = {
        {"NaN is skipped, earliest slot on ties", {4, nan_value, 2, 2, 7}, 4, 2, 7, 3, 5},
        {"tie on the minimum keeps the first", {3, 1, 1}, 2, 1, 3, 2, 1},
        {"tie on the maximum keeps the first", {2, 5, 5}, 2, 2, 5, 1, 2},
        {"+inf is a maximum", {inf, 5}, 1, 5, inf, 2, 1},
        {"NaN then +inf", {nan_value, inf}, 1, inf, inf, 1, 2},
        {"-inf twice", {-inf, -inf}, 1, -inf, -inf, 1, 1},
        {"+0 then -0: the first zero stays", {0.0f, -0.0f}, 1, 0.0f, 0.0f, 1, 1},
        {"-0 then +0: the first zero stays", {-0.0f, 0.0f}, 1, -0.0f, -0.0f, 1, 1},
        {"NaN only: the infinities, not the largest floats", {nan_value, nan_value}, 1, inf, -inf, 1, 1},
        {"one slot holding NaN", {nan_value}, 0, inf, -inf, 1, 1},
        {"one slot", {-3.5f}, 0, -3.5f, -3.5f, 1, 1},
        {"empty series", {9.0f}, -1, largest, -largest, 1, 1},
        {"span far below zero is empty too", {9.0f}, -100, largest, -largest, 1, 1},
        {"slots beyond the span are not looked at", {5, 6, -100}, 1, 5, 6, 1, 2},
        {"largest floats are ordinary values", {largest, -largest}, 1, -largest, largest, 2, 1},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.proves);
        // Node 2 above NN = 1 means nothing is read; the slots equal the series length, and span
        // decides how many of them the extremes look at.
        zzn_call c{.name = "empty.zzn", .selected_node = 2, .node_count = 1, .variable_count = 1,
                   .window_span = k.span, .window = {0, 10}, .slots = static_cast<std::int32_t>(k.series.size())};
        c.prepare();
        // The case's series replaces the canary-filled value array after prepare, leaving the
        // extremes arrays and their spare element as canaries.
        c.values = k.series;
        c.run();
        ASSERT_EQ(c.status, 0);
        EXPECT_EQ(bits(c.minima[0]), bits(k.minimum));
        EXPECT_EQ(bits(c.maxima[0]), bits(k.maximum));
        EXPECT_EQ(c.min_slot[0], k.min_slot);
        EXPECT_EQ(c.max_slot[0], k.max_slot);
        // The spare element past the single series must stay canary.
        EXPECT_EQ(c.minima[1], canary);
    }
}

// Element (j, v) of each result is at (v - 1) x NN + (j - 1), for every node
// and variable, with series long enough for the wide code paths.
TEST(extremes, every_series_in_its_place) {
    scratch_directory dir;
    write_file("empty.zzn", bytes{});
    // Node 100 above NN = 37 again means no read; the extremes run over five slots of 3 x 37
    // series.
    zzn_call c{.name = "empty.zzn", .selected_node = 100, .node_count = 37, .variable_count = 3, .window_span = 4,
               .window = {0, 0}, .slots = 5};
    c.prepare();
    for (std::int32_t s = 1; s <= 5; ++s)
        for (std::int32_t v = 1; v <= 3; ++v)
            for (std::int32_t j = 1; j <= 37; ++j)
                c.values[c.at(j, v, s)] = static_cast<float>(((j * 7 + v * 3 + s * 11) % 5) - 2) + 0.25f * j;
    c.run();
    ASSERT_EQ(c.status, 0);
    expect_extremes_of_values(c);
}

}  // namespace
