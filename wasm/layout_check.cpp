// layout_check.cpp - the offsets wasm/run_api.js reads and writes in the
// structures of qorvel_run.h, held to what the compiler makes of them.
// Compiled (never linked) by wasm/build.sh.
#include <cstddef>

#include "qorvel_run.h"

// Pins each structure's size and field offsets to fixed numbers, so any change in layout stops the
// build.
static_assert(sizeof(qorvel_run_error) == 1048);
static_assert(offsetof(qorvel_run_error, saved_step) == 8);
static_assert(offsetof(qorvel_run_error, record) == 16);
static_assert(offsetof(qorvel_run_error, message) == 24);

// The fields from 40 to 64 sit eight bytes apart, and the size of 72 leaves eight bytes at 64.
static_assert(sizeof(qorvel_run_info) == 72);
static_assert(offsetof(qorvel_run_info, time_step) == 16);
static_assert(offsetof(qorvel_run_info, generation) == 36);
static_assert(offsetof(qorvel_run_info, announced_step_count) == 40);
static_assert(offsetof(qorvel_run_info, step_count) == 48);
static_assert(offsetof(qorvel_run_info, header_file_bytes) == 56);
static_assert(offsetof(qorvel_run_info, results_file_bytes) == 64);

// The first four fields take four bytes each, and the three step fields take eight each, ending at
// 40.
static_assert(sizeof(qorvel_run_selection) == 40);
static_assert(offsetof(qorvel_run_selection, nodes) == 0);
static_assert(offsetof(qorvel_run_selection, node_count) == 4);
static_assert(offsetof(qorvel_run_selection, variable_count) == 8);
static_assert(offsetof(qorvel_run_selection, variables) == 12);
static_assert(offsetof(qorvel_run_selection, first_step) == 16);
static_assert(offsetof(qorvel_run_selection, step_count) == 24);
static_assert(offsetof(qorvel_run_selection, step_stride) == 32);

// A statistics output holds this many doubles per series: 21 series take 252.
static_assert(QORVEL_RUN_STAT_COUNT == 12);
static_assert(QORVEL_RUN_EVENT_COUNT == 8);
static_assert(QORVEL_RUN_THRESHOLDS_PER_VARIABLE == 1 && QORVEL_RUN_THRESHOLDS_PER_SERIES == 2);
