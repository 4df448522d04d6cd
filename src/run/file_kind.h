// file_kind.h - telling a file that is no run at all from a damaged run.
//
// A run's header words hold small integers, so its first bytes past the
// title always include zero bytes; text and the common file formats start
// in ways no run does. When a file fails the header checks, this says
// whether it is some other kind of file, so the message can say that
// instead of header arithmetic that would only puzzle its reader.
#pragma once

#include <cstddef>

namespace qorvel::run {

// The first bytes a caller should pass (fewer when the file is shorter).
inline constexpr std::size_t kind_probe_bytes = 512;

// "it is a PNG image", "it is text", "it is empty" ... for the first `size` bytes of a file of
// `file_bytes` bytes, or null when they may well be a damaged run.
const char* foreign_kind(const unsigned char* head, std::size_t size, unsigned long long file_bytes) noexcept;

}  // namespace qorvel::run
