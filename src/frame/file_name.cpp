// file_name.cpp - normalising the fixed-width file-name argument.
#include "frame/file_name.h"

#include <cstring>

namespace qorvel {

std::size_t trimmed_length(const char* text, std::size_t width) noexcept {
    std::size_t n = width;
    while (n > 0 && text[n - 1] == ' ') --n;
    return n;
}

std::size_t normalised_name_length(const char* file_name) noexcept {
    std::size_t n = trimmed_length(file_name, file_name_width);
    const void* nul = std::memchr(file_name, '\0', n);
    if (nul != nullptr) {
        std::size_t k = static_cast<std::size_t>(static_cast<const char*>(nul) - file_name) + 1;
        // A NUL at index n - 1 gives k == n and stays in the name; an earlier one cuts it there,
        // so "ab\0c" gives n = 4, k = 3, then n = 2.
        if (k < n) n = k - 1;
    }
    return n;
}

std::int32_t record_length_for_name(const char* file_name) noexcept {
    std::size_t n = normalised_name_length(file_name);
    // An empty or all-blank name gets the same length 1 as any name not ending in 'l' or 'L'.
    if (n == 0) return 1;
    char last = file_name[n - 1];
    return (last == 'l' || last == 'L') ? 32 : 1;
}

open_path path_for_name(const char* file_name) noexcept {
    open_path path{};
    std::size_t n = normalised_name_length(file_name);
    // n never exceeds file_name_width (255), so text[n] stays inside the 256-byte buffer.
    std::memcpy(path.text, file_name, n);
    path.text[n] = '\0';
    return path;
}

}  // namespace qorvel
