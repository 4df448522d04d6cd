// exact_time.h - times of time-step numbers without the drift of float32.
//
// The header stores the time step as a float32, which cannot hold 0.1 s:
// multiplied out over millions of steps its error reaches milliseconds.
// The step a modeller typed is the shortest decimal that reads back as
// that float, so that decimal is taken as the time step, and the time of a
// step is computed from it in integers and rounded once.
#pragma once

#include <cstdint>

namespace qorvel::run {

__extension__ typedef __int128 int128;

// digits x 10^exponent seconds; `seconds` is that value rounded to double.
struct decimal_time_step {
    std::int64_t digits = 0;
    std::int32_t exponent = 0;
    double seconds = 0.0;
};

// The shortest decimal that reads back as `time_step` (positive, finite).
decimal_time_step decimal_of(float time_step) noexcept;

// steps x time step in seconds, rounded once to the nearest double.
// Exact before the rounding for every step count a run can name and every
// time step from 1e-12 s to 1e9 s; beyond those, within a few ulps.
double seconds_of(const decimal_time_step& time_step, int128 steps) noexcept;

}  // namespace qorvel::run
