// run_statistics_routine_test.cpp - statistics and events of series through
// the shipped library, against a plain reading of the header's conventions:
// the time above a threshold as pieces of intervals, joined into spans where
// they share a saved step above, spans merged when the gap is short.
#include <gtest/gtest.h>

#include <algorithm>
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

// Each test writes float series into a run file, opens it, and checks the library's statistics,
// envelope and event routines against answers computed here from the same samples. `series_run`
// builds and opens the run. `select` picks the samples, times and step indices a selection covers.
// `reference_of` turns them into expected fields and events using `pieces_above`, and
// `check_against_reference` compares all three routines series by series. `none` marks an expected
// value or threshold that is absent, while `gap` is a missing sample inside a series.
constexpr double none = std::numeric_limits<double>::quiet_NaN();
constexpr float gap = std::numeric_limits<float>::quiet_NaN();
// Saved step i of the runs here lies at 300 x i seconds: 60 s steps, saved every 5.
constexpr double save_seconds = 300.0;

// Times are in seconds. `duration` is the summed length of the joined pieces, so it can be less
// than end minus start once short gaps are merged. `peak` is the largest sample strictly above h
// within the event, and `peak_step` is that sample's saved step.
struct reference_event {
    double start, end, duration, peak, peak_step, volume_above;
};

// `fields` is indexed by the `QORVEL_RUN_STAT_*` constants. `events` lists one series' events in
// time order.
struct reference {
    double fields[QORVEL_RUN_STAT_COUNT];
    std::vector<reference_event> events;
};

// A stretch of time above a threshold within one interval, or at one step.
struct piece {
    // A lone sample above h gives a piece with start equal to end and zero volume.
    double start, end, volume;
    std::int64_t start_step, end_step;  // index of a step above h the piece starts or ends at, or -1
};

// The pieces of time strictly above h, in time order.
std::vector<piece> pieces_above(const std::vector<double>& x, const std::vector<double>& t, double h) {
    // Samples are joined linearly, and an interval counts only when both of its ends are numbers.
    // Each counted interval adds at most one piece: the trapezoid above h when both ends are
    // above, or the triangle up to or from the linear crossing when one end is above. For example,
    // a=3, b=0, h=1 over 0..300 s crosses at tc = 300 × 2/3 = 200, giving a volume of 200 × 2 / 2
    // = 200.
    std::vector<piece> out;
    const auto n = static_cast<std::int64_t>(x.size());
    const auto counted = [&](std::int64_t i) {  // interval i .. i + 1
        return i >= 0 && i + 1 < n && !std::isnan(x[i]) && !std::isnan(x[i + 1]);
    };
    for (std::int64_t i = 0; i < n; ++i) {
        // A sample above h that touches no counted interval, because its neighbours are NaN or it
        // sits at an edge, gives a zero-length piece. No earlier piece can end at step i, so it
        // always starts a span of its own.
        if (!std::isnan(x[i]) && x[i] > h && !counted(i - 1) && !counted(i)) out.push_back({t[i], t[i], 0.0, i, i});
        if (!counted(i)) continue;
        const double a = x[i], b = x[i + 1], t0 = t[i], t1 = t[i + 1];
        // The comparisons are strict, so a sample equal to h is not above. When b equals h, the
        // crossing falls exactly at t1, but end_step stays -1, so the next piece is not joined to
        // this one.
        if (a > h && b > h) {
            out.push_back({t0, t1, (t1 - t0) * (a - h + b - h) / 2, i, i + 1});
        } else if (a > h) {
            // Here a > h >= b, so a - b is positive and the division is defined.
            const double tc = t0 + (t1 - t0) * (a - h) / (a - b);
            out.push_back({t0, tc, (tc - t0) * (a - h) / 2, i, -1});
        } else if (b > h) {
            // Here b > h >= a, so b - a is positive.
            const double tc = t1 - (t1 - t0) * (b - h) / (b - a);
            out.push_back({tc, t1, (t1 - tc) * (b - h) / 2, -1, i + 1});
        }
    }
    return out;
}

// Extremes and their steps are taken over all numeric samples, while volumes and coverage come
// only from counted intervals. Threshold fields and events are filled only when h is a number.
reference reference_of(const std::vector<float>& values, const std::vector<double>& t,
                       const std::vector<std::int64_t>& steps, double h, double separation) {
    reference r;
    // Every field starts as NaN. Only the two step fields become -1, which is what an empty or
    // all-NaN selection leaves.
    std::fill(std::begin(r.fields), std::end(r.fields), none);
    r.fields[QORVEL_RUN_STAT_MAX_STEP] = r.fields[QORVEL_RUN_STAT_MIN_STEP] = -1;
    // `negated` lets `pieces_above` at zero measure the area below zero as well.
    std::vector<double> x(values.begin(), values.end()), negated(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) negated[i] = -x[i];
    bool any = false;
    // The comparisons are made on the floats as read. Only a strictly larger or smaller value
    // replaces the current extreme, so a tie keeps the earliest step, and -0.0 and 0.0 count as a
    // tie.
    float max = 0, min = 0;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (std::isnan(values[i])) continue;
        if (!any || values[i] > max) max = values[i], r.fields[QORVEL_RUN_STAT_MAX_STEP] = static_cast<double>(steps[i]);
        if (!any || values[i] < min) min = values[i], r.fields[QORVEL_RUN_STAT_MIN_STEP] = static_cast<double>(steps[i]);
        any = true;
    }
    // With no numeric sample, every other field, events included, stays NaN.
    if (!any) return r;
    r.fields[QORVEL_RUN_STAT_MAX] = max;
    r.fields[QORVEL_RUN_STAT_MIN] = min;
    double covered = 0, volume = 0;
    // `covered` is the time spanned by counted intervals, so the mean is NaN when it is zero, as
    // with a single selected step.
    for (std::size_t i = 0; i + 1 < x.size(); ++i)
        if (!std::isnan(x[i]) && !std::isnan(x[i + 1])) {
            covered += t[i + 1] - t[i];
            volume += (t[i + 1] - t[i]) * (x[i] + x[i + 1]) / 2;
        }
    double positive = 0, negative = 0;
    for (const piece& p : pieces_above(x, t, 0.0)) positive += p.volume;
    // The area below zero is subtracted, so the negative volume is zero or less.
    for (const piece& p : pieces_above(negated, t, 0.0)) negative -= p.volume;
    r.fields[QORVEL_RUN_STAT_COVERED] = covered;
    r.fields[QORVEL_RUN_STAT_VOLUME] = volume;
    r.fields[QORVEL_RUN_STAT_MEAN] = covered > 0 ? volume / covered : none;
    r.fields[QORVEL_RUN_STAT_VOLUME_POSITIVE] = positive;
    r.fields[QORVEL_RUN_STAT_VOLUME_NEGATIVE] = negative;
    // With no threshold, duration, first above and events stay NaN.
    if (std::isnan(h)) return r;

    // Pieces that meet at a step above h are one span; spans closer than
    // the separation are one event.
    std::vector<reference_event> spans;
    std::int64_t last_end_step = -1;
    double duration = 0;
    for (const piece& p : pieces_above(x, t, h)) {
        duration += p.end - p.start;
        // A piece joins the previous span only if it starts at the very step above h where the
        // previous piece ended.
        if (!spans.empty() && p.start_step >= 0 && p.start_step == last_end_step) {
            spans.back().end = p.end;
            spans.back().duration += p.end - p.start;
            spans.back().volume_above += p.volume;
        } else {
            spans.push_back({p.start, p.end, p.end - p.start, none, -1, p.volume});
        }
        // This is set even when it is -1 (a piece ending at a crossing), so the next piece cannot
        // join that span.
        last_end_step = p.end_step;
    }
    for (const reference_event& s : spans) {
        // Spans merge only when the gap is strictly less than the separation. For {2,0,2,0,0,0,2}
        // with h=1, the spans are 0..150, 450..750 and 1650..1800. A separation of 400 merges the
        // first two into two events, while 300 keeps all three.
        if (!r.events.empty() && s.start - r.events.back().end < separation) {
            reference_event& e = r.events.back();
            e.end = s.end;
            e.duration += s.duration;
            e.volume_above += s.volume_above;
        } else {
            r.events.push_back(s);
        }
    }
    // Each piece touches a saved step above h, so every event finds a peak. Because a comparison
    // with NaN is false, the first sample fills the empty peak, and ties keep the earliest step.
    for (reference_event& e : r.events)
        for (std::size_t i = 0; i < x.size(); ++i)
            if (t[i] >= e.start && t[i] <= e.end && x[i] > h && !(x[i] <= e.peak))
                e.peak = x[i], e.peak_step = static_cast<double>(steps[i]);
    // This is the total of all piece lengths, taken before merging, so gaps bridged by the
    // separation add nothing.
    r.fields[QORVEL_RUN_STAT_DURATION_ABOVE] = duration;
    r.fields[QORVEL_RUN_STAT_FIRST_ABOVE] = r.events.empty() ? none : r.events.front().start;
    r.fields[QORVEL_RUN_STAT_EVENTS] = static_cast<double>(r.events.size());
    return r;
}

// Equal as numbers within rounding, or both NaN.
void expect_near(double ours, double theirs, const std::string& what) {
    if (std::isnan(theirs)) {
        EXPECT_TRUE(std::isnan(ours)) << what << ": " << ours << ", expected none";
        return;
    }
    EXPECT_NEAR(ours, theirs, 1e-9 * std::max(1.0, std::fabs(theirs))) << what;
}

// The names follow the order of the `QORVEL_RUN_STAT_*` indices and appear only in failure
// messages.
const char* const field_names[QORVEL_RUN_STAT_COUNT] = {"max",    "max step",  "min",     "min step",
                                                        "mean",   "volume",    "positive", "negative",
                                                        "covered", "duration", "first above", "events"};

// A run of one node whose variables are the given series, one value per saved step.
struct series_run {
    // `dir` is declared before `run`, so the run is destroyed before the directory.
    scratch_directory dir;
    run_ptr run;
    std::int32_t nodes, variables;

    // The series are ordered node by node: entry (node × variables + variable) holds one value per
    // saved step. All series must have the length of the first, and their count must be a multiple
    // of `node_count`.
    series_run(const std::vector<std::vector<float>>& series, std::int32_t node_count) {
        const auto steps = static_cast<std::int32_t>(series.front().size());
        nodes = node_count;
        variables = static_cast<std::int32_t>(series.size()) / node_count;
        run_header h;
        h.node_count = nodes;
        h.variable_count = variables;
        // Saved index t falls at step 1 + 5t. For example, five saved values give a last step of
        // 21.
        h.last_step = 1 + 5 * (steps - 1);
        // The first `variables` of these names are written.
        const std::vector<std::string> names{"Q", "H", "V", "W"};
        write_file("s.bin", combined_file(h, std::vector<std::string>(names.begin(), names.begin() + variables), steps,
                                          [&](std::int32_t t, std::int32_t j, std::int32_t v) {
                                              // The callback's node and variable numbers start at
                                              // 1, and its step index starts at 0.
                                              return series[static_cast<std::size_t>((j - 1) * variables + v - 1)]
                                                           [static_cast<std::size_t>(t)];
                                          }));
        run = open_run("s.bin");
    }
};

// The selection's values, times and step indices of series k.
struct selected_series {
    std::vector<float> values;
    std::vector<double> times;
    std::vector<std::int64_t> steps;
};

// Step indices follow first_step + i × step_stride, and each time is 300 s times that saved index,
// not the position within the selection.
selected_series select(const std::vector<float>& series, const qorvel_run_selection& s) {
    selected_series out;
    for (std::int64_t i = 0; i < s.step_count; ++i) {
        const std::int64_t step = s.first_step + i * s.step_stride;
        out.values.push_back(series[static_cast<std::size_t>(step)]);
        out.times.push_back(save_seconds * static_cast<double>(step));
        out.steps.push_back(step);
    }
    return out;
}

// Statistics and events of every series of the selection checked against
// the reference, the envelope (bit for bit) and each other.
void check_against_reference(qorvel_run* run, const std::vector<std::vector<float>>& series,
                             const qorvel_run_selection& s, std::int32_t kind, const std::vector<double>& thresholds,
                             double separation, const std::vector<double>& per_series_threshold) {
    const std::size_t n = series.size();
    // Every slot is pre-filled with -7, so any field the routine leaves unwritten fails its
    // comparison.
    std::vector<double> stats(n * QORVEL_RUN_STAT_COUNT, -7.0);
    qorvel_run_error error;
    ASSERT_EQ(qorvel_run_statistics(run, &s, kind, thresholds.empty() ? nullptr : thresholds.data(), separation,
                                    stats.data(), stats.size(), &error),
              QORVEL_RUN_OK)
        << error.message;
    std::vector<float> maxima(n), minima(n);
    std::vector<std::int64_t> max_steps(n), min_steps(n);
    ASSERT_EQ(qorvel_run_envelope(run, &s, maxima.data(), max_steps.data(), minima.data(), min_steps.data(), &error),
              QORVEL_RUN_OK);
    std::vector<reference_event> expected_events;
    std::vector<std::size_t> expected_series;
    for (std::size_t k = 0; k < n; ++k) {
        SCOPED_TRACE("series " + std::to_string(k));
        const selected_series x = select(series[k], s);
        // A NaN threshold here gives that series statistics but no events or threshold fields.
        const reference r = reference_of(x.values, x.times, x.steps, per_series_threshold[k], separation);
        const double* ours = stats.data() + k * QORVEL_RUN_STAT_COUNT;
        for (int f = 0; f < QORVEL_RUN_STAT_COUNT; ++f) expect_near(ours[f], r.fields[f], field_names[f]);
        // The envelope's extremes, bit for bit (a float widened to a double and back).
        const float max = static_cast<float>(ours[QORVEL_RUN_STAT_MAX]), min = static_cast<float>(ours[QORVEL_RUN_STAT_MIN]);
        EXPECT_EQ(bits_of({max, min}), bits_of({maxima[k], minima[k]}));
        EXPECT_EQ(ours[QORVEL_RUN_STAT_MAX_STEP], static_cast<double>(max_steps[k]));
        EXPECT_EQ(ours[QORVEL_RUN_STAT_MIN_STEP], static_cast<double>(min_steps[k]));
        // Expected events are laid out series by series in selection order, and within each series
        // in time order, matching how the returned events are compared.
        for (const reference_event& e : r.events) expected_events.push_back(e), expected_series.push_back(k);
    }
    // When only statistics are asked for, the event routine is not exercised.
    if (kind == QORVEL_RUN_THRESHOLDS_NONE) return;

    // Asked with no room: the count, and too small unless there is none.
    std::int64_t count = -1;
    // A null buffer with zero capacity only reports the count. That call succeeds only when there
    // are no events.
    ASSERT_EQ(qorvel_run_events(run, &s, kind, thresholds.data(), separation, nullptr, 0, &count, &error),
              expected_events.empty() ? QORVEL_RUN_OK : QORVEL_RUN_BUFFER_TOO_SMALL)
        << error.message;
    ASSERT_EQ(count, static_cast<std::int64_t>(expected_events.size()));
    // One extra double past the requested events stays at -7 unless the routine writes beyond
    // them. The capacity passed is a number of events, not doubles.
    std::vector<double> events(static_cast<std::size_t>(count) * QORVEL_RUN_EVENT_COUNT + 1, -7.0);
    ASSERT_EQ(qorvel_run_events(run, &s, kind, thresholds.data(), separation, events.data(), count, &count, &error),
              QORVEL_RUN_OK);
    EXPECT_EQ(events.back(), -7.0) << "written past the events asked for";
    for (std::size_t e = 0; e < expected_events.size(); ++e) {
        SCOPED_TRACE("event " + std::to_string(e));
        const double* f = events.data() + e * QORVEL_RUN_EVENT_COUNT;
        // Node and variable are positions within the selection: series k is node k / variables and
        // variable k % variables of that selection.
        const auto variables =
            static_cast<std::size_t>(s.variables != nullptr ? s.variable_count : info_of(run).variable_count);
        EXPECT_EQ(f[QORVEL_RUN_EVENT_NODE], static_cast<double>(expected_series[e] / variables));
        EXPECT_EQ(f[QORVEL_RUN_EVENT_VARIABLE], static_cast<double>(expected_series[e] % variables));
        const reference_event& x = expected_events[e];
        expect_near(f[QORVEL_RUN_EVENT_START], x.start, "start");
        expect_near(f[QORVEL_RUN_EVENT_END], x.end, "end");
        expect_near(f[QORVEL_RUN_EVENT_DURATION], x.duration, "duration");
        expect_near(f[QORVEL_RUN_EVENT_PEAK], x.peak, "peak");
        expect_near(f[QORVEL_RUN_EVENT_PEAK_STEP], x.peak_step, "peak step");
        expect_near(f[QORVEL_RUN_EVENT_VOLUME_ABOVE], x.volume_above, "volume above");
    }
}

TEST(run_statistics, series_at_the_edges_of_the_conventions) {
    struct statistics_case {
        const char* what;
        std::vector<float> series;
        double threshold;
        double separation;
        // The three step fields feed `selection_of` as first, count and stride.
        std::int64_t first, count, stride;  // count -1: to the end
        // Worked out by hand: duration above, first above, events.
        double duration, first_above, events;
    };
    // Take {0,1,2,1,0} with h=1 at 0..1200 s. Interval 1→2 rises through 1 exactly at 300 s and
    // ends above at step 2. Interval 2→3 starts at step 2 and falls to 1 at 900 s. Joined at step
    // 2, they make one event from 300 s lasting 600 s.
    const statistics_case cases[] = {
        {"a crossing exactly at a saved step", {0, 1, 2, 1, 0}, 1.0, 0, 0, -1, 1, 600, 300, 1},
        {"above from the first step", {3, 2, 0, 0}, 1.0, 0, 0, -1, 1, 450, 0, 1},
        {"above at the last step", {0, 0, 1, 4}, 2.0, 0, 0, -1, 1, 200, 700, 1},
        {"NaN gaps: a lone step above is an event of no duration",
         {3, gap, 3, 3, gap, 0, 3}, 1.0, 0, 0, -1, 1, 500, 0, 3},
        {"a NaN gap shorter than the separation joins two events", {3, gap, 3, 3, gap, 0, 3}, 1.0, 800, 0, -1, 1,
         500, 0, 1},
        {"a flow reversing sign", {2, -2, -1, 3, 0, -0.5f}, 0.5, 0, 0, -1, 1, 550, 0, 2},
        {"never above", {0, 1, 0.5f}, 5.0, 0, 0, -1, 1, 0, none, 0},
        {"touching the threshold is not above", {0, 1, 0, 1}, 1.0, 0, 0, -1, 1, 0, none, 0},
        {"all NaN", {gap, gap, gap}, 1.0, 0, 0, -1, 1, none, none, none},
        {"no step selected", {1, 2}, 1.0, 0, 1, 0, 1, none, none, none},
        {"a window of one step", {0, 5, 7, 1}, 1.0, 0, 2, 1, 1, 0, 600, 1},
        {"events merged by the separation", {2, 0, 2, 0, 0, 0, 2}, 1.0, 400, 0, -1, 1, 600, 0, 2},
        {"a gap equal to the separation is not merged", {2, 0, 2, 0, 0, 0, 2}, 1.0, 300, 0, -1, 1, 600, 0, 3},
        {"two spans meeting at a step equal to the threshold", {2, 1, 2}, 1.0, 0, 0, -1, 1, 600, 0, 2},
        {"no threshold", {0, 3, 1}, none, 0, 0, -1, 1, none, none, none},
        {"every other step, from step 1", {9, 0, 9, 4, 9, 0, 9}, 2.0, 0, 1, 3, 2, 600, 600, 1},
        {"signed zeros and ties", {-0.0f, 0.0f, 1, 1, -0.0f, 0.0f}, 0.5, 0, 0, -1, 1, 600, 450, 1},
    };
    for (const statistics_case& c : cases) {
        SCOPED_TRACE(c.what);
        series_run r({c.series}, 1);
        ASSERT_TRUE(r.run);
        // A count of -1 selects every saved step.
        const std::int64_t count = c.count < 0 ? static_cast<std::int64_t>(c.series.size()) : c.count;
        const qorvel_run_selection s = selection_of(nullptr, nullptr, c.first, count, c.stride);
        // A NaN threshold asks for statistics without thresholds.
        const std::int32_t kind = std::isnan(c.threshold) ? QORVEL_RUN_THRESHOLDS_NONE : QORVEL_RUN_THRESHOLDS_PER_VARIABLE;
        check_against_reference(r.run.get(), {c.series}, s, kind, {c.threshold}, c.separation, {c.threshold});
        double ours[QORVEL_RUN_STAT_COUNT];
        // A null error pointer is accepted, and the hand-worked figures are checked on this second
        // result.
        ASSERT_EQ(qorvel_run_statistics(r.run.get(), &s, kind, &c.threshold, c.separation, ours, QORVEL_RUN_STAT_COUNT,
                                        nullptr),
                  QORVEL_RUN_OK);
        expect_near(ours[QORVEL_RUN_STAT_DURATION_ABOVE], c.duration, "duration by hand");
        expect_near(ours[QORVEL_RUN_STAT_FIRST_ABOVE], c.first_above, "first above by hand");
        expect_near(ours[QORVEL_RUN_STAT_EVENTS], c.events, "events by hand");
    }
}

// Several nodes and variables, NaNs here and there, thresholds per variable
// and per series (one of them NaN: that series has none).
TEST(run_statistics, thresholds_per_variable_and_per_series) {
    constexpr std::int32_t nodes = 3, variables = 2, steps = 40;
    std::vector<std::vector<float>> series;
    for (std::int32_t k = 0; k < nodes * variables; ++k) {
        std::vector<float> x;
        for (std::int32_t t = 0; t < steps; ++t)
            x.push_back((t * 7 + k) % 13 == 0 ? gap : static_cast<float>(std::sin(0.4 * t + k) * (k + 1)));
        series.push_back(x);
    }
    series_run r(series, nodes);
    ASSERT_TRUE(r.run);
    const std::vector<double> per_variable{0.25, -0.5};
    std::vector<double> expanded;
    // Because series are node-major, series k takes the threshold of variable k % variables.
    for (std::int32_t k = 0; k < nodes * variables; ++k) expanded.push_back(per_variable[static_cast<std::size_t>(k % variables)]);
    const qorvel_run_selection all = selection_of(nullptr, nullptr, 0, steps, 1);
    {
        SCOPED_TRACE("per variable");
        check_against_reference(r.run.get(), series, all, QORVEL_RUN_THRESHOLDS_PER_VARIABLE, per_variable, 900,
                                expanded);
    }
    {
        SCOPED_TRACE("per series");
        // Series 2 has a NaN threshold, so its expected statistics carry no events.
        const std::vector<double> per_series{1.5, 0.0, none, -2.0, 3.0, 0.75};
        check_against_reference(r.run.get(), series, all, QORVEL_RUN_THRESHOLDS_PER_SERIES, per_series, 0, per_series);
    }
    {
        SCOPED_TRACE("a selection of nodes and variables in another order");
        const std::vector<std::int32_t> some_nodes{2, 0}, some_variables{1, 0};
        // The selection takes nodes 2 then 0, variables 1 then 0, and saved steps 3 to 32.
        const qorvel_run_selection s = selection_of(&some_nodes, &some_variables, 3, 30, 1);
        // Series index is node × 2 + variable, so the selection's order (node 2 var 1, node 2 var
        // 0, node 0 var 1, node 0 var 0) is 5, 4, 1, 0.
        const std::vector<std::vector<float>> picked{series[5], series[4], series[1], series[0]};
        const std::vector<double> thresholds{0.1, 2.0};
        check_against_reference(r.run.get(), picked, s, QORVEL_RUN_THRESHOLDS_PER_VARIABLE, thresholds, 600,
                                {0.1, 2.0, 0.1, 2.0});
    }
}

// Enough series and steps that the statistics fold pairs of series in
// vector lanes over several batches of steps, with series that leave the
// lanes for the fold step by step (NaN gaps across batch edges, a series
// valued only from a later batch, a late first rise, thresholds the lanes do
// not take): every statistic still that of the plain reading. Values on a
// grid of eighths, so that steps land exactly on zero and on the thresholds
// and extremes tie across batches.
TEST(run_statistics, many_series_over_several_batches) {
    // This gives 8192 series of 300 saved steps each.
    constexpr std::int32_t nodes = 2048, variables = 4, steps = 300;
    std::vector<std::vector<float>> series;
    for (std::int32_t k = 0; k < nodes * variables; ++k) {
        std::vector<float> x;
        for (std::int32_t t = 0; t < steps; ++t) {
            const std::uint32_t hash = static_cast<std::uint32_t>(t) * 2654435761u ^ static_cast<std::uint32_t>(k) * 40503u;
            // hash % 17 runs from 0 to 16, so the noise lies in -1..1 in steps of one eighth.
            const double noise = static_cast<double>(hash % 17) / 8.0 - 1.0;
            double v = 0;
            // Series index modulo 8 picks the shape: a sine, noise, noise shifted up or down,
            // noise with scattered NaNs, a square wave, a late rise, or NaN until step 130.
            switch (k % 8) {
                case 0: v = std::sin(0.37 * t + k) * (1 + k % 5); break;
                case 1: v = noise; break;
                case 2: v = 1.5 + noise; break;
                case 3: v = -1.5 + noise; break;
                // Besides one NaN in every 97 steps, steps 127, 128 and 256 are NaN in every such
                // series.
                case 4: v = (t % 97 == k % 97 || t == 127 || t == 128 || t == 256) ? none : noise; break;
                case 5: v = t % 50 < 25 ? 0.25 : 0.0; break;
                case 6: v = t > 200 ? noise + 0.5 : -1.0; break;
                case 7: v = t < 130 ? none : noise; break;
            }
            // Rounding to eighths keeps each value exact in a float, and NaN samples stay float
            // NaN.
            x.push_back(std::isnan(v) ? gap : static_cast<float>(std::round(v * 8) / 8));
        }
        series.push_back(x);
    }
    series_run r(series, nodes);
    ASSERT_TRUE(r.run);
    const qorvel_run_selection all = selection_of(nullptr, nullptr, 0, steps, 1);
    {
        SCOPED_TRACE("a threshold per variable");
        const std::vector<double> per_variable{0.25, -0.5, 0.0, 0.75};
        std::vector<double> expanded;
        for (std::int32_t k = 0; k < nodes * variables; ++k)
            expanded.push_back(per_variable[static_cast<std::size_t>(k % variables)]);
        check_against_reference(r.run.get(), series, all, QORVEL_RUN_THRESHOLDS_PER_VARIABLE, per_variable, 0,
                                expanded);
    }
    {
        SCOPED_TRACE("thresholds per series, some beyond what the lanes take, every third step");
        const std::vector<double> odd{0.5, none, 1e-31, -3e30, 0.125, -1e-40};
        std::vector<double> per_series;
        // The six thresholds cycle by k % 6 while the variables cycle by k % 4, so each variable
        // meets several of them.
        for (std::int32_t k = 0; k < nodes * variables; ++k) per_series.push_back(odd[static_cast<std::size_t>(k % 6)]);
        // The selection covers saved steps 2, 5, …, 296, which is 99 steps.
        const qorvel_run_selection thinned = selection_of(nullptr, nullptr, 2, 99, 3);
        check_against_reference(r.run.get(), series, thinned, QORVEL_RUN_THRESHOLDS_PER_SERIES, per_series, 0,
                                per_series);
    }
}

TEST(run_statistics, bad_arguments_are_refused_and_nothing_is_written) {
    // One node with two variables, so per-variable thresholds take two doubles and the statistics
    // take 2 × `QORVEL_RUN_STAT_COUNT` doubles.
    series_run r({{0, 1, 2, 3}, {1, 1, 1, 1}}, 1);
    ASSERT_TRUE(r.run);
    constexpr double inf = std::numeric_limits<double>::infinity();
    struct bad_case {
        const char* what;
        std::int64_t stride;
        std::int32_t kind;
        std::vector<double> thresholds;  // empty: NULL
        double separation;
        std::size_t capacity;            // statistics, in doubles
        std::int32_t statistics_status, events_status;
    };
    const std::size_t enough = 2 * QORVEL_RUN_STAT_COUNT;
    const bad_case cases[] = {
        {"an infinite threshold", 1, QORVEL_RUN_THRESHOLDS_PER_VARIABLE, {1.0, inf}, 0, enough,
         QORVEL_RUN_BAD_ARGUMENT, QORVEL_RUN_BAD_ARGUMENT},
        {"a threshold of minus infinity for a series", 1, QORVEL_RUN_THRESHOLDS_PER_SERIES, {-inf, 1.0}, 0, enough,
         QORVEL_RUN_BAD_ARGUMENT, QORVEL_RUN_BAD_ARGUMENT},
        {"a negative separation", 1, QORVEL_RUN_THRESHOLDS_PER_VARIABLE, {1.0, 1.0}, -1, enough,
         QORVEL_RUN_BAD_ARGUMENT, QORVEL_RUN_BAD_ARGUMENT},
        {"a NaN separation", 1, QORVEL_RUN_THRESHOLDS_PER_VARIABLE, {1.0, 1.0}, none, enough, QORVEL_RUN_BAD_ARGUMENT,
         QORVEL_RUN_BAD_ARGUMENT},
        {"an infinite separation", 1, QORVEL_RUN_THRESHOLDS_PER_VARIABLE, {1.0, 1.0}, inf, enough,
         QORVEL_RUN_BAD_ARGUMENT, QORVEL_RUN_BAD_ARGUMENT},
        {"a negative stride", -1, QORVEL_RUN_THRESHOLDS_PER_VARIABLE, {1.0, 1.0}, 0, enough, QORVEL_RUN_BAD_SELECTION,
         QORVEL_RUN_BAD_SELECTION},
        {"no such threshold kind", 1, 3, {1.0, 1.0}, 0, enough, QORVEL_RUN_BAD_ARGUMENT, QORVEL_RUN_BAD_ARGUMENT},
        {"no thresholds given", 1, QORVEL_RUN_THRESHOLDS_PER_VARIABLE, {}, 0, enough, QORVEL_RUN_BAD_ARGUMENT,
         QORVEL_RUN_BAD_ARGUMENT},
        {"an array one double short", 1, QORVEL_RUN_THRESHOLDS_PER_VARIABLE, {1.0, 1.0}, 0, enough - 1,
         QORVEL_RUN_BUFFER_TOO_SMALL, QORVEL_RUN_OK},
        {"events without thresholds", 1, QORVEL_RUN_THRESHOLDS_NONE, {}, 0, enough, QORVEL_RUN_OK,
         QORVEL_RUN_BAD_ARGUMENT},
    };
    for (const bad_case& c : cases) {
        SCOPED_TRACE(c.what);
        // With a stride of -1, the first step is 3 so that the four steps 3..0 would otherwise be
        // in range.
        const qorvel_run_selection s = selection_of(nullptr, nullptr, c.stride < 0 ? 3 : 0, 4, c.stride);
        const double* thresholds = c.thresholds.empty() ? nullptr : c.thresholds.data();
        std::vector<double> stats(enough, -7.0);
        qorvel_run_error error;
        EXPECT_EQ(qorvel_run_statistics(r.run.get(), &s, c.kind, thresholds, c.separation, stats.data(), c.capacity,
                                        &error),
                  c.statistics_status)
            << error.message;
        // The status in `error` matches the one returned.
        EXPECT_EQ(error.status, c.statistics_status);
        // A refused call must leave the -7 fill untouched.
        if (c.statistics_status != QORVEL_RUN_OK) {
            EXPECT_EQ(stats, std::vector<double>(enough, -7.0));
        }
        std::vector<double> events(64, -7.0);
        // The -5 shows whether a refused call wrote a count.
        std::int64_t count = -5;
        EXPECT_EQ(qorvel_run_events(r.run.get(), &s, c.kind, thresholds, c.separation, events.data(), 8, &count, &error),
                  c.events_status)
            << error.message;
        if (c.events_status != QORVEL_RUN_OK) {
            EXPECT_EQ(events, std::vector<double>(64, -7.0));
            EXPECT_EQ(count, -5);
        }
    }
    // Too small an array for the events: their number, and nothing written.
    const qorvel_run_selection all = selection_of(nullptr, nullptr, 0, 4, 1);
    // At 0.5, series {0,1,2,3} crosses once and {1,1,1,1} stays above throughout, so each gives
    // one event: two in all.
    const double low[] = {0.5, 0.5};
    std::vector<double> events(8, -7.0);
    std::int64_t count = -1;
    qorvel_run_error error;
    // A capacity of one event is short of two, so the count comes back and the buffer stays
    // unwritten.
    EXPECT_EQ(qorvel_run_events(r.run.get(), &all, QORVEL_RUN_THRESHOLDS_PER_VARIABLE, low, 0, events.data(), 1, &count,
                                &error),
              QORVEL_RUN_BUFFER_TOO_SMALL);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(events, std::vector<double>(8, -7.0));
    // A null buffer is refused when the capacity is not zero.
    EXPECT_EQ(qorvel_run_events(r.run.get(), &all, QORVEL_RUN_THRESHOLDS_PER_VARIABLE, low, 0, nullptr, 1, &count,
                                &error),
              QORVEL_RUN_BAD_ARGUMENT);
    // The count pointer may not be null.
    EXPECT_EQ(qorvel_run_events(r.run.get(), &all, QORVEL_RUN_THRESHOLDS_PER_VARIABLE, low, 0, nullptr, 0, nullptr,
                                &error),
              QORVEL_RUN_BAD_ARGUMENT);
    // A null run is refused.
    EXPECT_EQ(qorvel_run_statistics(nullptr, &all, QORVEL_RUN_THRESHOLDS_NONE, nullptr, 0, events.data(), 8, &error),
              QORVEL_RUN_BAD_ARGUMENT);
    // A null statistics array with a nonzero capacity is refused.
    EXPECT_EQ(qorvel_run_statistics(r.run.get(), &all, QORVEL_RUN_THRESHOLDS_NONE, nullptr, 0, nullptr, enough, &error),
              QORVEL_RUN_BAD_ARGUMENT);
}

}  // namespace
