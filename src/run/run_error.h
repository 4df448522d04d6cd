// run_error.h - filling a qorvel_run_error: numbers and a message.
#pragma once

#include <cstdint>

#include "run/run_status.h"

// Messages are made by the C99 printf of the runtime (mingw's own on
// Windows, not the system's), which clang and gcc name differently.
#if defined(__MINGW32__) && !defined(__clang__)
#define QORVEL_RUN_PRINTF_FORMAT [[gnu::format(gnu_printf, 4, 5)]]
#else
#define QORVEL_RUN_PRINTF_FORMAT [[gnu::format(printf, 4, 5)]]
#endif

namespace qorvel::run {

// Where a failure happened, for the numbers of the record.
struct failure_place {
    std::int32_t file = 0;          // QORVEL_RUN_HEADER_FILE, _RESULTS_FILE or 0
    std::int64_t saved_step = -1;   // from 0, or -1
    std::int64_t record = -1;       // 4-byte word from 1 where the failing read starts, or -1
};

// Fills *error (which may be null) with the status, the place and the
// message made from `format`, then returns the status, so a failing path
// ends in `return fail(...)`.
QORVEL_RUN_PRINTF_FORMAT run_status fail(qorvel_run_error* error, run_status status, failure_place place,
                                               const char* format, ...) noexcept;

// Marks *error (which may be null) as a success.
void clear(qorvel_run_error* error) noexcept;

// The word number from 1 of a byte offset.
constexpr std::int64_t record_of(std::uint64_t byte_offset) noexcept {
    return static_cast<std::int64_t>(byte_offset / 4) + 1;
}

}  // namespace qorvel::run
