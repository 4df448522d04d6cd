// step_block.cpp - block order to value-array order.
//
// Whole nodes are moved four at a time as 4 x 4 transpositions: the reads
// run along the block, the writes along each variable's part of the slot.
// Values are moved as bit patterns, never as arithmetic.
#include "results/step_block.h"

#include <cstring>

#include "frame/encodings.h"

#if defined(__SSE2__)
#include <immintrin.h>
#endif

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
        for (std::int64_t j = 0; j < nodes; ++j)
            store_real32(out + 4 * j, load_real32(in + stride * static_cast<std::size_t>(j)));
    }
}

#if defined(__SSE2__)
enum class store_kind { cached, streaming };

template <store_kind kind>
inline void store4(unsigned char* out, __m128 v) noexcept {
    if constexpr (kind == store_kind::streaming)
        _mm_stream_ps(reinterpret_cast<float*>(out), v);
    else
        _mm_storeu_ps(reinterpret_cast<float*>(out), v);
}

// Four nodes at a time: their node blocks are four rows of an NV-column
// matrix, transposed four columns at a time (then two, then one) so that
// each variable's four values leave as one store. Streaming stores need
// every such store 16-byte aligned: the slot, NN and `first` allow it.
template <store_kind kind = store_kind::cached>
void scatter_nodes_sse2(const unsigned char* words, std::int64_t first, std::int64_t nodes, std::int64_t node_count,
                        std::int64_t variable_count, unsigned char* slot) noexcept {
    const auto row = static_cast<std::size_t>(4 * variable_count);
    const auto column = 4 * static_cast<std::size_t>(node_count);
    std::int64_t j = 0;
    for (; j + 4 <= nodes; j += 4) {
        const unsigned char* r0 = words + row * static_cast<std::size_t>(j);
        const unsigned char* r1 = r0 + row;
        const unsigned char* r2 = r1 + row;
        const unsigned char* r3 = r2 + row;
        unsigned char* out = slot + 4 * static_cast<std::size_t>(first + j);
        std::size_t v = 0;
        const auto nv = static_cast<std::size_t>(variable_count);
        for (; v + 4 <= nv; v += 4) {
            __m128 a = _mm_loadu_ps(reinterpret_cast<const float*>(r0 + 4 * v));
            __m128 b = _mm_loadu_ps(reinterpret_cast<const float*>(r1 + 4 * v));
            __m128 c = _mm_loadu_ps(reinterpret_cast<const float*>(r2 + 4 * v));
            __m128 d = _mm_loadu_ps(reinterpret_cast<const float*>(r3 + 4 * v));
            _MM_TRANSPOSE4_PS(a, b, c, d);
            store4<kind>(out + column * v, a);
            store4<kind>(out + column * (v + 1), b);
            store4<kind>(out + column * (v + 2), c);
            store4<kind>(out + column * (v + 3), d);
        }
        if (v + 2 <= nv) {
            // Exactly two floats per row, so nothing past the block is read.
            const __m128 zero = _mm_setzero_ps();
            const __m128 a = _mm_loadl_pi(zero, reinterpret_cast<const __m64*>(r0 + 4 * v));
            const __m128 b = _mm_loadl_pi(zero, reinterpret_cast<const __m64*>(r1 + 4 * v));
            const __m128 c = _mm_loadl_pi(zero, reinterpret_cast<const __m64*>(r2 + 4 * v));
            const __m128 d = _mm_loadl_pi(zero, reinterpret_cast<const __m64*>(r3 + 4 * v));
            const __m128 ab = _mm_unpacklo_ps(a, b);  // a0 b0 a1 b1
            const __m128 cd = _mm_unpacklo_ps(c, d);  // c0 d0 c1 d1
            store4<kind>(out + column * v, _mm_movelh_ps(ab, cd));
            store4<kind>(out + column * (v + 1), _mm_movehl_ps(cd, ab));
            v += 2;
        }
        if (v < nv) {
            unsigned char* o = out + column * v;
            std::memcpy(o, r0 + 4 * v, 4);
            std::memcpy(o + 4, r1 + 4 * v, 4);
            std::memcpy(o + 8, r2 + 4 * v, 4);
            std::memcpy(o + 12, r3 + 4 * v, 4);
        }
    }
    if (j < nodes) scatter_nodes<0>(words + row * static_cast<std::size_t>(j), first + j, nodes - j, node_count,
                                    variable_count, slot);
}
#endif

}  // namespace

void stream_step_block(const unsigned char* words, std::int64_t node_count, std::int64_t variable_count,
                       unsigned char* slot) noexcept {
#if defined(__SSE2__)
    const bool aligned = reinterpret_cast<std::uintptr_t>(slot) % 16 == 0 && node_count % 4 == 0;
    if (aligned && variable_count > 1) {
        scatter_nodes_sse2<store_kind::streaming>(words, 0, node_count, node_count, variable_count, slot);
        _mm_sfence();
        return;
    }
#endif
    scatter_block_words(words, node_count * variable_count, {0, 0, node_count, variable_count}, slot);
}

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
        if (at.variable_count == 1) {
            std::memcpy(slot + 4 * at.node, words, static_cast<std::size_t>(4 * nodes));
        } else {
#if defined(__SSE2__)
            scatter_nodes_sse2(words, at.node, nodes, at.node_count, at.variable_count, slot);
#else
            scatter_nodes<0>(words, at.node, nodes, at.node_count, at.variable_count, slot);
#endif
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
