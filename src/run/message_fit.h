// message_fit.h - a failure message within the fixed buffer of qorvel_run_error.
#pragma once

#include <cstddef>

namespace qorvel::run {

// Copies the message `text` (`length` bytes, which may be changed) into `out`
// (`size` bytes, NUL-terminated). A message too long keeps its reason
// whole: its longest words (the paths, in the messages that overflow) lose
// their middles to "..." until it fits, never splitting a UTF-8 character;
// only when that is not enough is the end cut.
void fit_message(char* text, std::size_t length, char* out, std::size_t size) noexcept;

}  // namespace qorvel::run
