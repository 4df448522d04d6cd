// run_status.h - the run handle's status type, pinned to the public values.
#pragma once

#include <cstdint>

#include "frame/status.h"
#include "qorvel_run.h"

namespace qorvel::run {

enum class [[nodiscard]] run_status : std::int32_t {
    ok = QORVEL_RUN_OK,
    bad_argument = QORVEL_RUN_BAD_ARGUMENT,
    not_found = QORVEL_RUN_NOT_FOUND,
    access_denied = QORVEL_RUN_ACCESS_DENIED,
    not_a_file = QORVEL_RUN_NOT_A_FILE,
    open_failed = QORVEL_RUN_OPEN_FAILED,
    bad_header = QORVEL_RUN_BAD_HEADER,
    truncated = QORVEL_RUN_TRUNCATED,
    step_not_in_file = QORVEL_RUN_STEP_NOT_IN_FILE,
    read_failed = QORVEL_RUN_READ_FAILED,
    out_of_memory = QORVEL_RUN_OUT_OF_MEMORY,
    bad_selection = QORVEL_RUN_BAD_SELECTION,
    buffer_too_small = QORVEL_RUN_BUFFER_TOO_SMALL,
    replaced = QORVEL_RUN_REPLACED,
};

constexpr std::int32_t value_of(run_status s) noexcept { return static_cast<std::int32_t>(s); }

// The run status of a refused open of the file layer.
run_status open_status_of(status s) noexcept;

// A short English phrase for a status value; never null.
const char* status_text(std::int32_t status) noexcept;

}  // namespace qorvel::run
