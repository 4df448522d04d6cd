// series_statistics.cpp - the fields a series' statistics hand out.
#include "run/series_statistics.h"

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

}  // namespace qorvel::run
