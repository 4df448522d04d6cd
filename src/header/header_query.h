// header_query.h - the run header of a ZZL file or a combined file.
#pragma once

#include <cstddef>

namespace qorvel {

inline constexpr std::size_t title_width = 128;
inline constexpr std::size_t extra_word_count = 5;

// The twelve arguments of the header query, as the host passed them. Every
// pointer may be unaligned; values go through the encodings helpers.
struct header_arguments {
    const char* file_name;      // Text(255) in
    char* title;                // Text(128) out
    void* node_count;           // Int32 out
    void* label_length;         // Int32 out (classic only)
    void* time_step;            // Real32 out
    void* first_step;           // Int32 out
    void* last_step;            // Int32 out
    void* save_interval;        // Real32 out
    const void* combined;       // Flag32 in
    void* variable_count;       // Int32 out
    void* extra_words;          // Int32 x 5 out (classic only)
    void* status;               // Int32 out
};

// Opens the file, reads the header in the layout `combined` selects, writes
// the outputs in the documented order, closes the file. On a failed open or
// read it stores the status, runs the failure report and returns at once.
void run_header_query(const header_arguments& arguments) noexcept;

}  // namespace qorvel
