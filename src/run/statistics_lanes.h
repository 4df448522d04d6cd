// statistics_lanes.h - the common case of the statistics fold, several
// series at a time down a batch of steps.
//
// Most intervals need no decision, only arithmetic: the parts either side
// of zero and of the threshold come out of one formula whether the interval
// crosses or not (a fraction of 1 or 0 when it does not), so several
// series fold in the doubles of a vector register without a branch. NaN and
// infinite values make the block's sums non-finite, and such a block, or
// one that needs what only the fold step by step gives (the time first
// above), is folded again step by step (series_statistics::fold).
#pragma once

#include <cstddef>
#include <cstdint>

#include "run/series_statistics.h"

namespace qorvel::run {

// Series the lanes fold at once on this processor: 2 (SSE2) or 4 (AVX2);
// 1 where the build has neither (the lanes' arithmetic in plain doubles).
int statistics_lane_width() noexcept;

// Sums `rows` rows of the `width` adjacent series whose first values are
// the floats at `column` (rows `row_bytes` apart), given the value of each
// at the step before and its threshold (0 for none): each series' sums,
// extremes, interval count and last value (its time is the caller's).
void sum_lanes(int width, const unsigned char* column, std::size_t row_bytes, std::int64_t rows,
               const double* previous, const double* threshold, lane_block* out) noexcept;

}  // namespace qorvel::run
