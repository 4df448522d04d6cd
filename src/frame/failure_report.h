// failure_report.h - the one funnel for failed opens and reads.
#pragma once

#include <cstddef>
#include <cstdint>

#include "frame/status.h"

namespace qorvel {

// Written into the current working directory of the process, replaced by
// every report.
inline constexpr char error_log_name[] = "qorvel_errorlog.txt";

// Closes the data channel and rewrites the error log with three lines:
//   "i/o error reading " + file_name up to its last non-blank character,
//                          control characters written as '?'
//   "i/o error status " + the status, right-aligned in 7 characters
//   "record number " + the record number, right-aligned in 10 characters
// A number wider than its field is written as asterisks. The log is written
// only into a regular file (see file_system::create_for_writing); a log that
// cannot be written is passed over in silence: the caller's status is what
// counts.
void report_failure(const char* file_name, std::int32_t data_channel, status failure,
                    std::int64_t record_number) noexcept;

// The report's text, lines ended by `line_end`. `out` holds at least
// max_failure_report_bytes. Returns the number of bytes written.
inline constexpr std::size_t max_failure_report_bytes = 512;
std::size_t format_failure_report(const char* file_name, std::int32_t status_value, std::int64_t record_number,
                                  const char* line_end, char* out) noexcept;

}  // namespace qorvel
