// preset_header_probe.h - the header query behind recognisable presets.
#pragma once

#include "header/header_query.h"

namespace qorvel {

// Writes the presets, in this order: title "KLMNOPQRSTUVW" and 115 blanks,
// node_count 40, first_step 1, last_step 121, save_interval 300.0,
// time_step 5.0, variable_count 10, status 0. Then runs the header query
// with the same arguments, so every output it reaches is overwritten exactly
// as PROCESS_ZZL would write it, and an output it does not reach (a failed
// open or read stops it) keeps its preset. label_length and extra_words get
// no preset.
void run_preset_header_probe(const header_arguments& arguments) noexcept;

}  // namespace qorvel
