// step_block.cpp - block order to value-array order.
//
// Whole nodes are moved one variable at a time: the writes then run along
// the slot in memory order and the strided reads stay inside a block that
// was just read and is still in cache.
#include "results/step_block.h"

#include <cstring>

#include "frame/encodings.h"

namespace qorvel {

namespace {

void store_word(unsigned char* slot, const block_position& at, const unsigned char* word) noexcept {
    const auto index = static_cast<std::uint64_t>(at.variable) * static_cast<std::uint64_t>(at.node_count) +
                       static_cast<std::uint64_t>(at.node);
    std::memcpy(slot + 4 * index, word, 4);
}

// Nodes [first, first + nodes) whole, from `words` (their node blocks).
template <int fixed_variables>
void scatter_nodes(const unsigned char* words, std::int64_t first, std::int64_t nodes, std::int64_t node_count,
                   std::int64_t variable_count, unsigned char* slot) noexcept {
    const std::int64_t nv = fixed_variables > 0 ? fixed_variables : variable_count;
    const auto stride = static_cast<std::size_t>(4 * nv);
    for (std::int64_t v = 0; v < nv; ++v) {
        unsigned char* out = slot + 4 * (static_cast<std::uint64_t>(v) * static_cast<std::uint64_t>(node_count) +
                                         static_cast<std::uint64_t>(first));
        const unsigned char* in = words + 4 * v;
        for (std::int64_t j = 0; j < nodes; ++j) store_real32(out + 4 * j, load_real32(in + stride * static_cast<std::size_t>(j)));
    }
}

}  // namespace

block_position scatter_block_words(const unsigned char* words, std::int64_t word_count, block_position at,
                                   unsigned char* slot) noexcept {
    // The rest of a node begun earlier.
    while (word_count > 0 && at.variable != 0) {
        store_word(slot, at, words);
        words += 4;
        --word_count;
        if (++at.variable == at.variable_count) {
            at.variable = 0;
            ++at.node;
        }
    }
    // Whole nodes.
    const std::int64_t nodes = word_count / at.variable_count;
    if (nodes > 0) {
        switch (at.variable_count) {
            case 1: std::memcpy(slot + 4 * at.node, words, static_cast<std::size_t>(4 * nodes)); break;
            case 2: scatter_nodes<2>(words, at.node, nodes, at.node_count, 2, slot); break;
            case 3: scatter_nodes<3>(words, at.node, nodes, at.node_count, 3, slot); break;
            case 4: scatter_nodes<4>(words, at.node, nodes, at.node_count, 4, slot); break;
            case 6: scatter_nodes<6>(words, at.node, nodes, at.node_count, 6, slot); break;
            case 8: scatter_nodes<8>(words, at.node, nodes, at.node_count, 8, slot); break;
            default: scatter_nodes<0>(words, at.node, nodes, at.node_count, at.variable_count, slot); break;
        }
        words += 4 * nodes * at.variable_count;
        word_count -= nodes * at.variable_count;
        at.node += nodes;
    }
    // The beginning of a node that the next run completes.
    while (word_count > 0) {
        store_word(slot, at, words);
        words += 4;
        --word_count;
        ++at.variable;
    }
    return at;
}

}  // namespace qorvel
