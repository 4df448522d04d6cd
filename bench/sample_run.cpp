// sample_run.cpp - deterministic values with the occasional NaN.
#include "sample_run.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "positioned_file.h"

namespace bench {

namespace {

float sample_value(std::int32_t t, std::int32_t j, std::int32_t v) {
    const std::uint32_t h = static_cast<std::uint32_t>(t) * 2654435761u ^ static_cast<std::uint32_t>(j) * 40503u ^
                            static_cast<std::uint32_t>(v) * 97u;
    if (h % 100003u == 0) return __builtin_nanf("");
    return static_cast<float>(static_cast<std::int32_t>(h % 200001u) - 100000) * 0.01f;
}

}  // namespace

void make_sample_file(const std::string& path, bool combined) {
    const std::int64_t size = (combined ? combined_origin_bytes : 0) + results_bytes;
    if (file_size(path) == size) return;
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
