// extremes.h - minimum, maximum and their first slots for every series.
//
// A series is the values of one node and one variable over step slots
// 1..M of the host's value array: element (j, v, s) at position
// ((s - 1) x NV + (v - 1)) x NN + (j - 1), counted from 0. Comparisons are
// IEEE ordered comparisons of floats: NaN never wins, -0.0 equals +0.0, and
// on ties the earliest slot stays.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qorvel {

// The host's value array and the four result arrays (NN x NV each, node
// index fastest). Pointers may be unaligned.
struct extremes_arguments {
    const unsigned char* values;
    std::int64_t node_count;      // NN
    std::int64_t variable_count;  // NV
    std::int64_t slot_count;      // M = window_span + 1; 0 or less: empty series
    void* maxima;
    void* minima;
    void* max_slot;
    void* min_slot;
};

// Bytes of working storage compute_extremes needs for `series_count`
// (NN x NV) series: 16 per series up to a cap of a few MiB.
std::size_t extremes_scratch_bytes(std::int64_t series_count) noexcept;

// Computes the extremes of every series and writes minima, maxima, min_slot,
// max_slot in that order, each array whole. Writes nothing when NN or NV is
// below 1. An empty series gives 3.4028235e38, -3.4028235e38 and slots 1; a
// series of NaNs gives +inf, -inf and slots 1. `scratch` is 64-byte aligned
// and holds extremes_scratch_bytes(NN x NV) bytes. The value array is read
// only; the result arrays must not overlap it.
void compute_extremes(const extremes_arguments& arguments, void* scratch) noexcept;

// The same computation fed slot by slot while the slots are being filled,
// so each slot is scanned while it is still in cache. The running values
// live in `scratch`; nothing reaches the result arrays before finish().
class series_scan {
public:
    series_scan(const extremes_arguments& arguments, void* scratch) noexcept;

    // Slot s of the value array holds its final values. Slots given in
    // order 1, 2, ... are scanned a few at a time, while the latest are
    // still in cache; any other call is ignored and the slot is scanned by
    // finish().
    void slot_ready(std::int64_t s) noexcept;

    // Asks to be fed every slot, 1 to M in order, as the step blocks it was
    // filled from (node by node, variables fastest: the file's order), so a
    // block is scanned while it is in the read scratch and the value array
    // is never read back. The running values are then held in block order.
    // Only before the first slot, and only when all series are held; false
    // when refused.
    bool fold_step_blocks() noexcept;

    // The step blocks of the next `count` slots, in slot order (after
    // fold_step_blocks() only).
    void steps_ready(const unsigned char* const* blocks, std::int64_t count) noexcept;

    // Scans the slots not scanned yet and writes the four arrays. After
    // fold_step_blocks(), every slot 1 to M must have been fed.
    void finish() noexcept;

private:
    void scan_slots(std::int64_t from, std::int64_t to) noexcept;

    extremes_arguments a_;
    void* scratch_;
    std::int64_t next_slot_;   // first slot not scanned; 0 when slots are not followed
    std::int64_t ready_slot_;  // last slot known to hold its final values
    bool block_order_;         // running values held in step-block order
};

}  // namespace qorvel
