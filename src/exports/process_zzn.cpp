// process_zzn.cpp - exported entry point of the results extraction.
#include "qorvel_results.h"
#include "results/results_extraction.h"

// Of the fourteen pointers, only values, maxima, minima, max_slot, min_slot and status are
// non-const; window_indices arrives as const, matching the name that PREPROCESS_ZZN writes.
extern "C" QORVEL_API void QORVEL_CALL PROCESS_ZZN(const char* file_name, const int32_t* selected_node,
                                                   const int32_t* node_count, const qorvel_flag32* combined,
                                                   const int32_t* variable_count, const int32_t* window_span,
                                                   const int32_t* step_stride, float* values, float* maxima,
                                                   float* minima, int32_t* max_slot, int32_t* min_slot,
                                                   int32_t* status, const int32_t* window_indices) noexcept {
    // Filled by position, so the order must match; being noexcept, any exception escaping
    // run_results_extraction calls std::terminate.
    qorvel::run_results_extraction({file_name, selected_node, node_count, combined, variable_count, window_span,
                                    step_stride, values, maxima, minima, max_slot, min_slot, status,
                                    window_indices});
}
