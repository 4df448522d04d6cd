// statistics_lanes_test.cpp - the statistics folded in vector lanes of each
// width this processor has (two series in SSE2, four in AVX2) against the
// fold step by step (the scalar level): the same extremes, steps and event
// counts, and sums that differ only by the order of their additions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "results/vector_level.h"
#include "run_files.h"
#include "run_handles.h"
#include "scratch_directory.h"

namespace {

using namespace qorvel::testing;

std::vector<double> statistics_at(qorvel::vector_level level, qorvel_run* run, const qorvel_run_selection& s,
                                  const std::vector<double>& thresholds, std::size_t series, double separation = 0.0) {
    qorvel::cap_vector_level(level);
    std::vector<double> out(series * QORVEL_RUN_STAT_COUNT);
    qorvel_run_error error;
    EXPECT_EQ(qorvel_run_statistics(run, &s, QORVEL_RUN_THRESHOLDS_PER_VARIABLE, thresholds.data(), separation,
                                    out.data(), out.size(), &error),
              QORVEL_RUN_OK)
        << error.message;
    qorvel::cap_vector_level(qorvel::vector_level::avx2);
    return out;
}

TEST(statistics_lanes, every_width_folds_as_the_fold_step_by_step) {
    // Noise that crosses zero and the thresholds most steps, on a grid of
    // quarters so that ends fall exactly on them; a NaN now and then, an
    // infinity in one series, tiny positive parts on one node, and zeros of
    // both signs in one series; 4 variables, so the widths split the series
    // differently (and 2 x 4 + 1 nodes leave a series over for the fold).
    constexpr std::int32_t nodes = 9, variables = 4, steps = 500;
    run_header h;
    h.node_count = nodes;
    h.variable_count = variables;
    h.last_step = 1 + 5 * (steps - 1);
    scratch_directory dir;
    write_file("lanes.bin", combined_file(h, {"Q", "H", "V", "W"}, steps, [](std::int32_t t, std::int32_t j, std::int32_t v) {
                   const std::uint32_t hash = static_cast<std::uint32_t>(t) * 2654435761u ^
                                              static_cast<std::uint32_t>(j * 7 + v) * 40503u;
                   // Node 5: tiny rises above zero between deep troughs, whose
                   // positive parts are all in crossings, rounding's size.
                   if (j == 5) return t % 2 == 0 ? -1000.0f : 1e-30f * static_cast<float>(1 + hash % 7);
                   // Zeros of both signs after a first step below (above) them,
                   // 0 first: the maximum (minimum) keeps the earlier.
                   if ((j == 7 || j == 8) && v == 1) return t <= 1 ? (j == 7 ? -1.0f : 1.0f) : t <= 4 ? 0.0f : -0.0f;
                   if (hash % 89 == 0) return std::nanf("");
                   if (j == 3 && v == 2 && t == 250) return INFINITY;
                   return static_cast<float>(hash % 13) * 0.25f - 1.5f + (v == 4 ? 40.0f : 0.0f);
               }));
    run_ptr run = open_run("lanes.bin");
    ASSERT_TRUE(run);
    const std::vector<double> thresholds{0.5, -0.25, 0.0, 41.0};
    const std::size_t series = static_cast<std::size_t>(nodes) * variables;
    for (const std::int64_t stride : {1, 3}) {
        SCOPED_TRACE("stride " + std::to_string(stride));
        const qorvel_run_selection s = selection_of(nullptr, nullptr, 1, (steps - 1) / stride, stride);
        const std::vector<double> plain = statistics_at(qorvel::vector_level::scalar, run.get(), s, thresholds, series);
        for (const qorvel::vector_level level : {qorvel::vector_level::baseline, qorvel::vector_level::avx2}) {
            SCOPED_TRACE("level " + std::to_string(static_cast<int>(level)));
            const std::vector<double> lanes = statistics_at(level, run.get(), s, thresholds, series);
            for (std::size_t k = 0; k < series; ++k) {
                const double* p = plain.data() + k * QORVEL_RUN_STAT_COUNT;
                const double* l = lanes.data() + k * QORVEL_RUN_STAT_COUNT;
                SCOPED_TRACE("series " + std::to_string(k));
                // Exactly: the extremes, their steps, the first time above, the events.
                for (const int f : {QORVEL_RUN_STAT_MAX, QORVEL_RUN_STAT_MAX_STEP, QORVEL_RUN_STAT_MIN,
                                    QORVEL_RUN_STAT_MIN_STEP, QORVEL_RUN_STAT_FIRST_ABOVE, QORVEL_RUN_STAT_EVENTS}) {
                    if (std::isnan(p[f])) {
                        EXPECT_TRUE(std::isnan(l[f])) << "field " << f;
                    } else {
                        EXPECT_EQ(l[f], p[f]) << "field " << f;
                        EXPECT_EQ(std::signbit(l[f]), std::signbit(p[f])) << "field " << f;
                    }
                }
                EXPECT_FALSE(l[QORVEL_RUN_STAT_VOLUME_POSITIVE] < 0.0);
                EXPECT_FALSE(l[QORVEL_RUN_STAT_VOLUME_NEGATIVE] > 0.0);
                // The sums to the rounding of their additions, measured
                // against the sizes summed (the volume is the difference of
                // the two parts, and may be near zero).
                const double size = std::fabs(p[QORVEL_RUN_STAT_VOLUME_POSITIVE]) +
                                    std::fabs(p[QORVEL_RUN_STAT_VOLUME_NEGATIVE]) + p[QORVEL_RUN_STAT_COVERED];
                for (const int f : {QORVEL_RUN_STAT_MEAN, QORVEL_RUN_STAT_VOLUME, QORVEL_RUN_STAT_VOLUME_POSITIVE,
                                    QORVEL_RUN_STAT_VOLUME_NEGATIVE, QORVEL_RUN_STAT_COVERED,
                                    QORVEL_RUN_STAT_DURATION_ABOVE}) {
                    if (std::isnan(p[f])) {
                        EXPECT_TRUE(std::isnan(l[f])) << "field " << f;
                    } else if (!std::isfinite(size)) {  // the series with an infinity
                        EXPECT_EQ(l[f], p[f]) << "field " << f;
                    } else {
                        const double scale = f == QORVEL_RUN_STAT_MEAN ? size / p[QORVEL_RUN_STAT_COVERED] : size;
                        EXPECT_NEAR(l[f], p[f], 1e-13 * scale) << "field " << f;
                    }
                }
            }
        }
    }
}

// A series' statistics are the same bits whichever series are selected
// with it (the lanes group series differently, and a narrower selection has
// batches of more steps), and its volumes whatever its threshold and
// separation (a separation has the time above followed step by step).
TEST(statistics_lanes, a_series_reads_the_same_in_any_selection) {
    constexpr std::int32_t nodes = 7, variables = 3, steps = 300;
    run_header h;
    h.node_count = nodes;
    h.variable_count = variables;
    h.last_step = 1 + 5 * (steps - 1);
    scratch_directory dir;
    write_file("any.bin", combined_file(h, {"Q", "H", "V"}, steps, [](std::int32_t t, std::int32_t j, std::int32_t v) {
                   return static_cast<float>(std::sin(0.1 * t * v + j) * (j + 1)) + (j == 2 && t % 71 == 5 ? NAN : 0.0f);
               }));
    run_ptr run = open_run("any.bin");
    ASSERT_TRUE(run);
    const qorvel_run_selection all = selection_of(nullptr, nullptr, 0, steps, 1);
    const std::vector<double> thresholds{0.5, 0.25, -0.5};
    const std::vector<double> every = statistics_at(qorvel::vector_level::avx2, run.get(), all, thresholds,
                                                    static_cast<std::size_t>(nodes) * variables);
    const std::vector<std::int32_t> one_node{4}, one_variable{1};
    const qorvel_run_selection narrow = selection_of(&one_node, &one_variable, 0, steps, 1);
    const std::vector<double> alone = statistics_at(qorvel::vector_level::avx2, run.get(), narrow, {0.25}, 1);
    const double* same = every.data() + (4 * variables + 1) * QORVEL_RUN_STAT_COUNT;
    for (int f = 0; f < QORVEL_RUN_STAT_COUNT; ++f)
        EXPECT_TRUE(alone[static_cast<std::size_t>(f)] == same[f] || (std::isnan(alone[static_cast<std::size_t>(f)]) && std::isnan(same[f])))
            << "field " << f << ": " << alone[static_cast<std::size_t>(f)] << " alone, " << same[f] << " among all";
    const std::vector<double> other = statistics_at(qorvel::vector_level::avx2, run.get(), all, {2.0, -0.75, 0.125},
                                                    static_cast<std::size_t>(nodes) * variables, 600.0);
    for (std::size_t k = 0; k < every.size(); k += QORVEL_RUN_STAT_COUNT)
        for (const int f : {QORVEL_RUN_STAT_MEAN, QORVEL_RUN_STAT_VOLUME, QORVEL_RUN_STAT_VOLUME_POSITIVE,
                            QORVEL_RUN_STAT_VOLUME_NEGATIVE, QORVEL_RUN_STAT_COVERED})
            EXPECT_TRUE(other[k + static_cast<std::size_t>(f)] == every[k + static_cast<std::size_t>(f)] ||
                        (std::isnan(other[k + static_cast<std::size_t>(f)]) && std::isnan(every[k + static_cast<std::size_t>(f)])))
                << "series " << k / QORVEL_RUN_STAT_COUNT << ", field " << f << " with other thresholds";
}

}  // namespace
