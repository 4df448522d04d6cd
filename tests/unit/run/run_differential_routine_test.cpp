// run_differential_routine_test.cpp - the run handle against the eleven
// routines on the same generated files: header, names, labels, every value
// of every window and the extremes must agree.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "qorvel_results.h"
#include "run_files.h"
#include "run_handles.h"
#include "scratch_directory.h"

namespace {

using namespace qorvel::testing;

// Receives what PROCESS_ZZL reports. status starts at -1 so that a call which never sets it fails
// the check for 0.
struct legacy_header {
    char title[128];
    std::int32_t node_count = 0, label_length = 0, first_step = 0, last_step = 0, variable_count = 0, status = -1;
    float time_step = 0, save_interval = 0;
    std::int32_t extra[5] = {};
};

legacy_header legacy_header_of(const std::string& file, bool combined) {
    legacy_header h;
    const std::string name = name_argument(file);
    // The combined layout is flagged with -1 and the classic one with 0, the same flag the later
    // routines take.
    const qorvel_flag32 flag = combined ? -1 : 0;
    PROCESS_ZZL(name.c_str(), h.title, &h.node_count, &h.label_length, &h.time_step, &h.first_step, &h.last_step,
                &h.save_interval, &flag, &h.variable_count, h.extra, &h.status);
    return h;
}

// Reads all width bytes of a fixed-width field, then drops trailing spaces and NULs to match the
// handle's unpadded text.
std::string trimmed(const char* text, std::size_t width) {
    std::string s(text, width);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
    return s;
}

// Runs with values from several kinds of series, NaNs and ties included.
float mixed_value(std::int32_t t, std::int32_t j, std::int32_t v) {
    // A NaN falls on a diagonal, so every node and step range sees some.
    if ((t + j) % 7 == 0) return std::numeric_limits<float>::quiet_NaN();
    // Every fifth node alternates +0 and -0, which compare equal as floats but differ in bits. The
    // bit comparisons below catch a lost sign, and these nodes give ties for the extremes.
    if (j % 5 == 0) return (t % 2 == 0) ? 0.0f : -0.0f;
    // Variable 0 scales the sine by 0, which gives a whole series of signed zeros.
    return std::sin(static_cast<float>(t) * 0.37f + static_cast<float>(j) * 1.3f) * static_cast<float>(v) * 10.0f;
}

struct differential_case {
    const char* what;
    bool combined;
    std::int32_t node_count, variable_count, saved_steps, label_length;
};

class run_differential : public ::testing::TestWithParam<differential_case> {};

TEST_P(run_differential, header_names_labels_values_and_extremes_agree) {
    const differential_case& c = GetParam();
    scratch_directory dir;
    run_header h;
    h.title = c.combined ? "Combined differential run" : "Classic differential run, labels and all";
    h.node_count = c.node_count;
    h.variable_count = c.variable_count;
    h.label_length = c.label_length;
    // Saves fall every 3 steps from step 4. last_step claims 5 saves more than are written: with
    // 14 saved, 4 + 3 x 19 = 61.
    h.first_step = 4;
    h.steps_per_save = 3;
    h.time_step = 0.25f;
    h.last_step = 4 + 3 * (c.saved_steps + 5);
    std::vector<std::string> labels;
    for (std::int32_t j = 0; j < c.node_count; ++j) labels.push_back("J" + std::to_string(j * 37));
    std::vector<std::string> names;
    for (std::int32_t v = 0; v < c.variable_count; ++v) names.push_back("Var " + std::to_string(v));
    // The combined layout keeps header and results in one file, while the classic one splits them
    // into a ZZL header and a ZZN results file.
    std::string header_file = "run.bin", results_file = "run.bin";
    if (c.combined) {
        write_file("run.bin", combined_file(h, names, c.saved_steps, mixed_value));
    } else {
        header_file = "RUN.ZZL";
        results_file = "RUN.ZZN";
        write_file(header_file, classic_zzl(h, labels));
        write_file(results_file, classic_zzn(c.node_count, 6, c.saved_steps, mixed_value));
    }

    const legacy_header legacy = legacy_header_of(header_file, c.combined);
    ASSERT_EQ(legacy.status, 0);
    std::int32_t status = -1;
    qorvel_run_error error;
    run_ptr run = open_run(results_file, &status, &error);
    ASSERT_EQ(status, QORVEL_RUN_OK) << error.message;
    const qorvel_run_info info = info_of(run.get());
    EXPECT_EQ(info.node_count, legacy.node_count);
    EXPECT_EQ(info.variable_count, legacy.variable_count);
    EXPECT_EQ(info.first_step, legacy.first_step);
    EXPECT_EQ(info.last_step, legacy.last_step);
    EXPECT_EQ(info.time_step, legacy.time_step);
    EXPECT_EQ(info.save_interval, legacy.save_interval);
    // Only the classic layout is compared on label length.
    if (!c.combined) {
        EXPECT_EQ(info.label_length, legacy.label_length);
    }
    EXPECT_EQ(text_of([&](char* b, std::size_t n, std::size_t* l) { return qorvel_run_title(run.get(), b, n, l); }),
              trimmed(legacy.title, 128));

    // Names and labels.
    const std::int32_t nv = legacy.variable_count;
    // Each variable name gets a 32-byte slot.
    std::vector<char> slots(32 * static_cast<std::size_t>(nv));
    const qorvel_flag32 flag = c.combined ? -1 : 0;
    const std::string name = name_argument(header_file);
    PROCESS_VARS(name.c_str(), &nv, slots.data(), &flag, &status);
    ASSERT_EQ(status, 0);
    for (std::int32_t v = 0; v < nv; ++v)
        EXPECT_EQ(text_of([&](char* b, std::size_t n, std::size_t* l) { return qorvel_run_variable_name(run.get(), v, b, n, l); }),
                  trimmed(slots.data() + 32 * v, 32));
    if (!c.combined) {
        // Each label gets a 12-byte slot, space-filled so that trimmed finds its end.
        std::vector<char> label_slots(12 * static_cast<std::size_t>(legacy.node_count), ' ');
        PROCESS_LABELS(name.c_str(), &legacy.node_count, label_slots.data(), &legacy.label_length, &status);
        ASSERT_EQ(status, 0);
        for (std::int32_t j = 0; j < legacy.node_count; ++j)
            EXPECT_EQ(text_of([&](char* b, std::size_t n, std::size_t* l) { return qorvel_run_node_label(run.get(), j, b, n, l); }),
                      trimmed(label_slots.data() + 12 * j, 12));
    }

    // Windows of the legacy routine: every value and the extremes.
    const std::int32_t nn = legacy.node_count;
    const std::string results_name = name_argument(results_file);
    struct window {
        std::int32_t first, last, stride;
    };
    // The windows are the whole run forward, a stride of 3 from 2 to saved-2, a backward run from
    // the last step down to 0 by 2, and a single step.
    const window windows[] = {{0, c.saved_steps - 1, 1}, {2, c.saved_steps - 2, 3}, {c.saved_steps - 1, 0, -2}, {3, 3, 1}};
    for (const window& w : windows) {
        SCOPED_TRACE(std::to_string(w.first) + ".." + std::to_string(w.last) + " by " + std::to_string(w.stride));
        // span + 1 slots are reserved per node and variable, even when the stride skips most of
        // them.
        const std::int32_t span = std::abs(w.last - w.first);
        const std::int32_t slots_count = span + 1;
        const std::int32_t indices[2] = {w.first, w.last};
        // -7 marks slots the legacy routine does not fill.
        std::vector<float> values(static_cast<std::size_t>(nn) * nv * static_cast<std::size_t>(slots_count), -7.0f);
        std::vector<float> maxima(static_cast<std::size_t>(nn) * nv), minima(maxima.size());
        std::vector<std::int32_t> max_slot(maxima.size()), min_slot(maxima.size());
        const std::int32_t all_nodes = 0;
        PROCESS_ZZN(results_name.c_str(), &all_nodes, &nn, &flag, &nv, &span, &w.stride, values.data(), maxima.data(),
                    minima.data(), max_slot.data(), min_slot.data(), &status, indices);
        ASSERT_EQ(status, 0);

        // The legacy routine fills slot k with saved step first + k x stride
        // for as long as it stays inside the span.
        const std::int64_t direction = w.last >= w.first ? 1 : -1;
        // The stride's sign comes from the order of the two indices. Example: {2, 12, 3} has span
        // 10 and reads 10 / 3 + 1 = 4 steps: 2, 5, 8, 11.
        const std::int64_t stride = direction * std::abs(w.stride);
        const std::int64_t steps_read = span / std::abs(w.stride) + 1;
        const qorvel_run_selection s = selection_of(nullptr, nullptr, w.first, steps_read, stride);
        std::vector<float> ours(static_cast<std::size_t>(steps_read) * nn * nv);
        ASSERT_EQ(qorvel_run_read(run.get(), &s, ours.data(), ours.size(), &error), QORVEL_RUN_OK) << error.message;
        for (std::int64_t k = 0; k < steps_read; ++k)
            for (std::int32_t j = 0; j < nn; ++j)
                for (std::int32_t v = 0; v < nv; ++v) {
                    std::uint32_t a, b;
                    // The legacy layout runs node fastest, then variable, then step, while the
                    // handle's runs variable fastest, then node. Bits are compared so NaNs and
                    // signed zeros must match exactly.
                    std::memcpy(&a, &values[static_cast<std::size_t>((k * nv + v) * nn + j)], 4);
                    std::memcpy(&b, &ours[static_cast<std::size_t>((k * nn + j) * nv + v)], 4);
                    ASSERT_EQ(a, b) << "step " << k << " node " << j << " variable " << v;
                }

        // The extremes cover the legacy value array's slots 1..span+1,
        // which the run handle names by saved step.
        if (std::abs(w.stride) != 1) continue;
        std::vector<float> our_max(maxima.size()), our_min(maxima.size());
        std::vector<std::int64_t> our_max_step(maxima.size()), our_min_step(maxima.size());
        ASSERT_EQ(qorvel_run_envelope(run.get(), &s, our_max.data(), our_max_step.data(), our_min.data(),
                                      our_min_step.data(), &error),
                  QORVEL_RUN_OK);
        for (std::int32_t j = 0; j < nn; ++j)
            for (std::int32_t v = 0; v < nv; ++v) {
                const std::size_t legacy_at = static_cast<std::size_t>(v * nn + j), at = static_cast<std::size_t>(j * nv + v);
                if (maxima[legacy_at] < minima[legacy_at]) {
                    // NaNs only: the legacy scan's -inf and +inf are no
                    // extreme, and the run handle says so.
                    EXPECT_TRUE(std::isnan(our_max[at]) && std::isnan(our_min[at])) << "node " << j << " variable " << v;
                    EXPECT_EQ(our_max_step[at], -1);
                    EXPECT_EQ(our_min_step[at], -1);
                    continue;
                }
                std::uint32_t a, b;
                std::memcpy(&a, &maxima[legacy_at], 4);
                std::memcpy(&b, &our_max[at], 4);
                EXPECT_EQ(a, b) << "maximum of node " << j << " variable " << v;
                std::memcpy(&a, &minima[legacy_at], 4);
                std::memcpy(&b, &our_min[at], 4);
                EXPECT_EQ(a, b) << "minimum of node " << j << " variable " << v;
                // Legacy slots count from 1, so slot s is saved step first + (s - 1) x stride.
                // Example: first 13, stride -1, slot 4 gives step 10.
                EXPECT_EQ(our_max_step[at], w.first + (max_slot[legacy_at] - 1) * stride);
                EXPECT_EQ(our_min_step[at], w.first + (min_slot[legacy_at] - 1) * stride);
            }
    }

    // The time window: the legacy rule gives the same saved steps.
    const float hours[][2] = {{0.0f, 1.0f}, {0.001f, 0.0102f}, {-5.0f, 99.0f}, {0.05f, 0.01f}};
    for (const auto& window_hours : hours) {
        // Steps 1 and 0 are out of order, which makes the routine use the times.
        const std::int32_t no_steps[2] = {1, 0};
        std::int32_t indices[2] = {-99, -99};
        PREPROCESS_ZZN(window_hours, no_steps, &legacy.time_step, &legacy.first_step, &legacy.last_step,
                       &legacy.save_interval, indices);
        std::int64_t first = -1, count = -1;
        ASSERT_EQ(qorvel_run_window(run.get(), window_hours[0], window_hours[1], &first, &count), QORVEL_RUN_OK);
        // The legacy end can reach the header's last_step, which lies 5 saves past the written
        // steps, so it is clamped to the last step the handle has. A reversed window counts 0.
        const std::int64_t last = std::min<std::int64_t>(indices[1], info.step_count - 1);
        EXPECT_EQ(first, indices[0]);
        EXPECT_EQ(count, last >= indices[0] ? last - indices[0] + 1 : 0);
    }
}

// Two classic and two combined layouts, with label lengths of 12 and 8 and one variable at the
// smallest. Each case is named after its what field.
INSTANTIATE_TEST_SUITE_P(
    layouts, run_differential,
    ::testing::Values(differential_case{"classic", false, 9, 6, 14, 12}, differential_case{"classic_short_labels", false, 17, 6, 5, 8},
                      differential_case{"combined", true, 13, 4, 11, 0}, differential_case{"combined_one_variable", true, 3, 1, 20, 0}),
    [](const ::testing::TestParamInfo<differential_case>& info) { return std::string(info.param.what); });

}  // namespace
