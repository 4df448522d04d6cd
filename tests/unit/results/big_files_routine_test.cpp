// Results files of many gigabytes (sparse, so they cost no disk): steps
// beyond 4 GiB and beyond 2^31 words are read from their real place, and a
// failure there logs the record number as it is, never wrapped to 32 bits.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "expected_log.h"
#include "qorvel_results.h"
#include "run_files.h"
#include "scratch_directory.h"
#include "sparse_file.h"

namespace {

using namespace qorvel::testing;

constexpr float canary = -999.5f;
constexpr std::uint64_t gib = std::uint64_t{1} << 30;

struct one_step_call {
    std::int32_t status = -7;
    std::vector<float> values;

    one_step_call(const std::string& file, std::int32_t node_count, std::int32_t variable_count,
                  qorvel_flag32 combined, std::int32_t step) {
        const std::string name = name_argument(file);
        const std::size_t series = static_cast<std::size_t>(node_count) * static_cast<std::size_t>(variable_count);
        values.assign(series, canary);
        std::vector<float> maxima(series), minima(series);
        std::vector<std::int32_t> max_slot(series), min_slot(series);
        const std::int32_t selected = 0, span = 0, stride = 1, window[2] = {step, step};
        PROCESS_ZZN(name.data(), &selected, &node_count, &combined, &variable_count, &span, &stride, values.data(),
                    maxima.data(), minima.data(), max_slot.data(), min_slot.data(), &status, window);
    }
};

bytes step_block(std::int32_t step, std::int32_t node_count, std::int32_t variable_count) {
    bytes block;
    for (std::int32_t j = 1; j <= node_count; ++j)
        for (std::int32_t v = 1; v <= variable_count; ++v) put_real32(block, block.size(), tagged_value(step, j, v));
    return block;
}

// Classic layout, all nodes: 4 KiB step blocks, record t + 1 at byte
// 4096 t. Steps past 4 GiB and past 2^31 words (8 GiB) are where they are.
TEST(big_files, classic_steps_beyond_4_gib_and_2_to_the_31_words) {
    scratch_directory dir;
    constexpr std::int32_t nodes = 256, variables = 4, block_bytes = nodes * variables * 4;
    const std::int32_t beyond_4_gib = static_cast<std::int32_t>(4 * gib / block_bytes) + 3;
    const std::int32_t last = static_cast<std::int32_t>(8 * gib / block_bytes) + 15;  // past 2^31 words
    const std::uint64_t size = static_cast<std::uint64_t>(last + 1) * block_bytes;
    write_sparse_file("big.zzn", size,
                      {{static_cast<std::uint64_t>(beyond_4_gib) * block_bytes, step_block(beyond_4_gib, nodes, variables)},
                       {static_cast<std::uint64_t>(last) * block_bytes, step_block(last, nodes, variables)}});

    for (const std::int32_t step : {beyond_4_gib, last}) {
        SCOPED_TRACE(step);
        const one_step_call c("big.zzn", nodes, variables, 0, step);
        ASSERT_EQ(c.status, 0);
        EXPECT_EQ(c.values.front(), tagged_value(step, 1, 1));
        EXPECT_EQ(c.values[static_cast<std::size_t>(nodes) * 2 + 7], tagged_value(step, 8, 3));
        EXPECT_EQ(c.values.back(), tagged_value(step, nodes, variables));
    }
    const one_step_call past("big.zzn", nodes, variables, 0, last + 1);
    EXPECT_EQ(past.status, QORVEL_STATUS_READ_PAST_END);
    EXPECT_EQ(dir.log_lines(), expected_log("big.zzn", past.status, last + 2LL));
    EXPECT_EQ(past.values.front(), canary);
}

// Combined layout, one-word records: the last word that a 32-bit record
// number reaches (2^31 - 1, at 8 GiB) is read; the next one is refused and
// logged as 2^31, not wrapped.
TEST(big_files, combined_words_up_to_the_32_bit_record_limit) {
    scratch_directory dir;
    run_header header;
    header.node_count = 1;
    header.variable_count = 1;
    bytes head = combined_file(header, {"Level"}, 0);
    // Word 8 NV + 19 + (t NN + j - 1) NV + v = 28 + t for one node and one variable.
    const std::int64_t last_word = 2147483647;
    const std::int32_t last_step = static_cast<std::int32_t>(last_word - 28);
    bytes value;
    put_real32(value, 0, 4321.5f);
    write_sparse_file("big.dat", static_cast<std::uint64_t>(last_word + 1) * 4,
                      {{0, head}, {static_cast<std::uint64_t>(last_word - 1) * 4, value}});

    const one_step_call at_limit("big.dat", 1, 1, -1, last_step);
    ASSERT_EQ(at_limit.status, 0);
    EXPECT_EQ(at_limit.values[0], 4321.5f);

    const one_step_call beyond("big.dat", 1, 1, -1, last_step + 1);
    EXPECT_EQ(beyond.status, QORVEL_STATUS_READ_OUT_OF_RANGE);
    EXPECT_EQ(dir.log_lines(), expected_log("big.dat", beyond.status, last_word + 1));
    EXPECT_EQ(beyond.values[0], canary);
}

}  // namespace
