// results_extraction.h - saved results over a window into the host's array.
#pragma once

namespace qorvel {

// The fourteen arguments of the results extraction, as the host passed
// them. Every pointer may be unaligned; values go through the encodings
// helpers.
struct results_arguments {
    const char* file_name;       // Text(255) in
    const void* selected_node;   // Int32 in
    const void* node_count;      // Int32 in, NN
    const void* combined;        // Flag32 in
    const void* variable_count;  // Int32 in, NV
    const void* window_span;     // Int32 in
    const void* step_stride;     // Int32 in
    void* values;                // Real32 (NN, NV, slots) in/out
    void* maxima;                // Real32 (NN, NV) out
    void* minima;                // Real32 (NN, NV) out
    void* max_slot;              // Int32 (NN, NV) out
    void* min_slot;              // Int32 (NN, NV) out
    void* status;                // Int32 out
    const void* window_indices;  // Int32 x 2 in
};

// Opens the results with the record length of its way of reading, reads
// the window's steps into their slots, computes the extremes, closes
// channel 99 and the data file. On a failed open or read it stores the
// status, runs the failure report with the failing record number and
// returns at once, leaving the extremes untouched.
void run_results_extraction(const results_arguments& arguments) noexcept;

}  // namespace qorvel
