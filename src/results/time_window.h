// time_window.h - a window of simulated time as saved-step indices.
#pragma once

#include <cstdint>
#include <optional>

namespace qorvel {

// The seven arguments of the window computation, as the host passed them.
// Every pointer may be unaligned; values go through the encodings helpers.
struct window_arguments {
    const void* window_times;   // Real32 x 2 in, hours
    const void* window_steps;   // Int32 x 2 in, time-step numbers
    const void* time_step;      // Real32 in, seconds
    const void* first_step;     // Int32 in
    const void* last_step;      // Int32 in
    const void* save_interval;  // Real32 in, seconds
    void* window_indices;       // Int32 x 2 out
};

// The integer nearest to `x`, halves away from zero, decided on the float
// itself (0.49999997f gives 0, 8388609.0f gives itself). Empty when `x` is
// not a number or its nearest integer leaves the 32-bit range.
std::optional<std::int32_t> nearest(float x) noexcept;

// The time-step number nearest(3600 x hours / time_step + 1), in single
// precision; a position outside the 32-bit range is pinned to its end, NaN
// gives 0.
std::int32_t step_from_hours(float hours, float time_step) noexcept;

// The header values the window rule reads.
struct run_timing {
    float time_step;      // seconds
    float save_interval;  // seconds
    std::int32_t first_step;
    std::int32_t last_step;
};

// Saved-step indices of the window's ends, from 0 at first_step.
struct saved_step_window {
    std::int32_t first_index;
    std::int32_t last_index;
};

// The rule itself: the window [first, last] in time-step numbers is clamped
// to first_step .. last_step and both ends are snapped down to saved steps
// of nearest(save_interval / time_step) time steps each. Empty when the time
// step is at most 2^-23 (or NaN) or the steps per save come out below 1.
std::optional<saved_step_window> saved_steps_of(std::int32_t first, std::int32_t last, const run_timing& run) noexcept;

// Turns the window into the saved-step indices of its ends and writes both
// into window_indices, or writes nothing when the time step is at most
// 2^-23 or the steps per save come out below 1.
void run_time_window(const window_arguments& arguments) noexcept;

}  // namespace qorvel
