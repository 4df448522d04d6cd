// read_limits.h - the limits: the sample run's results read with nothing done
// to them.
//
// Positioned reads (positioned_file.h) into one reused buffer, in the sizes
// and numbers a case under test makes, so that a ratio to them is what the
// library adds on the platform. Each returns a checksum of a few bytes so
// that no read can be left out.
#pragma once

#include <cstdint>
#include <string>

namespace bench {

// The results of `path` (they begin at byte `origin`) in pieces of `piece`
// bytes into `buffer` (at least `piece` bytes); the last piece may be short.
std::uint64_t read_results_in_pieces(const std::string& path, std::int64_t origin, std::int64_t piece,
                                     unsigned char* buffer);

// One read of `size` bytes per saved step, `offset` bytes into each step block.
std::uint64_t read_once_per_step(const std::string& path, std::int64_t origin, std::int64_t offset, std::size_t size);

}  // namespace bench
