// run_operations.h - what the exported functions of qorvel_run.h do.
//
// One function per export, taking a checked handle; the shims in
// src/run_exports/ only check pointers and forward.
#pragma once

#include <cstddef>
#include <cstdint>

#include "run/run_handle.h"

namespace qorvel::run {

// Checks the selection with check_read and returns ok at once, with the error cleared, when
// nothing is needed. Reads one consecutive chunk when the selection allows it; otherwise it plans
// and reads pieces of gathered_chunk_elements values. When the file was cut during the reads,
// everything is read again. Failures go through remember.
run_status read_selection(const qorvel_run& run, const qorvel_run_selection* selection, float* values,
                          std::size_t capacity, qorvel_run_error* error) noexcept;

// Writes the values as planes [variable][step][node]. Each batch holds about a MiB of rows, at
// least one step and at most the selection's steps. For example, with every node of a run of 1000
// nodes and 4 variables selected, a row is 16000 bytes, so a batch is 65 steps. With all nodes
// selected, whole blocks are read through one reader. Otherwise read_selection is called per
// batch, writing straight into values when only one variable is picked. Any scratch comes from the
// handle's spare and goes back to it.
run_status read_planes(const qorvel_run& run, const qorvel_run_selection* selection, float* values,
                       std::size_t capacity, qorvel_run_error* error) noexcept;

run_status envelope_of(const qorvel_run& run, const qorvel_run_selection* selection, float* maxima,
                       std::int64_t* max_steps, float* minima, std::int64_t* min_steps,
                       qorvel_run_error* error) noexcept;

// qorvel_run_statistics and qorvel_run_events: one pass each.
run_status statistics_of(const qorvel_run& run, const qorvel_run_selection* selection, std::int32_t threshold_kind,
                         const double* thresholds, double separation, double* statistics, std::size_t capacity,
                         qorvel_run_error* error) noexcept;
run_status events_of(const qorvel_run& run, const qorvel_run_selection* selection, std::int32_t threshold_kind,
                     const double* thresholds, double separation, double* events, std::int64_t capacity,
                     std::int64_t* event_count, qorvel_run_error* error) noexcept;

run_status step_times(const qorvel_run& run, std::int64_t first_step, std::int64_t step_count,
                      double* seconds) noexcept;

run_status window_of(const qorvel_run& run, float start_hours, float end_hours, std::int64_t* first_step,
                     std::int64_t* step_count) noexcept;

// qorvel_run_time_window and qorvel_run_nearest_step.
run_status time_window_of(const qorvel_run& run, double start_hours, double end_hours, std::int32_t rule,
                          std::int64_t* first_step, std::int64_t* step_count) noexcept;
run_status nearest_step_of(const qorvel_run& run, double hours, std::int64_t* step) noexcept;

run_status title_of(const qorvel_run& run, char* buffer, std::size_t size, std::size_t* length) noexcept;
run_status node_label_of(const qorvel_run& run, std::int32_t node, char* buffer, std::size_t size,
                         std::size_t* length) noexcept;
run_status variable_name_of(const qorvel_run& run, std::int32_t variable, char* buffer, std::size_t size,
                            std::size_t* length) noexcept;
run_status all_node_labels(const qorvel_run& run, char* buffer, std::size_t size, std::size_t* length) noexcept;
run_status all_variable_names(const qorvel_run& run, char* buffer, std::size_t size, std::size_t* length) noexcept;
run_status path_of(const qorvel_run& run, std::int32_t file, char* buffer, std::size_t size,
                   std::size_t* length) noexcept;

// remember stores each failure of read_selection and read_planes in the handle's last_error while
// holding error_lock.
void last_error_of(const qorvel_run& run, qorvel_run_error& error) noexcept;

}  // namespace qorvel::run
