// status.h - the library's one status type, pinned to the public values.
#pragma once

#include <cstdint>

#include "qorvel_results.h"

namespace qorvel {

// Every internal operation that can fail returns one of these; the exported
// routines hand the numeric value to the host unchanged.
enum class [[nodiscard]] status : std::int32_t {
    ok = QORVEL_STATUS_OK,
    open_empty_name = QORVEL_STATUS_OPEN_EMPTY_NAME,
    open_not_found = QORVEL_STATUS_OPEN_NOT_FOUND,
    open_access_denied = QORVEL_STATUS_OPEN_ACCESS_DENIED,
    open_not_a_file = QORVEL_STATUS_OPEN_NOT_A_FILE,
    open_failed = QORVEL_STATUS_OPEN_FAILED,
    open_no_channel = QORVEL_STATUS_OPEN_NO_CHANNEL,
    open_bad_record_length = QORVEL_STATUS_OPEN_BAD_RECORD_LENGTH,
    open_out_of_memory = QORVEL_STATUS_OPEN_OUT_OF_MEMORY,
    read_record_below_one = QORVEL_STATUS_READ_RECORD_BELOW_ONE,
    read_past_end = QORVEL_STATUS_READ_PAST_END,
    read_beyond_record = QORVEL_STATUS_READ_BEYOND_RECORD,
    read_out_of_range = QORVEL_STATUS_READ_OUT_OF_RANGE,
    read_failed = QORVEL_STATUS_READ_FAILED,
    read_not_open = QORVEL_STATUS_READ_NOT_OPEN,
    bad_label_length = QORVEL_STATUS_BAD_LABEL_LENGTH,
};

constexpr std::int32_t status_value(status s) noexcept { return static_cast<std::int32_t>(s); }

}  // namespace qorvel
