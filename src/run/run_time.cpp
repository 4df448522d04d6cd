// run_time.cpp - the times of saved steps and the saved steps of a window.
//
// Both follow the legacy time rules: a saved step's time-step number and
// the window rule of results/time_window.h, shared, not copied.
#include <algorithm>
#include <cmath>

#include "results/time_window.h"
#include "run/run_operations.h"

namespace qorvel::run {

run_status step_times(const qorvel_run& run, std::int64_t first_step, std::int64_t step_count,
                      double* seconds) noexcept {
    if (step_count < 0 || (seconds == nullptr && step_count > 0)) return run_status::bad_argument;
    const run_description& d = run.run;
    for (std::int64_t i = 0; i < step_count; ++i) {
        // Exact in double for any step number a run can reach (below 2^53);
        // the index is summed in double so that no index overflows.
        const double index = static_cast<double>(first_step) + static_cast<double>(i);
        const double n = static_cast<double>(d.first_step) + index * static_cast<double>(d.steps_per_save);
        seconds[i] = (n - 1.0) * static_cast<double>(d.time_step);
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

}  // namespace qorvel::run
