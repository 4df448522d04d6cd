// sample_run.cpp - deterministic values with the zeros of a real run and the occasional NaN.
#include "sample_run.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "positioned_file.h"

namespace bench {

namespace {

// Real runs are full of exact zeros, and a word that ends in a zero byte is
// what makes a read look for a cut: without them the sample would hide what
// that costs. Variables 5 and 6 are control states (a mode code, mostly 0;
// a gate, shut or open for 200 steps at a time), and every fifth node, from
// the first on (among them the middle node that the one-series cases read),
// is dry for the first half of the run: no flow, velocity or Froude number.
float noise_value(std::int32_t t, std::int32_t j, std::int32_t v) {
    const std::uint32_t h = static_cast<std::uint32_t>(t) * 2654435761u ^ static_cast<std::uint32_t>(j) * 40503u ^
                            static_cast<std::uint32_t>(v) * 97u;
    if (v == 5) return (h >> 7) % 8 < 5 ? 0.0f : static_cast<float>((h >> 7) % 4);
    if (v == 6) return static_cast<float>((t / 200 + j) % 2);
    if (j % 5 == 1 && t < steps / 2 && v != 2) return 0.0f;
    if (h % 100003u == 0) return __builtin_nanf("");
    return static_cast<float>(static_cast<std::int32_t>(h % 200001u) - 100000) * 0.01f;
}

// A hydrograph per node and variable instead of noise: a rise to a peak
// (at a time that differs from node to node) and a slow recession, the
// second variable a flow that a tide reverses every 200 steps, each scaled
// to about the noise's range: the same thresholds are crossed once or
// twice, with a quarter or so of the run above. The control states stay as
// they are (the mode code still jumps at random).
float smooth_value(std::int32_t t, std::int32_t j, std::int32_t v) {
    if (v >= 5) return noise_value(t, j, v);
    const double golden = 0.6180339887498949;
    const double peak_at = 0.2 + 0.6 * (j * golden - std::floor(j * golden));
    const double x = (t + 1.0) / steps / peak_at;
    const double rise = x * x * x * std::exp(3.0 * (1.0 - x));
    if (v == 2) return static_cast<float>(900.0 * rise + 300.0 * std::sin(2.0 * 3.141592653589793 * t / 400.0 + j) - 200.0);
    return static_cast<float>(1000.0 * rise - 100.0 + 10.0 * v);
}

float sample_value(std::int32_t t, std::int32_t j, std::int32_t v, sample_shape shape) {
    return shape == sample_shape::smooth ? smooth_value(t, j, v) : noise_value(t, j, v);
}

// Whether a file of the right size holds these values (an older sample had
// no zeros): one word of the dry node's first step and one of the last.
bool holds_these_values(const std::string& path, std::int64_t origin, sample_shape shape) {
    positioned_file in(path);
    const float expected[3] = {sample_value(0, 1, 1, shape), sample_value(steps / 2, 2, 1, shape),
                               sample_value(steps - 1, nodes, variables, shape)};
    float found[3] = {};
    in.read_at(static_cast<std::uint64_t>(origin), &found[0], 4);
    in.read_at(static_cast<std::uint64_t>(origin + block_bytes * (steps / 2) + 4 * variables), &found[1], 4);
    in.read_at(static_cast<std::uint64_t>(origin + results_bytes - 4), &found[2], 4);
    return std::memcmp(found, expected, sizeof found) == 0;
}

}  // namespace

void make_sample_file(const std::string& path, bool combined, sample_shape shape) {
    const std::int64_t origin = combined ? combined_origin_bytes : 0;
    const std::int64_t size = origin + results_bytes;
    if (file_size(path) == size && holds_these_values(path, origin, shape)) return;
    std::printf("generating %s (%lld bytes)\n", path.c_str(), static_cast<long long>(size));
    output_file out(path);
    if (combined) {
        std::vector<unsigned char> head(static_cast<std::size_t>(combined_origin_bytes), ' ');
        const std::int32_t words[] = {nodes, variables, 0, 0, 0, 1, 0, 5};
        std::memcpy(head.data() + 36, words, sizeof words);
        const float time_step = 60.0f;
        std::memcpy(head.data() + 68, &time_step, 4);
        const std::int32_t last_step = 1 + 5 * (steps - 1);
        std::memcpy(head.data() + 72, &last_step, 4);
        out.write(head.data(), head.size());
    }
    std::vector<float> block(static_cast<std::size_t>(block_words));
    for (std::int32_t t = 0; t < steps; ++t) {
        for (std::int32_t j = 1; j <= nodes; ++j)
            for (std::int32_t v = 1; v <= variables; ++v)
                block[static_cast<std::size_t>((j - 1) * variables + (v - 1))] = sample_value(t, j, v, shape);
        out.write(block.data(), 4 * block.size());
    }
}

}  // namespace bench
