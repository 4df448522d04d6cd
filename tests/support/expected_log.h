// expected_log.h - the error log's lines as a test expects them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qorvel::testing {

// The three lines of a failure report for `name` (without its padding).
std::vector<std::string> expected_log(const std::string& name, std::int32_t status, long long record);

// Line 3 alone: "record number " and the record number in 10 characters.
std::string record_line(long long record);

}  // namespace qorvel::testing
