// statistics_lanes.h - the common case of the statistics fold, two series
// at a time down a batch of steps.
//
// Most intervals need no decision, only arithmetic: the parts either side
// of zero and of the threshold come out of one formula whether the interval
// crosses or not (a fraction of 1 or 0 when it does not), so two series
// fold in the two doubles of a vector register without a branch. NaN and
// infinite values make the block's sums non-finite, and such a block, or
// one that needs what only the fold step by step gives (the time first
// above), is folded again step by step (series_statistics::fold).
#pragma once

#include <cstddef>
#include <cstdint>

#include "run/series_statistics.h"

namespace qorvel::run {

// Whether this build and processor have the lanes.
bool statistics_lanes_available() noexcept;

// Sums `rows` rows of the two adjacent series whose first values are the
// floats at `column` (rows `row_bytes` apart), given the value of each at
// the step before and its threshold (0 for none). Fills the sums, the
// extremes, the interval count and the last values of both blocks; the
// last time is the caller's.
void sum_lane_pair(const unsigned char* column, std::size_t row_bytes, std::int64_t rows, const double previous[2],
                   const double threshold[2], lane_block out[2]) noexcept;

}  // namespace qorvel::run
