// series_statistics.cpp - the memory of the statistics' state and the
// fields they hand out.
#include "run/series_statistics.h"

#include <new>

#include "qorvel_run.h"

namespace qorvel::run {

bool series_statistics::take(std::int64_t series, std::int64_t band) noexcept {
    release();
    double** const sums[] = {&prev_,     &threshold_, &volume_,        &positive_,    &negative_,
                             &covered_,  &duration_,  &max_,           &min_,         &max_step_,
                             &min_step_, &span_duration_, &span_volume_, &span_peak_, &span_peak_step_};
    // One block, each sum's array a few cache lines off a page boundary
    // from the last: arrays that began on page boundaries (as separate
    // allocations of this size do) would share cache sets lane for lane.
    constexpr std::size_t page = 4096 / sizeof(double), stagger = 40;
    const std::size_t stride = (static_cast<std::size_t>(series) + page - 1) / page * page + stagger;
    block_ = new (std::nothrow) double[stride * (sizeof sums / sizeof sums[0])];
    if (block_ != nullptr)
        for (std::size_t f = 0; f < sizeof sums / sizeof sums[0]; ++f) *sums[f] = block_ + f * stride;
    edges_ = new (std::nothrow) series_edges[static_cast<std::size_t>(series)];
    edge_list_ = new (std::nothrow) std::int64_t[static_cast<std::size_t>(band)];
    edges_folded_ = 0;
    return block_ && edges_ && edge_list_;
}

void series_statistics::release() noexcept {
    delete[] block_;
    delete[] edges_;
    delete[] edge_list_;
    block_ = nullptr;
    edges_ = nullptr;
    edge_list_ = nullptr;
}

void series_statistics::write(std::int64_t k, double* fields) const noexcept {
    constexpr double none = std::numeric_limits<double>::quiet_NaN();
    const series_edges& e = edges_[k];
    if (!e.valued) {
        // No value, no statistic: nothing here may read as a result.
        for (int f = 0; f < QORVEL_RUN_STAT_COUNT; ++f) fields[f] = none;
        fields[QORVEL_RUN_STAT_MAX_STEP] = fields[QORVEL_RUN_STAT_MIN_STEP] = -1.0;
        return;
    }
    const bool has_threshold = !std::isnan(threshold_[k]);
    fields[QORVEL_RUN_STAT_MAX] = max_[k];
    fields[QORVEL_RUN_STAT_MAX_STEP] = max_step_[k];
    fields[QORVEL_RUN_STAT_MIN] = min_[k];
    fields[QORVEL_RUN_STAT_MIN_STEP] = min_step_[k];
    fields[QORVEL_RUN_STAT_MEAN] = covered_[k] > 0.0 ? volume_[k] / covered_[k] : none;
    fields[QORVEL_RUN_STAT_VOLUME] = volume_[k];
    fields[QORVEL_RUN_STAT_VOLUME_POSITIVE] = positive_[k];
    fields[QORVEL_RUN_STAT_VOLUME_NEGATIVE] = negative_[k];
    fields[QORVEL_RUN_STAT_COVERED] = covered_[k];
    fields[QORVEL_RUN_STAT_DURATION_ABOVE] = has_threshold ? duration_[k] : none;
    fields[QORVEL_RUN_STAT_FIRST_ABOVE] = e.first_above;
    fields[QORVEL_RUN_STAT_EVENTS] = has_threshold ? static_cast<double>(e.events) : none;
}

}  // namespace qorvel::run
