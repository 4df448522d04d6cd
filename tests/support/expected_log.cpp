// expected_log.cpp - the error log's lines as a test expects them.
#include "expected_log.h"

#include <cstdio>

namespace qorvel::testing {

std::string record_line(long long record) {
    char line[64];
    std::snprintf(line, sizeof line, "record number %10lld", record);
    return line;
}

std::vector<std::string> expected_log(const std::string& name, std::int32_t status, long long record) {
    char status_line[64];
    std::snprintf(status_line, sizeof status_line, "i/o error status %7d", static_cast<int>(status));
    return {"i/o error reading " + name, status_line, record_line(record)};
}

}  // namespace qorvel::testing
