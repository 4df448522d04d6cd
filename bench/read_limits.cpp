// read_limits.cpp - positioned reads of the sample run's results.
#include "read_limits.h"

#include <algorithm>
#include <vector>

#include "positioned_file.h"
#include "sample_run.h"

namespace bench {

std::uint64_t read_results_in_pieces(const std::string& path, std::int64_t origin, std::int64_t piece,
                                     unsigned char* buffer) {
    const positioned_file file(path);
    std::uint64_t check = 0;
    // The last piece is clamped by the min: with 10 MiB of results and 4 MiB pieces, reads of 4, 4
    // and 2 MiB.
    for (std::int64_t at = 0; at < results_bytes; at += piece) {
        const auto n = static_cast<std::size_t>(std::min(piece, results_bytes - at));
        file.read_at(static_cast<std::uint64_t>(origin + at), buffer, n);
        // One byte per read goes into the checksum, chosen by piece number modulo that read's
        // size, so no read can be dropped.
        check += buffer[static_cast<std::size_t>(at / piece) % n];
    }
    return check;
}

std::uint64_t read_once_per_step(const std::string& path, std::int64_t origin, std::int64_t offset, std::size_t size) {
    const positioned_file file(path);
    std::vector<unsigned char> piece(size);
    std::uint64_t check = 0;
    for (std::int32_t t = 0; t < steps; ++t) {
        // Step t's block begins at origin + block_bytes * t; `offset` picks the same spot in every
        // block.
        file.read_at(static_cast<std::uint64_t>(origin + block_bytes * t + offset), piece.data(), size);
        check += piece[0];
    }
    return check;
}

}  // namespace bench
