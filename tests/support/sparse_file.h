// sparse_file.h - files of many gigabytes that take no room on disk.
#pragma once

#include <cstdint>
#include <string>

#include "run_files.h"

namespace qorvel::testing {

// Makes `path` a file of `size` bytes whose content is zero (a hole, where
// the file system has holes) except for `pieces`, each written at its
// offset. Throws when the file cannot be made.
struct file_piece {
    std::uint64_t offset;
    bytes content;
};
void write_sparse_file(const std::string& path, std::uint64_t size, const std::vector<file_piece>& pieces);

}  // namespace qorvel::testing
