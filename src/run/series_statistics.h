// series_statistics.h - the statistics of one series, folded step by step.
//
// The series is linear between its saved steps; an interval that touches
// a NaN counts nothing. Volumes are trapezoids, split at the interpolated
// zero crossing; time above a threshold ends at the interpolated crossing
// or at the edge of a NaN gap. The spans above are merged into events when
// the gap between them is shorter than the separation. One rule for both
// qorvel_run_statistics and qorvel_run_events, so their counts agree.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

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
// take(const event_record&); this one takes none, so the statistics alone
// fold without a call that the state's fields would escape into.
struct no_events {
    void take(const event_record&) noexcept {}
};

// A block of steps of one series summed by the lanes (statistics_lanes.h):
// every interval from the step before the block to its last step has both
// ends valued and finite (else the sums are not finite and the block is
// folded step by step instead). Sums over the block's values v:
struct lane_block {
    // The sums of p = max(v, 0) and of n = max(-v, 0), each less what its
    // side of zero loses to the other where an interval (a, b) crosses
    // zero: half of (p_a n_b + p_b n_a) / (|a| + |b|), summed over them.
    double positive = 0.0;
    double negative = 0.0;
    double above = 0.0;     // the intervals' fractions of time above the threshold
    std::int64_t rises = 0; // intervals from not above to above
    double max = 0.0, min = 0.0;  // of the block's values
    std::int64_t intervals = 0;
    float last = 0.0f;      // the block's last value, at last_time
    double last_time = 0.0;
};

class series_statistics {
public:
    // A NaN threshold: no threshold, its fields NaN. The separation is >= 0.
    void begin(double threshold, double separation) noexcept {
        *this = series_statistics{};
        threshold_ = threshold;
        has_threshold_ = !std::isnan(threshold);
        separation_ = separation;
        // The lanes count events as spans (no merging) and take the
        // threshold's distance from float values in double without
        // guarding against underflow: thresholds of a float's range.
        // Other thresholds are followed step by step beside the lanes' sums.
        const double size = std::fabs(threshold);
        spans_by_step_ = has_threshold_ && !(separation == 0.0 && (size == 0.0 || (size >= 1e-30 && size <= 1e30)));
    }

    // Whether the lanes may fold this series' next block of steps: the
    // step before it was valued.
    bool takes_blocks() const noexcept { return has_prev_; }
    // Whether the time above the threshold is folded step by step beside
    // the lanes' sums (fold_above), not taken from the lanes.
    bool spans_by_step() const noexcept { return spans_by_step_; }
    double previous() const noexcept { return prev_; }
    // The threshold the lanes take (0 for none, or for one they do not follow).
    double threshold_or_zero() const noexcept { return has_threshold_ && !spans_by_step_ ? threshold_ : 0.0; }
    float maximum() const noexcept { return max_; }
    float minimum() const noexcept { return min_; }
    double previous_time() const noexcept { return prev_time_; }

    // Whether a block summed by the lanes can be folded as summed: its
    // values were all finite.
    static bool accepts(const lane_block& b) noexcept {
        return std::isfinite(b.positive) && std::isfinite(b.negative);
    }

    // Whether a block that rises above the threshold gives the first time above.
    bool needs_first_rise(const lane_block& b) const noexcept {
        return has_threshold_ && !spans_by_step_ && b.rises > 0 && std::isnan(first_above_);
    }

    // The time the series rises above the threshold between a at
    // `prev_time` and b at `time` (a not above, b above), as the fold
    // interpolates it.
    double rise_time(double a, double b, double prev_time, double time) const noexcept {
        const double u = a - threshold_, w = b - threshold_;
        return rise_start(u, (time - prev_time) * (w / (w - u)), prev_time, time);
    }

    // Folds the sums of an accepted block whose intervals are each `dt`
    // long; the block's extremes replace the running ones when strictly
    // beyond them, at the steps the caller found for them. Then either
    // fold_block_above, or fold_above for each of the block's steps.
    void fold_block_sums(const lane_block& b, double dt, std::int64_t max_step, std::int64_t min_step) noexcept;

    // The time above from the lanes, `first_rise` (when needs_first_rise)
    // the time of the block's first rise; the block's last step becomes
    // the step before the next.
    void fold_block_above(const lane_block& b, double dt, double first_rise) noexcept;

    // The time above over the interval to the next step of an accepted
    // block (valued, finite), as the fold step by step takes it.
    template <class sink_type>
    void fold_above(float value, double time, std::int64_t step, sink_type& sink) noexcept {
        const double b = value;
        above(prev_ - threshold_, b - threshold_, time - prev_time_, time, value, step, sink);
        prev_ = b;
        prev_time_ = time;
    }

    // The value of the next selected step, at `time`, saved-step index `step`.
    template <class sink_type>
    void fold(float value, double time, std::int64_t step, sink_type& sink) noexcept {
        if (value != value) {
            // The edge of a NaN gap ends the interval and any span above.
            if (has_prev_ && in_span_) close_span(prev_time_, sink);
            has_prev_ = false;
            return;
        }
        if (!valued_) {
            valued_ = true;
            max_ = min_ = value;
            max_step_ = min_step_ = step;
        } else {
            if (value > max_) max_ = value, max_step_ = step;
            if (value < min_) min_ = value, min_step_ = step;
        }
        const double b = value;
        if (!has_prev_) {
            has_prev_ = true;
            prev_ = b;
            prev_time_ = time;
            if (has_threshold_ && b > threshold_) open_span(time, value, step);
            return;
        }
        const double a = prev_;
        const double dt = time - prev_time_;
        const double area = 0.5 * dt * (a + b);
        covered_ += dt;
        volume_ += area;
        if (a >= 0.0 && b >= 0.0) {
            positive_ += area;
        } else if (a <= 0.0 && b <= 0.0) {
            negative_ += area;
        } else {
            // Two triangles meeting at the zero crossing.
            const double high = a > 0.0 ? a : b, low = a > 0.0 ? b : a;
            const double half_share = 0.5 * dt / (high - low);
            positive_ += half_share * high * high;
            negative_ -= half_share * low * low;
        }
        if (has_threshold_) above(a - threshold_, b - threshold_, dt, time, value, step, sink);
        prev_ = b;
        prev_time_ = time;
    }

    // The series has no more steps.
    template <class sink_type>
    void finish(sink_type& sink) noexcept {
        if (in_span_) close_span(prev_time_, sink);
        if (pending_) {
            sink.take(event_);
            pending_ = false;
        }
    }

    bool valued() const noexcept { return valued_; }
    std::int64_t events() const noexcept { return events_; }

    // The fields of qorvel_run_statistics, QORVEL_RUN_STAT_COUNT of them.
    void write(double* fields) const noexcept;

private:
    // One interval, both ends valued: u and w are its ends less the threshold.
    template <class sink_type>
    void above(double u, double w, double dt, double time, float value, std::int64_t step,
               sink_type& sink) noexcept {
        if (u > 0.0) {
            if (w > 0.0) {
                duration_ += dt;
                span_.duration += dt;
                span_.volume_above += 0.5 * dt * (u + w);
                if (value > span_.peak) span_.peak = value, span_.peak_step = step;
                return;
            }
            // Down through the threshold; exactly at the step when w is 0.
            const double part = dt * (u / (u - w));
            duration_ += part;
            span_.duration += part;
            span_.volume_above += 0.5 * part * u;
            close_span(w == 0.0 ? time : prev_time_ + part, sink);
        } else if (w > 0.0) {
            const double part = dt * (w / (w - u));
            open_span(rise_start(u, part, prev_time_, time), value, step);
            duration_ += part;
            span_.duration += part;
            span_.volume_above += 0.5 * part * w;
        }
    }

    // Up through the threshold over the last `part` of an interval; exactly
    // at the earlier step when u, its distance above there, is 0.
    static double rise_start(double u, double part, double prev_time, double time) noexcept {
        return u == 0.0 ? prev_time : time - part;
    }

    void open_span(double start, float value, std::int64_t step) noexcept {
        in_span_ = true;
        span_ = event_record{};
        span_.start = span_.end = start;
        span_.peak = value;
        span_.peak_step = step;
        if (std::isnan(first_above_)) first_above_ = start;
    }

    // Ends the span at `end`, merging it into the pending event when the
    // gap between them is shorter than the separation.
    template <class sink_type>
    void close_span(double end, sink_type& sink) noexcept {
        in_span_ = false;
        span_.end = end;
        if (pending_ && span_.start - event_.end < separation_) {
            event_.end = end;
            event_.duration += span_.duration;
            event_.volume_above += span_.volume_above;
            if (span_.peak > event_.peak) event_.peak = span_.peak, event_.peak_step = span_.peak_step;
            return;
        }
        if (pending_) sink.take(event_);
        event_ = span_;
        pending_ = true;
        ++events_;
    }

    double threshold_ = std::numeric_limits<double>::quiet_NaN();
    double separation_ = 0.0;
    bool has_threshold_ = false;
    bool spans_by_step_ = false;

    bool valued_ = false;
    float max_ = 0.0f, min_ = 0.0f;
    std::int64_t max_step_ = -1, min_step_ = -1;

    bool has_prev_ = false;  // the previous step was valued
    double prev_ = 0.0, prev_time_ = 0.0;
    double volume_ = 0.0, positive_ = 0.0, negative_ = 0.0, covered_ = 0.0;

    double duration_ = 0.0;
    double first_above_ = std::numeric_limits<double>::quiet_NaN();
    std::int64_t events_ = 0;
    bool in_span_ = false;   // the series is above since span_.start
    event_record span_;
    bool pending_ = false;   // event_ is the latest event, open to merging
    event_record event_;
};

}  // namespace qorvel::run
