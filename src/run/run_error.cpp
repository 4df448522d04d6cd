// run_error.cpp - failure records and status phrases of the run handle.
#include "run/run_error.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "run/message_fit.h"

namespace qorvel::run {

// Maps the file system's open statuses to run statuses; any other value becomes open_failed.
run_status open_status_of(status s) noexcept {
    switch (s) {
        case status::ok: return run_status::ok;
        case status::open_not_found: return run_status::not_found;
        case status::open_access_denied: return run_status::access_denied;
        case status::open_not_a_file: return run_status::not_a_file;
        case status::open_out_of_memory: return run_status::out_of_memory;
        default: return run_status::open_failed;
    }
}

// Takes a raw int32, so any number a caller holds can be named; a number outside the listed
// statuses gets "unknown status", so the result is never null.
const char* status_text(std::int32_t status) noexcept {
    switch (status) {
        case QORVEL_RUN_OK: return "success";
        case QORVEL_RUN_BAD_ARGUMENT: return "bad argument";
        case QORVEL_RUN_NOT_FOUND: return "file not found";
        case QORVEL_RUN_ACCESS_DENIED: return "access denied";
        case QORVEL_RUN_NOT_A_FILE: return "not a regular file";
        case QORVEL_RUN_OPEN_FAILED: return "the file could not be opened";
        case QORVEL_RUN_BAD_HEADER: return "bad run header";
        case QORVEL_RUN_TRUNCATED: return "the file ends inside its header, names or labels";
        case QORVEL_RUN_STEP_NOT_IN_FILE: return "saved step not whole in the file";
        case QORVEL_RUN_READ_FAILED: return "read failed";
        case QORVEL_RUN_OUT_OF_MEMORY: return "out of memory";
        case QORVEL_RUN_BAD_SELECTION: return "index outside the run";
        case QORVEL_RUN_BUFFER_TOO_SMALL: return "buffer too small";
        case QORVEL_RUN_REPLACED: return "the file was replaced by another run";
        default: return "unknown status";
    }
}

// With no record to fill, the status is returned at once and nothing is formatted.
run_status fail(qorvel_run_error* error, run_status status, failure_place place, const char* format, ...) noexcept {
    if (error == nullptr) return status;
    error->status = value_of(status);
    error->file = place.file;
    error->saved_step = place.saved_step;
    error->record = place.record;
    // The first vsnprintf uses up `arguments`, so `again` is a copy kept for the second pass that
    // builds the whole message.
    std::va_list arguments, again;
    va_start(arguments, format);
    va_copy(again, arguments);
    // vsnprintf returns the length the whole message would take: were the buffer 256 bytes and the
    // message 300, written is 300, the buffer holds the first 255 bytes, and the branch below
    // reworks it.
    const int written = std::vsnprintf(error->message, sizeof error->message, format, arguments);
    va_end(arguments);
    if (written < 0) {
        error->message[0] = '\0';
    } else if (static_cast<std::size_t>(written) >= sizeof error->message) {
        // Cut at the buffer's end, a long path would take the reason with
        // it: make the whole message, then shorten its paths.
        char* whole = new (std::nothrow) char[static_cast<std::size_t>(written) + 1];
        // Without memory for the whole message, the end-cut text already in the buffer stands.
        if (whole != nullptr) {
            std::vsnprintf(whole, static_cast<std::size_t>(written) + 1, format, again);
            // Overwrites the buffer from the whole text, shortening its longest words before any
            // cut at the end.
            fit_message(whole, static_cast<std::size_t>(written), error->message, sizeof error->message);
            delete[] whole;
        }
    }
    va_end(again);
    return status;
}

// Resets to the values a default failure_place carries (file 0, step -1, record -1) and empties
// the message.
void clear(qorvel_run_error* error) noexcept {
    if (error == nullptr) return;
    error->status = QORVEL_RUN_OK;
    error->file = 0;
    error->saved_step = -1;
    error->record = -1;
    error->message[0] = '\0';
}

}  // namespace qorvel::run
