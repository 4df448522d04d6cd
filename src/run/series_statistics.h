// series_statistics.h - the statistics of many series, folded a step at a
// time across all of them.
//
// The series is linear between its saved steps; an interval that touches
// a NaN counts nothing. Volumes are trapezoids, split at the interpolated
// zero crossing; time above a threshold ends at the interpolated crossing
// or at the edge of a NaN gap. The spans above are merged into events when
// the gap between them is shorter than the separation. One rule for both
// qorvel_run_statistics and qorvel_run_events, so their counts agree.
//
// The sums of every series lie in arrays, one per sum, so that a step of a
// band of series folds lane by lane with selects instead of branches (the
// sign of a noisy series changes at random, and a branch on it is
// mispredicted as often as not). Intervals that open or close a span, or
// touch a NaN, change a series' state: those few go one by one through
// fold_edge, which holds the whole rule; the lanes hold the same
// arithmetic for the common intervals, so both give the same bits.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qorvel::run {

// One event above a threshold, or one span of it before merging.
struct event_record {
    double start = 0.0;         // seconds from the start of the run
    double end = 0.0;
    double duration = 0.0;      // seconds above within [start, end]
    float peak = 0.0f;          // largest saved value inside
    std::int64_t peak_step = -1;
    double volume_above = 0.0;  // integral of (value - threshold) where above
};

// A sink takes the finished events of a series, in time order, through
// take(const event_record&) with its `series` member naming the series.
struct no_events {
    void take(const event_record&) noexcept {}
    std::int64_t series = 0;
};

// The trapezoid of one interval, both ends valued, and its parts above
// and below zero, split at the interpolated zero crossing. Written with
// selects so that it folds lane by lane; where a part is not taken it is
// +0, which leaves a running sum (never -0) unchanged.
struct interval_parts {
    double area, positive, negative;
};

inline interval_parts parts_of(double a, double b, double dt) noexcept {
    const double area = 0.5 * dt * (a + b);
    const bool both_positive = (a >= 0.0) & (b >= 0.0);
    const bool both_negative = (a <= 0.0) & (b <= 0.0);
    // Two triangles meeting at the zero crossing (a quotient of no use, and
    // not taken, when the ends have one sign).
    const double high = a > 0.0 ? a : b, low = a > 0.0 ? b : a;
    const double half_share = 0.5 * dt / (high - low);
    const double mixed_positive = half_share * high * high, mixed_negative = -(half_share * low * low);
    return {area, both_positive ? area : both_negative ? 0.0 : mixed_positive,
            both_positive ? 0.0 : both_negative ? area : mixed_negative};
}

class series_statistics {
public:
    series_statistics() = default;
    ~series_statistics() { release(); }
    series_statistics(const series_statistics&) = delete;
    series_statistics& operator=(const series_statistics&) = delete;

    // Room for `series` series and a band of `band` of them; false when
    // there is no memory.
    bool take(std::int64_t series, std::int64_t band) noexcept;

    // A NaN threshold: no threshold, its fields NaN. The separation is >= 0.
    void begin(std::int64_t k, double threshold, double separation) noexcept {
        constexpr double none = std::numeric_limits<double>::quiet_NaN();
        prev_[k] = none;
        threshold_[k] = threshold;
        volume_[k] = positive_[k] = negative_[k] = covered_[k] = duration_[k] = 0.0;
        max_[k] = min_[k] = 0.0;
        max_step_[k] = min_step_[k] = -1.0;
        span_duration_[k] = span_volume_[k] = span_peak_[k] = 0.0;
        span_peak_step_[k] = -1.0;
        edges_[k] = series_edges{};
        separation_ = separation;
    }

    // The values of the next selected step of series first .. first + band - 1
    // (row[j] for series first + j), at `time`, saved-step index `step`;
    // `previous_time` is the time of the selected step before it (any
    // value for the first step).
    template <class sink_type>
    void fold_row(std::int64_t first, std::int64_t band, const float* row, double time, double previous_time,
                  std::int64_t step, sink_type& sink) noexcept {
        const double dt = time - previous_time;
        const double at = static_cast<double>(step);
        std::int64_t* const list = edge_list_;
        std::int64_t count = 0;
        std::int64_t j = 0;
#if defined(__SSE2__)
        // Two series a lane pair: SSE2 is in every x86-64 processor, so
        // nothing is chosen at run time.
        double* const prev = prev_ + first;
        const double* const threshold = threshold_ + first;
        double *const volume = volume_ + first, *const positive = positive_ + first, *const negative = negative_ + first;
        double *const covered = covered_ + first, *const duration = duration_ + first;
        double *const max = max_ + first, *const min = min_ + first;
        double *const max_step = max_step_ + first, *const min_step = min_step_ + first;
        double *const span_duration = span_duration_ + first, *const span_volume = span_volume_ + first;
        double *const span_peak = span_peak_ + first, *const span_peak_step = span_peak_step_ + first;
        const __m128d zero = _mm_setzero_pd(), lane_dt = _mm_set1_pd(dt), half_dt = _mm_set1_pd(0.5 * dt);
        const __m128d lane_at = _mm_set1_pd(at), sign = _mm_set1_pd(-0.0);
        const auto pick = [](__m128d mask, __m128d yes, __m128d no) {
            return _mm_or_pd(_mm_and_pd(mask, yes), _mm_andnot_pd(mask, no));
        };
        for (; j + 2 <= band; j += 2) {
            const __m128d a = _mm_loadu_pd(prev + j);
            const __m128d b = _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + j))));
            const __m128d h = _mm_loadu_pd(threshold + j);
            const __m128d u = _mm_sub_pd(a, h), w = _mm_sub_pd(b, h);
            const __m128d u_above = _mm_cmpgt_pd(u, zero), w_above = _mm_cmpgt_pd(w, zero);
            const __m128d regular = _mm_andnot_pd(_mm_xor_pd(u_above, w_above), _mm_cmpord_pd(a, b));
            // parts_of, lane by lane.
            const __m128d area = _mm_mul_pd(half_dt, _mm_add_pd(a, b));
            const __m128d both_positive = _mm_and_pd(_mm_cmpge_pd(a, zero), _mm_cmpge_pd(b, zero));
            const __m128d both_negative = _mm_and_pd(_mm_cmple_pd(a, zero), _mm_cmple_pd(b, zero));
            // Where the parts are taken the ends have strict opposite signs,
            // so the higher end is the larger.
            const __m128d high = _mm_max_pd(a, b), low = _mm_min_pd(a, b);
            const __m128d half_share = _mm_div_pd(half_dt, _mm_sub_pd(high, low));
            const __m128d mixed_positive = _mm_mul_pd(_mm_mul_pd(half_share, high), high);
            const __m128d mixed_negative = _mm_xor_pd(sign, _mm_mul_pd(_mm_mul_pd(half_share, low), low));
            const __m128d part_positive = pick(both_positive, area, _mm_andnot_pd(both_negative, mixed_positive));
            const __m128d part_negative = _mm_andnot_pd(both_positive, pick(both_negative, area, mixed_negative));
            _mm_storeu_pd(volume + j, _mm_add_pd(_mm_loadu_pd(volume + j), _mm_and_pd(regular, area)));
            _mm_storeu_pd(positive + j, _mm_add_pd(_mm_loadu_pd(positive + j), _mm_and_pd(regular, part_positive)));
            _mm_storeu_pd(negative + j, _mm_add_pd(_mm_loadu_pd(negative + j), _mm_and_pd(regular, part_negative)));
            _mm_storeu_pd(covered + j, _mm_add_pd(_mm_loadu_pd(covered + j), _mm_and_pd(regular, lane_dt)));
            const __m128d above = _mm_and_pd(regular, u_above);
            const __m128d above_dt = _mm_and_pd(above, lane_dt);
            _mm_storeu_pd(duration + j, _mm_add_pd(_mm_loadu_pd(duration + j), above_dt));
            _mm_storeu_pd(span_duration + j, _mm_add_pd(_mm_loadu_pd(span_duration + j), above_dt));
            _mm_storeu_pd(span_volume + j, _mm_add_pd(_mm_loadu_pd(span_volume + j),
                                                      _mm_and_pd(above, _mm_mul_pd(half_dt, _mm_add_pd(u, w)))));
            const __m128d old_peak = _mm_loadu_pd(span_peak + j);
            const __m128d peak = _mm_and_pd(above, _mm_cmpgt_pd(b, old_peak));
            _mm_storeu_pd(span_peak + j, pick(peak, b, old_peak));
            _mm_storeu_pd(span_peak_step + j, pick(peak, lane_at, _mm_loadu_pd(span_peak_step + j)));
            const __m128d old_max = _mm_loadu_pd(max + j), old_min = _mm_loadu_pd(min + j);
            const __m128d larger = _mm_and_pd(regular, _mm_cmpgt_pd(b, old_max));
            const __m128d smaller = _mm_and_pd(regular, _mm_cmplt_pd(b, old_min));
            _mm_storeu_pd(max + j, pick(larger, b, old_max));
            _mm_storeu_pd(max_step + j, pick(larger, lane_at, _mm_loadu_pd(max_step + j)));
            _mm_storeu_pd(min + j, pick(smaller, b, old_min));
            _mm_storeu_pd(min_step + j, pick(smaller, lane_at, _mm_loadu_pd(min_step + j)));
            _mm_storeu_pd(prev + j, pick(regular, b, a));
            // The lanes that go one by one, listed without a branch.
            const int taken = _mm_movemask_pd(regular);
            list[count] = j;
            count += ~taken & 1;
            list[count] = j + 1;
            count += (~taken >> 1) & 1;
        }
#endif
        // The rest of the band (all of it without SSE2) goes one by one.
        for (; j < band; ++j) list[count++] = j;
        edges_folded_ += count;
        for (std::int64_t n = 0; n < count; ++n) {
            const std::int64_t lane = list[n];
            sink.series = first + lane;
            fold_edge(first + lane, row[lane], time, previous_time, at, sink);
        }
    }

    // Series k has no more steps; `last_time` is the time of its last
    // selected step.
    template <class sink_type>
    void finish(std::int64_t k, double last_time, sink_type& sink) noexcept {
        sink.series = k;
        series_edges& e = edges_[k];
        if (e.in_span) close_span(k, last_time, sink);
        if (e.pending) {
            sink.take(e.event);
            e.pending = false;
        }
    }

    bool valued(std::int64_t k) const noexcept { return edges_[k].valued; }
    std::int64_t events(std::int64_t k) const noexcept { return edges_[k].events; }
    // Intervals that went one by one, over the whole pass (for measuring).
    std::int64_t edges_folded() const noexcept { return edges_folded_; }

    // The fields of qorvel_run_statistics of series k, QORVEL_RUN_STAT_COUNT of them.
    void write(std::int64_t k, double* fields) const noexcept;

private:
    // What changes only at the edges: the first value, a span opening or
    // closing, an event pending.
    struct series_edges {
        bool valued = false;
        bool in_span = false;   // the series is above since span_start
        bool pending = false;   // event is the latest event, open to merging
        std::int64_t events = 0;
        double first_above = std::numeric_limits<double>::quiet_NaN();
        double span_start = 0.0;
        event_record event;
    };

    // The whole rule for one step of series k.
    template <class sink_type>
    void fold_edge(std::int64_t k, float value, double time, double previous_time, double step,
                   sink_type& sink) noexcept {
        series_edges& e = edges_[k];
        const double a = prev_[k];
        const bool has_prev = a == a;
        if (value != value) {
            // The edge of a NaN gap ends the interval and any span above.
            if (has_prev && e.in_span) close_span(k, previous_time, sink);
            prev_[k] = std::numeric_limits<double>::quiet_NaN();
            return;
        }
        const double b = value;
        if (!e.valued) {
            e.valued = true;
            max_[k] = min_[k] = b;
            max_step_[k] = min_step_[k] = step;
        } else {
            if (b > max_[k]) max_[k] = b, max_step_[k] = step;
            if (b < min_[k]) min_[k] = b, min_step_[k] = step;
        }
        prev_[k] = b;
        const double h = threshold_[k];
        if (!has_prev) {
            if (b > h) open_span(k, time, b, step);
            return;
        }
        const double dt = time - previous_time;
        const interval_parts p = parts_of(a, b, dt);
        covered_[k] += dt;
        volume_[k] += p.area;
        positive_[k] += p.positive;
        negative_[k] += p.negative;
        // Without a threshold (NaN) neither end is above.
        const double u = a - h, w = b - h;
        if (u > 0.0) {
            if (w > 0.0) {
                duration_[k] += dt;
                span_duration_[k] += dt;
                span_volume_[k] += 0.5 * dt * (u + w);
                if (b > span_peak_[k]) span_peak_[k] = b, span_peak_step_[k] = step;
                return;
            }
            // Down through the threshold; exactly at the step when w is 0.
            const double part = dt * (u / (u - w));
            duration_[k] += part;
            span_duration_[k] += part;
            span_volume_[k] += 0.5 * part * u;
            close_span(k, w == 0.0 ? time : previous_time + part, sink);
        } else if (w > 0.0) {
            // Up through the threshold; exactly at the earlier step when u is 0.
            const double part = dt * (w / (w - u));
            open_span(k, u == 0.0 ? previous_time : time - part, b, step);
            duration_[k] += part;
            span_duration_[k] += part;
            span_volume_[k] += 0.5 * part * w;
        }
    }

    void open_span(std::int64_t k, double start, double value, double step) noexcept {
        series_edges& e = edges_[k];
        e.in_span = true;
        e.span_start = start;
        span_duration_[k] = span_volume_[k] = 0.0;
        span_peak_[k] = value;
        span_peak_step_[k] = step;
        if (std::isnan(e.first_above)) e.first_above = start;
    }

    // Ends the span of series k at `end`, merging it into the pending event
    // when the gap between them is shorter than the separation.
    template <class sink_type>
    void close_span(std::int64_t k, double end, sink_type& sink) noexcept {
        series_edges& e = edges_[k];
        e.in_span = false;
        event_record span;
        span.start = e.span_start;
        span.end = end;
        span.duration = span_duration_[k];
        span.volume_above = span_volume_[k];
        span.peak = static_cast<float>(span_peak_[k]);
        span.peak_step = static_cast<std::int64_t>(span_peak_step_[k]);
        if (e.pending && span.start - e.event.end < separation_) {
            e.event.end = end;
            e.event.duration += span.duration;
            e.event.volume_above += span.volume_above;
            if (span.peak > e.event.peak) e.event.peak = span.peak, e.event.peak_step = span.peak_step;
            return;
        }
        if (e.pending) sink.take(e.event);
        e.event = span;
        e.pending = true;
        ++e.events;
    }

    void release() noexcept;

    // Per series, in arrays of the call's series. Values and steps are kept
    // as doubles (floats and step indices convert exactly), so that every
    // lane of the fold is one width.
    double* block_ = nullptr;  // holds every array below
    double* prev_ = nullptr;  // the previous step's value, NaN when none
    double* threshold_ = nullptr;
    double *volume_ = nullptr, *positive_ = nullptr, *negative_ = nullptr, *covered_ = nullptr;
    double* duration_ = nullptr;
    double *max_ = nullptr, *min_ = nullptr, *max_step_ = nullptr, *min_step_ = nullptr;
    // Of the span above the series is in (when in one).
    double *span_duration_ = nullptr, *span_volume_ = nullptr, *span_peak_ = nullptr, *span_peak_step_ = nullptr;
    series_edges* edges_ = nullptr;
    // Per series of a band: those whose step goes one by one.
    std::int64_t* edge_list_ = nullptr;
    double separation_ = 0.0;
    std::int64_t edges_folded_ = 0;
};

}  // namespace qorvel::run
