// sample_run.h - the benchmark's sample run and its two result files.
//
// 5,000 nodes, 6 variables, 2,000 saved steps: 240 MB of results, once as a
// classic ZZN file and once as a combined file with the same values. The
// Linux and the Windows harness write the same bytes, so either may reuse
// files that the other wrote.
#pragma once

#include <cstdint>
#include <string>

namespace bench {

constexpr std::int32_t nodes = 5000;
constexpr std::int32_t variables = 6;
constexpr std::int32_t steps = 2000;
constexpr std::int64_t block_words = std::int64_t{nodes} * variables;
constexpr std::int64_t block_bytes = 4 * block_words;
constexpr std::int64_t results_bytes = block_bytes * steps;
// The combined file's results follow 19 header words and 8 words per name.
constexpr std::int64_t combined_origin_bytes = 4 * (19 + 8 * variables);

// The values: noise (the sample every case reads), or smooth hydrographs
// with the same control states (a second data set for the statistics).
enum class sample_shape { noise, smooth };

// Writes the file unless it already holds these values.
void make_sample_file(const std::string& path, bool combined, sample_shape shape = sample_shape::noise);

}  // namespace bench
