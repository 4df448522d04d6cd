// sample_run.cpp - deterministic values with the zeros of a real run and the occasional NaN.
#include "sample_run.h"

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
float sample_value(std::int32_t t, std::int32_t j, std::int32_t v) {
    const std::uint32_t h = static_cast<std::uint32_t>(t) * 2654435761u ^ static_cast<std::uint32_t>(j) * 40503u ^
                            static_cast<std::uint32_t>(v) * 97u;
    if (v == 5) return (h >> 7) % 8 < 5 ? 0.0f : static_cast<float>((h >> 7) % 4);
    if (v == 6) return static_cast<float>((t / 200 + j) % 2);
    if (j % 5 == 1 && t < steps / 2 && v != 2) return 0.0f;
    if (h % 100003u == 0) return __builtin_nanf("");
    return static_cast<float>(static_cast<std::int32_t>(h % 200001u) - 100000) * 0.01f;
}

// Whether a file of the right size holds these values (an older sample had
// no zeros): one word of the dry node's first step and one of the last.
bool holds_these_values(const std::string& path, std::int64_t origin) {
    positioned_file in(path);
    const float expected[2] = {sample_value(0, 1, 1), sample_value(steps - 1, nodes, variables)};
    float found[2] = {};
    in.read_at(static_cast<std::uint64_t>(origin), &found[0], 4);
    in.read_at(static_cast<std::uint64_t>(origin + results_bytes - 4), &found[1], 4);
    return std::memcmp(found, expected, sizeof found) == 0;
}

}  // namespace

void make_sample_file(const std::string& path, bool combined) {
    const std::int64_t origin = combined ? combined_origin_bytes : 0;
    const std::int64_t size = origin + results_bytes;
    if (file_size(path) == size && holds_these_values(path, origin)) return;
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
                block[static_cast<std::size_t>((j - 1) * variables + (v - 1))] = sample_value(t, j, v);
        out.write(block.data(), 4 * block.size());
    }
}

}  // namespace bench
