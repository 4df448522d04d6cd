// file_name.h - the fixed-width file-name argument and the name that is opened.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qorvel {

// Every file-name argument is 255 characters, blank-padded, read whole.
inline constexpr std::size_t file_name_width = 255;

// Length of `text` up to its last character that is not a blank (code 32).
std::size_t trimmed_length(const char* text, std::size_t width) noexcept;

// Length n of the normalised name: the last non-blank character ends it,
// and a NUL before that last character ends it earlier. A NUL that is
// itself the last non-blank character stays part of the name.
std::size_t normalised_name_length(const char* file_name) noexcept;

// Record length in 4-byte units chosen by the name's last character:
// 32 (128-byte records) for 'l' or 'L', otherwise 1.
std::int32_t record_length_for_name(const char* file_name) noexcept;

// The normalised name as a NUL-terminated path, at most 255 characters.
// The file system stops at the first NUL, so a name whose last character is
// a NUL opens the same file as the name without it.
struct open_path {
    char text[file_name_width + 1];
};
open_path path_for_name(const char* file_name) noexcept;

}  // namespace qorvel
