// series_statistics.cpp - the fields a series' statistics hand out.
#include "run/series_statistics.h"

#include <algorithm>

#include "qorvel_run.h"

namespace qorvel::run {

void series_statistics::write(double* fields) const noexcept {
    constexpr double none = std::numeric_limits<double>::quiet_NaN();
    if (!valued_) {
        // No value, no statistic: nothing here may read as a result.
        for (int k = 0; k < QORVEL_RUN_STAT_COUNT; ++k) fields[k] = none;
        fields[QORVEL_RUN_STAT_MAX_STEP] = fields[QORVEL_RUN_STAT_MIN_STEP] = -1.0;
        return;
    }
    fields[QORVEL_RUN_STAT_MAX] = max_;
    fields[QORVEL_RUN_STAT_MAX_STEP] = static_cast<double>(max_step_);
    fields[QORVEL_RUN_STAT_MIN] = min_;
    fields[QORVEL_RUN_STAT_MIN_STEP] = static_cast<double>(min_step_);
    fields[QORVEL_RUN_STAT_MEAN] = covered_ > 0.0 ? volume_ / covered_ : none;
    fields[QORVEL_RUN_STAT_VOLUME] = volume_;
    fields[QORVEL_RUN_STAT_VOLUME_POSITIVE] = positive_;
    fields[QORVEL_RUN_STAT_VOLUME_NEGATIVE] = negative_;
    fields[QORVEL_RUN_STAT_COVERED] = covered_;
    fields[QORVEL_RUN_STAT_DURATION_ABOVE] = has_threshold_ ? duration_ : none;
    fields[QORVEL_RUN_STAT_FIRST_ABOVE] = first_above_;
    fields[QORVEL_RUN_STAT_EVENTS] = has_threshold_ ? static_cast<double>(events_) : none;
}

void series_statistics::fold_block_sums(const lane_block& b, double dt, std::int64_t max_step,
                                        std::int64_t min_step) noexcept {
    // A trapezoid sum over an unbroken stretch is the sum of its values
    // less half of each end: the block's sums hold its own values, so the
    // step before it comes in by half and its last goes out by half.
    const double before_positive = prev_ > 0.0 ? prev_ : 0.0, before_negative = prev_ < 0.0 ? -prev_ : 0.0;
    const double last = b.last;
    const double last_positive = last > 0.0 ? last : 0.0, last_negative = last < 0.0 ? -last : 0.0;
    const double positive = b.positive + 0.5 * (before_positive - last_positive);
    const double negative = b.negative + 0.5 * (before_negative - last_negative);
    volume_ += dt * (positive - negative);
    // Each part is >= 0 interval by interval; where a crossing's part is
    // tiny against the other side, rounding alone could take it below.
    positive_ += dt * std::max(0.0, positive);
    negative_ -= dt * std::max(0.0, negative);
    covered_ += dt * static_cast<double>(b.intervals);
    if (b.max > max_) max_ = static_cast<float>(b.max), max_step_ = max_step;
    if (b.min < min_) min_ = static_cast<float>(b.min), min_step_ = min_step;
}

void series_statistics::fold_block_above(const lane_block& b, double dt, double first_rise) noexcept {
    if (has_threshold_) {
        duration_ += dt * b.above;
        if (b.rises > 0 && std::isnan(first_above_)) first_above_ = first_rise;
        // Events are counted as their spans close (with no separation
        // every span is an event): the rises, and the span open before the
        // block, less the one still open after it.
        const bool above_now = b.last > threshold_;
        events_ += b.rises + (in_span_ ? 1 : 0) - (above_now ? 1 : 0);
        in_span_ = above_now;
        // The spans the block opened are not recorded, so none is there
        // for the next span to merge with (none would: no separation).
        pending_ = false;
    }
    prev_ = b.last;
    prev_time_ = b.last_time;
}

}  // namespace qorvel::run
