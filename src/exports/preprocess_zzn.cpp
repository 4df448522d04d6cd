// preprocess_zzn.cpp - exported entry point of the time window.
#include "qorvel_results.h"
#include "results/time_window.h"

// All inputs are const pointers; window_indices is the one writable argument, and PROCESS_ZZN
// takes a parameter of the same name as const input.
extern "C" QORVEL_API void QORVEL_CALL PREPROCESS_ZZN(const float* window_times, const int32_t* window_steps,
                                                      const float* time_step, const int32_t* first_step,
                                                      const int32_t* last_step, const float* save_interval,
                                                      int32_t* window_indices) noexcept {
    // Arguments pass through by position, with no checks here.
    qorvel::run_time_window(
        {window_times, window_steps, time_step, first_step, last_step, save_interval, window_indices});
}
