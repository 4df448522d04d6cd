// variable_names.h - the names of a run's result variables.
#pragma once

#include <cstddef>
#include <cstdint>

#include "header/header_layout.h"

namespace qorvel {

// Every variable name travels in a slot of this many characters.
inline constexpr std::size_t name_slot_width = 32;
// The classic layout always has these six variables.
inline constexpr std::size_t default_variable_count = 6;
// A combined file stores each name in eight words of four characters,
// variable 1's from word 20 on, right after the 19 header words.
inline constexpr std::int64_t first_name_word = header_layout::combined_header_words + 1;
inline constexpr std::int64_t words_per_name = header_layout::combined_name_words;

// Built-in name i (from 0, below default_variable_count): 32 characters,
// blank-padded, no terminator.
const char* default_variable_name(std::size_t index) noexcept;

// The five arguments of the variable-name query, as the host passed them.
// Every pointer may be unaligned; values go through the encodings helpers.
struct variable_names_arguments {
    const char* file_name;        // Text(255) in; only looked at when combined is set
    const void* variable_count;   // Int32 in; only read when combined is set
    char* names;                  // Text(32) slots out
    const void* combined;         // Flag32 in
    void* status;                 // Int32 out
};

// Flag clear: writes the six built-in names into slots 1 to 6 (192
// characters, blank-padded) and status 0; opens no file, reads neither
// file_name nor variable_count.
// Flag set: opens the combined file and reads variable f's name as the first
// four bytes of each of the records 8f+12 to 8f+19, in ascending record
// order, straight into slot f. A failed open logs record number 0 and writes
// no slot; a failed read logs its record number and leaves the slots before
// it (and the pieces of slot f read before it) written, the rest untouched.
// A count of 0 or less opens and closes the file and writes no slot.
void run_variable_names(const variable_names_arguments& arguments) noexcept;

}  // namespace qorvel
