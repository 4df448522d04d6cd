// step_block.h - moving the words of a step block into the value array.
//
// A step block stores node by node, variables fastest: word w of the block
// is node w / NV, variable w % NV (from 0). The value array stores a slot
// variable by variable, nodes fastest: (j, v) at v x NN + j. Moving words
// from one order to the other is a transposition of an NN x NV matrix.
#pragma once

#include <cstdint>

namespace qorvel {

// Where a run of block words starts and how the slot is shaped.
struct block_position {
    std::int64_t node;            // from 0
    std::int64_t variable;        // from 0
    std::int64_t node_count;      // NN >= 1
    std::int64_t variable_count;  // NV >= 1
};

// Stores `word_count` consecutive block words from `words` (little-endian
// Real32) into `slot` (the first element of one step slot of the value
// array), beginning at `at` and continuing in block order. Touches only the
// elements it stores. Returns the position after the last word.
block_position scatter_block_words(const unsigned char* words, std::int64_t word_count, block_position at,
                                   unsigned char* slot) noexcept;

// The same for whole step blocks that nothing reads back soon: where the
// slot's rows are 16-byte aligned, the values bypass the caches on their
// way to memory, so storing them costs no read of the lines they replace.
// Ends with the stores ordered before any later ones.
void stream_step_block(const unsigned char* words, std::int64_t node_count, std::int64_t variable_count,
                       unsigned char* slot) noexcept;

}  // namespace qorvel
