// run_description.h - what open learns of a run and keeps unchanged.
#pragma once

#include <cstddef>
#include <cstdint>

#include "frame/file_system.h"
#include "run/exact_time.h"
#include "run/run_error.h"

namespace qorvel::run {

// Longest title of either layout (classic 120, combined 36 characters).
inline constexpr std::size_t longest_title = 120;

struct run_description {
    std::int32_t layout = 0;              // QORVEL_RUN_LAYOUT_*
    std::int32_t node_count = 0;
    std::int32_t variable_count = 0;
    std::int32_t label_length = 0;        // classic 8 or 12; combined 0
    float time_step = 0.0f;
    decimal_time_step decimal_step;       // time_step as the decimal it was typed as
    float save_interval = 0.0f;
    std::int32_t steps_per_save = 0;
    std::int32_t first_step = 0;
    std::int32_t last_step = 0;
    std::int64_t announced_step_count = 0;
    std::uint64_t results_origin = 0;     // byte of saved step 0 in the results file
    std::uint64_t block_bytes = 0;        // bytes of one saved step: NN x NV x 4

    char title[longest_title] = {};       // as stored, trailing blanks and NULs trimmed
    std::size_t title_length = 0;
    char* names = nullptr;                // NV slots of 32 characters, as stored
    unsigned char stored_header[640] = {};  // the header's bytes as read (classic 640, combined 76)
    std::size_t stored_header_bytes = 0;
    char* labels = nullptr;               // classic: NN slots of d characters, as stored
};

// Frees the names and labels.
void release(run_description& run) noexcept;

// Takes `last_step` as the header's announced last step, and the count of
// saved steps it announces.
void announce_last_step(run_description& run, std::int32_t last_step) noexcept;

// Byte of the header's announced-last-step word in the stored header.
std::size_t last_step_word_byte(const run_description& run) noexcept;

// The announced last step that the header bytes `header` hold.
std::int32_t stored_last_step(const run_description& run, const unsigned char* header) noexcept;

// Whole saved steps in a results file of `bytes` bytes now.
std::int64_t whole_steps(const run_description& run, std::uint64_t bytes) noexcept;

// A text of `size` bytes without its trailing blanks and NULs: its length.
std::size_t trimmed_length(const char* text, std::size_t size) noexcept;

// Reads and checks the ZZL header and labels of a classic pair.
run_status read_classic_header(const file_system& files, file_handle zzl, std::uint64_t zzl_bytes,
                               const char* zzl_path, run_description& run, qorvel_run_error* error) noexcept;

// Reads and checks the header words and variable names of a combined file.
run_status read_combined_header(const file_system& files, file_handle file, std::uint64_t bytes,
                                const char* path, run_description& run, qorvel_run_error* error) noexcept;

}  // namespace qorvel::run
