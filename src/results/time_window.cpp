// time_window.cpp - window times or steps to saved-step indices.
//
// Time arithmetic is single precision in a fixed order; x86-64 evaluates
// float expressions in SSE registers and ISO C++ mode keeps the compiler
// from fusing the product and the quotient into one rounding.
#include "results/time_window.h"

#include <cmath>
#include <limits>

#include "frame/encodings.h"

namespace qorvel {

namespace {

constexpr float smallest_time_step = 1.1920929e-07f;  // 2^-23
constexpr float seconds_per_hour = 3600.0f;

}  // namespace

// Window times whose step leaves the 32-bit range give no defined window;
// they are pinned to the nearest representable step so the arithmetic
// below stays defined.
std::int32_t step_from_hours(float hours, float time_step) noexcept {
    const float position = seconds_per_hour * hours / time_step + 1.0f;
    if (const std::optional<std::int32_t> step = nearest(position)) return *step;
    if (std::isnan(position)) return 0;
    return position > 0.0f ? std::numeric_limits<std::int32_t>::max() : std::numeric_limits<std::int32_t>::min();
}

namespace {

// (step - first_step) / k, truncating; a quotient outside 32 bits (only
// possible with k = 1) is pinned to the range.
std::int32_t saved_step_index(std::int32_t step, std::int32_t first_step, std::int32_t k) noexcept {
    const std::int64_t index = (static_cast<std::int64_t>(step) - first_step) / k;
    if (index > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
    if (index < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(index);
}

}  // namespace

std::optional<std::int32_t> nearest(float x) noexcept {
    // 2^31 is a float; every float below it in magnitude truncates exactly.
    if (!(x >= -2147483648.0f && x < 2147483648.0f)) return std::nullopt;
    // Not roundf: some C runtimes add 0.5 first and round 0.49999997 up.
    // Truncation and the fraction are both exact for any float here.
    const auto whole = static_cast<std::int32_t>(x);
    const float fraction = x - static_cast<float>(whole);
    if (fraction >= 0.5f) return whole + 1;
    if (fraction <= -0.5f) return whole - 1;
    return whole;
}

namespace {
bool usable_time_step(float time_step) noexcept {
    // False for a NaN time step too.
    return time_step > smallest_time_step;
}
}  // namespace

std::optional<saved_step_window> saved_steps_of(std::int32_t first, std::int32_t last, const run_timing& run) noexcept {
    if (!usable_time_step(run.time_step)) return std::nullopt;
    const std::int32_t k = nearest(run.save_interval / run.time_step).value_or(0);
    if (first < run.first_step) first = run.first_step;
    if (last > run.last_step) last = run.last_step;
    if (k <= 0) return std::nullopt;
    return saved_step_window{saved_step_index(first, run.first_step, k), saved_step_index(last, run.first_step, k)};
}

void run_time_window(const window_arguments& a) noexcept {
    const float time_step = load_real32(a.time_step);
    if (!usable_time_step(time_step)) return;

    const auto* steps = static_cast<const unsigned char*>(a.window_steps);
    std::int32_t first = load_int32(steps);
    std::int32_t last = load_int32(steps + 4);
    if (last < first) {
        const auto* times = static_cast<const unsigned char*>(a.window_times);
        first = step_from_hours(load_real32(times), time_step);
        last = step_from_hours(load_real32(times + 4), time_step);
    }

    const run_timing run{time_step, load_real32(a.save_interval), load_int32(a.first_step), load_int32(a.last_step)};
    const std::optional<saved_step_window> window = saved_steps_of(first, last, run);
    if (!window) return;
    auto* indices = static_cast<unsigned char*>(a.window_indices);
    store_int32(indices, window->first_index);
    store_int32(indices + 4, window->last_index);
}

}  // namespace qorvel
