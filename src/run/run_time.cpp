// run_time.cpp - the times of saved steps and the saved steps of a window.
//
// Times and the exact window take the time step as its decimal
// (run/exact_time.h) and work in integer step numbers; the legacy window
// is the eleven routines' rule of results/time_window.h, shared, not copied.
#include <algorithm>
#include <cmath>

#include "results/time_window.h"
#include "run/exact_time.h"
#include "run/run_operations.h"

namespace qorvel::run {

namespace {

// Far beyond any step number, yet safe to add a 32-bit value to.
constexpr double step_number_bound = 4611686018427387904.0;  // 2^62

// Time-step number n lies at (n - 1) x time step; this is the position of
// `hours` on that scale, n - 1 as a real number.
double steps_from_start(const run_description& d, double hours) noexcept {
    return 3600.0 * hours / d.decimal_step.seconds;
}

std::int64_t bounded(double x) noexcept {
    return static_cast<std::int64_t>(std::clamp(x, -step_number_bound, step_number_bound));
}

// Floor and ceiling of a / b for b > 0.
std::int64_t floor_div(std::int64_t a, std::int64_t b) noexcept { return a >= 0 ? a / b : -((-a + b - 1) / b); }
std::int64_t ceil_div(std::int64_t a, std::int64_t b) noexcept { return a >= 0 ? (a + b - 1) / b : -(-a / b); }

}  // namespace

run_status step_times(const qorvel_run& run, std::int64_t first_step, std::int64_t step_count,
                      double* seconds) noexcept {
    if (step_count < 0 || (seconds == nullptr && step_count > 0)) return run_status::bad_argument;
    const run_description& d = run.run;
    for (std::int64_t i = 0; i < step_count; ++i) {
        // 128 bits: any index a caller passes gives a step number without overflow.
        const int128 index = static_cast<int128>(first_step) + i;
        const int128 n = d.first_step + index * d.steps_per_save;
        seconds[i] = seconds_of(d.decimal_step, n - 1);
    }
    return run_status::ok;
}

run_status window_of(const qorvel_run& run, float start_hours, float end_hours, std::int64_t* first_step,
                     std::int64_t* step_count) noexcept {
    if (first_step == nullptr || step_count == nullptr) return run_status::bad_argument;
    const run_description& d = run.run;
    const std::int32_t first = std::isnan(start_hours) ? d.first_step : step_from_hours(start_hours, d.time_step);
    const std::int32_t last = std::isnan(end_hours) ? d.last_step : step_from_hours(end_hours, d.time_step);
    const std::optional<saved_step_window> window =
        saved_steps_of(first, last, {d.time_step, d.save_interval, d.first_step, d.last_step});
    *first_step = 0;
    *step_count = 0;
    if (!window) return run_status::ok;
    const std::int64_t lowest = window->first_index;
    const std::int64_t highest = std::min<std::int64_t>(window->last_index, run.step_count.load() - 1);
    *first_step = lowest;
    *step_count = highest >= lowest ? highest - lowest + 1 : 0;
    return run_status::ok;
}

run_status exact_window_of(const qorvel_run& run, double start_hours, double end_hours, std::int64_t* first_step,
                           std::int64_t* step_count) noexcept {
    if (first_step == nullptr || step_count == nullptr) return run_status::bad_argument;
    const run_description& d = run.run;
    const std::int64_t whole = run.step_count.load();
    *first_step = 0;
    *step_count = 0;
    // Step n is kept when (n - 1) x dt lies within [start - dt/2, end + dt/2],
    // that is when start/dt + 1/2 <= n <= end/dt + 3/2.
    std::int64_t lowest = 0, highest = whole - 1;
    if (!std::isnan(start_hours)) {
        const std::int64_t n = bounded(std::ceil(steps_from_start(d, start_hours) + 0.5));
        lowest = std::max(lowest, ceil_div(n - d.first_step, d.steps_per_save));
    }
    if (!std::isnan(end_hours)) {
        const std::int64_t n = bounded(std::floor(steps_from_start(d, end_hours) + 1.5));
        highest = std::min(highest, floor_div(n - d.first_step, d.steps_per_save));
    }
    if (highest < lowest) return run_status::ok;
    *first_step = lowest;
    *step_count = highest - lowest + 1;
    return run_status::ok;
}

run_status time_window_of(const qorvel_run& run, double start_hours, double end_hours, std::int32_t rule,
                          std::int64_t* first_step, std::int64_t* step_count) noexcept {
    switch (rule) {
        case QORVEL_RUN_WINDOW_EXACT:
            return exact_window_of(run, start_hours, end_hours, first_step, step_count);
        case QORVEL_RUN_WINDOW_LEGACY:
            return window_of(run, static_cast<float>(start_hours), static_cast<float>(end_hours), first_step,
                             step_count);
        default:
            return run_status::bad_argument;
    }
}

run_status nearest_step_of(const qorvel_run& run, double hours, std::int64_t* step) noexcept {
    if (step == nullptr || std::isnan(hours)) return run_status::bad_argument;
    const run_description& d = run.run;
    const std::int64_t whole = run.step_count.load();
    // The saved-step index as a real number: half a save beyond either end
    // is still that end's step.
    const double index =
        (steps_from_start(d, hours) - (static_cast<double>(d.first_step) - 1.0)) / static_cast<double>(d.steps_per_save);
    if (whole == 0 || !(index >= -0.5 && index <= static_cast<double>(whole - 1) + 0.5)) return run_status::bad_selection;
    // Halfway between two saved steps gives the earlier.
    *step = std::clamp<std::int64_t>(bounded(std::ceil(index - 0.5)), 0, whole - 1);
    return run_status::ok;
}

}  // namespace qorvel::run
