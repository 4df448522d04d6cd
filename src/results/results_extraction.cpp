// results_extraction.cpp - the three ways of reading saved results.
//
// Record numbers and array positions are 64-bit: a record number beyond
// the 32-bit range is refused by the file layer like any record outside the
// file (and logged as it is), and the value array may exceed 2^31 elements.
// What the host observes is the order of the reads the way of reading
// defines (steps in window order, nodes ascending, variables ascending),
// not the number of system calls: consecutive one-word records are fetched
// in runs, the step blocks of adjacent steps (stride 1 or -1) several to a
// read, and a short read tells exactly which record failed.
#include "results/results_extraction.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>

#include "frame/channel_table.h"
#include "frame/data_file.h"
#include "frame/encodings.h"
#include "frame/failure_report.h"
#include "frame/status.h"
#include "header/header_layout.h"
#include "results/extremes.h"
#include "results/step_block.h"

namespace qorvel {

namespace {

// Words moved per read: bounds the read scratch whatever the size of a step
// block or a node block. A longer record is read in pieces of this size.
// Adjacent steps are read as many to a read as fit: capping that at 1 MiB
// or 512 KiB, so that a read stays in L2, measured no faster natively or
// under Wine, and 256 KiB was slower.
constexpr std::int64_t run_words = std::int64_t{1} << 19;  // 2 MiB
// The classic word read takes a node block to be six words long.
constexpr std::int64_t classic_node_words = 6;

constexpr std::int64_t int64_max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t int64_min = std::numeric_limits<std::int64_t>::min();

// Record arithmetic that cannot wrap: a result beyond 64 bits is pinned to
// the end of the range, where the file layer refuses it as out of range
// (or below one) all the same.
std::int64_t pinned_sum(std::int64_t x, std::int64_t y) noexcept {
    std::int64_t r;
    if (__builtin_add_overflow(x, y, &r)) return y > 0 ? int64_max : int64_min;
    return r;
}

std::int64_t pinned_product(std::int64_t x, std::int64_t y) noexcept {
    std::int64_t r;
    if (__builtin_mul_overflow(x, y, &r)) return (x < 0) != (y < 0) ? int64_min : int64_max;
    return r;
}

enum class way { whole_step, node, word };

struct reading_plan {
    bool combined;
    way reading;
    std::int64_t node_count;      // NN
    std::int64_t variable_count;  // NV
    std::int64_t series_count;    // NN x NV
    std::int64_t record_length;   // R
    std::int64_t first_node;      // visited nodes, from 1; empty when last < first
    std::int64_t last_node;
    std::int64_t word_origin;     // O of the word read
    std::int64_t node_words;      // M of the word read
};

reading_plan plan_reading(const results_arguments& a) noexcept {
    reading_plan p{};
    p.combined = load_flag32(a.combined);
    p.node_count = load_int32(a.node_count);
    p.variable_count = load_int32(a.variable_count);
    p.series_count = p.node_count * p.variable_count;
    const std::int64_t selected = load_int32(a.selected_node);

    if (p.combined) {
        p.record_length = 1;
        p.reading = way::word;
        // The results follow the header words and the variable names.
        p.word_origin = header_layout::combined_name_words * p.variable_count + header_layout::combined_header_words;
        p.node_words = p.variable_count;
    } else {
        p.record_length = selected >= 1 ? p.variable_count : p.series_count;
        p.reading = p.record_length == 1 ? way::word : (selected >= 1 ? way::node : way::whole_step);
        p.word_origin = 0;
        p.node_words = classic_node_words;
    }
    // A selected node above NN visits no node at all.
    p.first_node = selected >= 1 ? selected : 1;
    p.last_node = selected >= 1 ? std::min(selected, p.node_count) : p.node_count;
    return p;
}

bool reads_anything(const reading_plan& p) noexcept {
    if (p.reading == way::whole_step) return true;  // the record is read even when nothing is kept
    return p.first_node <= p.last_node && p.variable_count >= 1;
}

bool stores_values(const reading_plan& p) noexcept { return p.node_count >= 1 && p.variable_count >= 1; }

// Words of one step that lie together in the file, when every step's do
// and the steps of a window with stride 1 or -1 follow one another: a whole
// step block, or in the combined layout the words of all nodes. 0 otherwise.
std::int64_t adjacent_step_words(const reading_plan& p) noexcept {
    if (!stores_values(p)) return 0;
    if (p.reading == way::whole_step) return p.series_count;
    if (p.reading == way::word && p.combined && p.first_node == 1 && p.last_node == p.node_count)
        return p.series_count;
    return 0;
}

// Steps moved per read when they are adjacent: as many as fit in the
// bounded scratch. 1 or less: one step per read.
std::int64_t steps_per_read(const reading_plan& p) noexcept {
    const std::int64_t words = adjacent_step_words(p);
    return words >= 1 ? run_words / words : 0;
}

// Bytes of the read scratch: several adjacent steps where `step_count`
// steps of stride 1 or -1 are read, else one step's: a whole record where a
// record is transposed, a bounded run of words in the combined layout, none
// where records land in place.
std::uint64_t read_scratch_bytes(const reading_plan& p, std::int64_t step_count, std::int64_t stride) noexcept {
    if (!stores_values(p) || !reads_anything(p)) return 0;
    const std::int64_t batch = std::min(step_count, steps_per_read(p));
    if ((stride == 1 || stride == -1) && batch >= 2)
        return 4 * static_cast<std::uint64_t>(batch * adjacent_step_words(p));
    switch (p.reading) {
        case way::whole_step:
            return p.variable_count == 1 ? 0 : 4 * static_cast<std::uint64_t>(std::min(p.series_count, run_words));
        case way::node: return 4 * static_cast<std::uint64_t>(std::min(p.variable_count, run_words));
        case way::word: break;
    }
    if (!p.combined) return 0;
    const std::int64_t per_step = (p.last_node - p.first_node + 1) * p.variable_count;
    return 4 * static_cast<std::uint64_t>(std::min(per_step, run_words));
}

// The scratch of one call, freed when the call returns.
class call_scratch {
public:
    call_scratch() noexcept = default;
    ~call_scratch() { delete[] block_; }
    call_scratch(const call_scratch&) = delete;
    call_scratch& operator=(const call_scratch&) = delete;

    // Two 64-byte aligned areas; false when memory is short.
    bool reserve(std::uint64_t read_bytes, std::uint64_t extremes_bytes) noexcept {
        const std::uint64_t read_rounded = (read_bytes + 63) & ~std::uint64_t{63};
        const std::uint64_t total = read_rounded + extremes_bytes + 64;
        if (total > std::numeric_limits<std::size_t>::max() / 2) return false;
        block_ = new (std::nothrow) unsigned char[static_cast<std::size_t>(total)];
        if (block_ == nullptr) return false;
        const auto base = reinterpret_cast<std::uintptr_t>(block_);
        read_ = block_ + (((base + 63) & ~std::uintptr_t{63}) - base);
        extremes_ = read_ + read_rounded;
        return true;
    }
    unsigned char* read_area() const noexcept { return read_; }
    unsigned char* extremes_area() const noexcept { return extremes_; }

private:
    unsigned char* block_ = nullptr;
    unsigned char* read_ = nullptr;
    unsigned char* extremes_ = nullptr;
};

struct read_failure {
    status failure;
    std::int64_t record;
};

class step_reader {
public:
    step_reader(const reading_plan& plan, std::int32_t channel, unsigned char* scratch, unsigned char* values) noexcept
        : p_(plan), channel_(channel), scratch_(scratch), values_(values) {}

    // Reads saved steps t, t + d, ... into step slots s, s + 1, ... (from 1),
    // at most `most` of them, and returns how many: several when their
    // records are adjacent and addressable, else one. On failure returns 0;
    // the failing record and the slots, nodes and variables read before it
    // are those of reading the steps one at a time in window order.
    std::int64_t read_steps(std::int64_t t, std::int64_t d, std::int64_t s, std::int64_t most,
                            read_failure* failed) noexcept {
        const std::int64_t k = adjacent_batch(t, d, most);
        if (k >= 2) return read_adjacent_steps(t, d, k, s, failed) ? k : 0;
        return read_step(t, s, failed) ? 1 : 0;
    }

    // Whether every step read arrives whole in the scratch, in block order,
    // and stays there until the next read: all nodes of a step no longer
    // than the scratch, not landing in place.
    bool steps_pass_through_scratch() const noexcept {
        if (adjacent_step_words(p_) != p_.series_count || p_.series_count > run_words) return false;
        return p_.reading != way::whole_step || p_.variable_count != 1;
    }

    // After steps_pass_through_scratch(): the slots' values are not read
    // back, so whole step blocks may go to memory without passing the caches.
    void stream_to_slots() noexcept { streaming_ = true; }

    // After read_steps returned `k` (stride d): the step block of the q-th
    // of those slots, from 0, in the scratch.
    const unsigned char* step_block(std::int64_t q, std::int64_t k, std::int64_t d) const noexcept {
        const auto step_bytes = 4 * static_cast<std::uint64_t>(p_.series_count);
        return scratch_ + step_bytes * static_cast<std::uint64_t>(d > 0 ? q : k - 1 - q);
    }

private:
    unsigned char* slot_at(std::int64_t s) const noexcept {
        if (!stores_values(p_)) return nullptr;
        return values_ + 4 * static_cast<std::uint64_t>(s - 1) * static_cast<std::uint64_t>(p_.series_count);
    }

    // Records per step and the first record of step t in a batch: a whole
    // step block is one record, the combined layout's words are one each.
    std::int64_t batch_records_per_step() const noexcept {
        return p_.reading == way::whole_step ? 1 : adjacent_step_words(p_);
    }
    std::int64_t batch_first_record(std::int64_t t) const noexcept {
        if (p_.reading == way::whole_step) return pinned_sum(t, 1);
        return pinned_sum(pinned_sum(p_.word_origin, pinned_product(p_.series_count, t)), 1);
    }

    // How many of the next `most` steps (stride d) one read takes: every
    // record among them must be addressable, so that a failure can only be
    // a short or refused read, which the batch tells apart like single reads.
    std::int64_t adjacent_batch(std::int64_t t, std::int64_t d, std::int64_t most) const noexcept {
        if (d != 1 && d != -1) return 1;
        const std::int64_t k = std::min(most, steps_per_read(p_));
        if (k < 2) return 1;
        const std::int64_t low = d > 0 ? t : t - (k - 1);
        const std::int64_t first = batch_first_record(low);
        const std::int64_t last = pinned_sum(batch_first_record(low + k - 1), batch_records_per_step() - 1);
        if (first < 1 || last > std::numeric_limits<std::int32_t>::max()) return 1;
        // The end of the last record, in bytes, must be a 63-bit offset.
        const std::int64_t record_bytes = 4 * (p_.reading == way::whole_step ? p_.record_length : 1);
        return pinned_product(last, record_bytes) < int64_max ? k : 1;
    }

    // k adjacent steps in one read of their records, in file order, into the
    // scratch. Window order is file order for d = 1 and reversed for d = -1,
    // so a read cut short (or refused) after `whole` records fails, in
    // window order, at the first step it did not bring whole: for d = 1 the
    // record after the whole ones, for d = -1 the first step's.
    bool read_adjacent_steps(std::int64_t t, std::int64_t d, std::int64_t k, std::int64_t s,
                             read_failure* failed) noexcept {
        const std::int64_t per_step = batch_records_per_step();
        const std::int64_t step_words = adjacent_step_words(p_);
        const std::int64_t first = batch_first_record(d > 0 ? t : t - (k - 1));
        std::int64_t whole = 0;
        const status st = read_records(channel_, first, k * per_step, scratch_, &whole);
        const auto step_bytes = 4 * static_cast<std::uint64_t>(step_words);
        const std::int64_t words_per_record = step_words / per_step;
        if (st == status::ok) {
            for (std::int64_t q = 0; q < k; ++q) {
                const unsigned char* block = scratch_ + step_bytes * static_cast<std::uint64_t>(q);
                unsigned char* slot = slot_at(s + (d > 0 ? q : k - 1 - q));
                if (streaming_)
                    stream_step_block(block, p_.node_count, p_.variable_count, slot);
                else
                    scatter_step(block, step_words, slot);
            }
            return true;
        }
        if (d > 0) {
            const std::int64_t complete = whole / per_step;
            for (std::int64_t q = 0; q < complete; ++q)
                scatter_step(scratch_ + step_bytes * static_cast<std::uint64_t>(q), step_words, slot_at(s + q));
            // The words of the failing step before the failing one are kept.
            if (complete < k)
                scatter_step(scratch_ + step_bytes * static_cast<std::uint64_t>(complete),
                             (whole - complete * per_step) * words_per_record, slot_at(s + complete));
            return fail(st, first + whole, failed);
        }
        const std::int64_t top_whole = std::max<std::int64_t>(0, whole - (k - 1) * per_step);
        scatter_step(scratch_ + step_bytes * static_cast<std::uint64_t>(k - 1), top_whole * words_per_record,
                     slot_at(s));
        return fail(st, first + (k - 1) * per_step + top_whole, failed);
    }

    // The first `words` words of one step block into its slot.
    void scatter_step(const unsigned char* words, std::int64_t count, unsigned char* slot) const noexcept {
        if (count > 0) scatter_block_words(words, count, {0, 0, p_.node_count, p_.variable_count}, slot);
    }

    // Reads saved step t into step slot s (from 1). On failure the slots,
    // nodes and variables read before stay stored.
    bool read_step(std::int64_t t, std::int64_t s, read_failure* failed) noexcept {
        unsigned char* slot = slot_at(s);
        switch (p_.reading) {
            case way::whole_step: return read_whole_step(t, slot, failed);
            case way::node: return read_node_block(t, slot, failed);
            case way::word: break;
        }
        return p_.combined ? read_combined_words(t, slot, failed) : read_classic_words(t, slot, failed);
    }

    bool fail(status s, std::int64_t record, read_failure* failed) const noexcept {
        *failed = {s, record};
        return false;
    }

    // Record t + 1: the whole step block.
    bool read_whole_step(std::int64_t t, unsigned char* slot, read_failure* failed) noexcept {
        const std::int64_t record = pinned_sum(t, 1);
        if (slot == nullptr) {
            // NN and NV both negative: the record is read, nothing is kept.
            unsigned char word[4];
            const status s = read_record(channel_, record, word, sizeof word);
            return s == status::ok || fail(s, record, failed);
        }
        if (p_.variable_count == 1) {
            // One variable per node: block order is slot order, so it lands in place.
            std::int64_t whole = 0;
            const status s = read_records(channel_, record, 1, slot, &whole);
            return s == status::ok || fail(s, record, failed);
        }
        return read_record_into_slot(record, p_.series_count, {0, 0, p_.node_count, p_.variable_count}, slot,
                                     failed);
    }

    // Record t x NN + j: the node block of the selected node.
    bool read_node_block(std::int64_t t, unsigned char* slot, read_failure* failed) noexcept {
        for (std::int64_t j = p_.first_node; j <= p_.last_node; ++j) {
            const std::int64_t record = pinned_sum(pinned_product(t, p_.node_count), j);
            if (!read_record_into_slot(record, p_.variable_count, {j - 1, 0, p_.node_count, p_.variable_count},
                                       slot, failed))
                return false;
        }
        return true;
    }

    // Moves the `words` words of one record into the slot from `at` on, in
    // pieces of at most run_words through the scratch. A failure in any
    // piece is a failure of the record.
    bool read_record_into_slot(std::int64_t record, std::int64_t words, block_position at, unsigned char* slot,
                               read_failure* failed) noexcept {
        for (std::int64_t done = 0; done < words;) {
            const std::int64_t piece = std::min(words - done, run_words);
            const status s = read_record_part(channel_, record, 4 * static_cast<std::uint64_t>(done), scratch_,
                                              4 * static_cast<std::size_t>(piece));
            if (s != status::ok) return fail(s, record, failed);
            at = scatter_block_words(scratch_, piece, at, slot);
            done += piece;
        }
        return true;
    }

    // The visited nodes' words are consecutive one-word records from
    // O + NV x (t x NN + first - 1) + 1 on, in the order of the word reads.
    bool read_combined_words(std::int64_t t, unsigned char* slot, read_failure* failed) noexcept {
        const std::int64_t node_index = pinned_sum(pinned_product(t, p_.node_count), p_.first_node - 1);
        std::int64_t record = pinned_sum(pinned_sum(p_.word_origin, pinned_product(p_.variable_count, node_index)), 1);
        std::int64_t remaining = (p_.last_node - p_.first_node + 1) * p_.variable_count;
        block_position at{p_.first_node - 1, 0, p_.node_count, p_.variable_count};
        while (remaining > 0) {
            const std::int64_t count = std::min(remaining, run_words);
            std::int64_t whole = 0;
            const status s = read_records(channel_, record, count, scratch_, &whole);
            // The words before the failing one were read and are kept.
            at = scatter_block_words(scratch_, whole, at, slot);
            if (s != status::ok) return fail(s, record + whole, failed);
            record += count;
            remaining -= count;
        }
        return true;
    }

    // Classic layout with one-word records: O + 6 x (t x NN + j - 1) + v.
    bool read_classic_words(std::int64_t t, unsigned char* slot, read_failure* failed) noexcept {
        for (std::int64_t j = p_.first_node; j <= p_.last_node; ++j) {
            const std::int64_t node_index = pinned_sum(pinned_product(t, p_.node_count), j - 1);
            const std::int64_t node_record = pinned_sum(p_.word_origin, pinned_product(p_.node_words, node_index));
            for (std::int64_t v = 1; v <= p_.variable_count; ++v) {
                const std::int64_t record = pinned_sum(node_record, v);
                unsigned char word[4];
                const status s = read_record(channel_, record, word, sizeof word);
                if (s != status::ok) return fail(s, record, failed);
                scatter_block_words(word, 1, {j - 1, v - 1, p_.node_count, p_.variable_count}, slot);
            }
        }
        return true;
    }

    const reading_plan& p_;
    std::int32_t channel_;
    unsigned char* scratch_;
    unsigned char* values_;
    bool streaming_ = false;
};

// The number of steps of the counted loop: (w2 - w1 + d) / d, truncating;
// a stride of 0 counts no step.
std::int64_t step_count(std::int64_t w1, std::int64_t w2, std::int64_t d) noexcept {
    if (d == 0) return 0;
    const std::int64_t n = (w2 - w1 + d) / d;
    return n > 0 ? n : 0;
}

// The elements of the value array that reading one node over n steps may
// write (its NV values in each of slots 1 to n), kept so that they can be
// put back as they were. Kept only up to a bound on memory.
class node_elements_kept {
public:
    node_elements_kept() noexcept = default;
    ~node_elements_kept() { delete[] kept_; }
    node_elements_kept(const node_elements_kept&) = delete;
    node_elements_kept& operator=(const node_elements_kept&) = delete;

    // False (nothing kept) unless the call reads one node of the file into
    // the value array and its elements fit the bound.
    bool keep(const reading_plan& p, unsigned char* values, std::int64_t n) noexcept {
        if (!stores_values(p) || p.reading == way::whole_step || p.first_node != p.last_node || n < 1) return false;
        if (n > most_kept_elements / p.variable_count) return false;
        count_ = n * p.variable_count;
        kept_ = new (std::nothrow) unsigned char[4 * static_cast<std::size_t>(count_)];
        if (kept_ == nullptr) return false;
        values_ = values;
        node_ = p.first_node - 1;
        node_count_ = p.node_count;
        variable_count_ = p.variable_count;
        for (std::int64_t e = 0; e < count_; ++e) std::memcpy(kept_ + 4 * e, values_ + 4 * offset_of(e), 4);
        return true;
    }

    void put_back() const noexcept {
        for (std::int64_t e = 0; e < count_; ++e) std::memcpy(values_ + 4 * offset_of(e), kept_ + 4 * e, 4);
    }

private:
    // 16 MiB: a node of six variables over 700,000 steps.
    static constexpr std::int64_t most_kept_elements = std::int64_t{1} << 22;

    // Element e is slot e / NV + 1, variable e % NV, of the node.
    std::uint64_t offset_of(std::int64_t e) const noexcept {
        const auto slot = static_cast<std::uint64_t>(e / variable_count_);
        const auto v = static_cast<std::uint64_t>(e % variable_count_);
        const auto nn = static_cast<std::uint64_t>(node_count_);
        return (slot * static_cast<std::uint64_t>(variable_count_) + v) * nn + static_cast<std::uint64_t>(node_);
    }

    unsigned char* kept_ = nullptr;
    unsigned char* values_ = nullptr;
    std::int64_t count_ = 0, node_ = 0, node_count_ = 1, variable_count_ = 1;
};

// Reads the window's n steps from w1 (stride d) into their slots, feeding
// the extremes as they come. False on the first failing read, in *failed.
bool read_window(const reading_plan& plan, std::int32_t channel, const call_scratch& scratch, unsigned char* values,
                 std::int64_t w1, std::int64_t d, std::int64_t n, std::int64_t slot_count, bool scan_as_read,
                 series_scan& extremes, read_failure* failed) noexcept {
    step_reader reader(plan, channel, scratch.read_area(), values);
    // When every slot of the extremes is a step read whole through the
    // scratch, the scan takes each step block from there, in the file's
    // order, and the value array is only written, past the caches.
    const bool fold_blocks =
        scan_as_read && n == slot_count && reader.steps_pass_through_scratch() && extremes.fold_step_blocks();
    if (fold_blocks) reader.stream_to_slots();
    for (std::int64_t slot = 1; slot <= n;) {
        const std::int64_t read = reader.read_steps(w1 + (slot - 1) * d, d, slot, n - slot + 1, failed);
        if (read == 0) return false;
        if (fold_blocks) {
            const unsigned char* blocks[8];
            for (std::int64_t q = 0; q < read;) {
                std::int64_t count = 0;
                for (; count < 8 && q < read; ++count, ++q) blocks[count] = reader.step_block(q, read, d);
                extremes.steps_ready(blocks, count);
            }
            slot += read;
            continue;
        }
        for (const std::int64_t end = slot + read; slot < end; ++slot)
            if (scan_as_read) extremes.slot_ready(slot);
    }
    return true;
}

}  // namespace

void run_results_extraction(const results_arguments& a) noexcept {
    store_int32(a.status, 0);
    const reading_plan plan = plan_reading(a);

    std::int32_t channel = 0;
    status s = open_data_file(a.file_name, plan.record_length, &channel);
    if (s != status::ok) {
        store_int32(a.status, status_value(s));
        return report_failure(a.file_name, channel, s, 0);
    }

    const auto* window = static_cast<const unsigned char*>(a.window_indices);
    const std::int64_t w1 = load_int32(window);
    const std::int64_t w2 = load_int32(window + 4);
    const std::int64_t d = load_int32(a.step_stride);
    const std::int64_t n = reads_anything(plan) ? step_count(w1, w2, d) : 0;

    const std::int64_t slot_count = static_cast<std::int64_t>(load_int32(a.window_span)) + 1;
    const bool has_series = stores_values(plan) && slot_count >= 1;
    call_scratch scratch;
    if (!scratch.reserve(read_scratch_bytes(plan, n, d),
                         has_series ? extremes_scratch_bytes(plan.series_count) : 0)) {
        s = status::open_out_of_memory;
        store_int32(a.status, status_value(s));
        return report_failure(a.file_name, channel, s, 0);
    }

    auto* values = static_cast<unsigned char*>(a.values);
    // A slot that a step fills whole is scanned for the extremes right after
    // it is filled, while it is still in cache; with one node read the slot
    // is mostly the host's and is scanned at the end in one stream. The
    // results reach the host only after the last read has succeeded.
    const bool scan_as_read = load_int32(a.selected_node) <= 0;
    const extremes_arguments extremes_of{values,       plan.node_count, plan.variable_count, slot_count, a.maxima,
                                         a.minima,     a.max_slot,      a.min_slot};
    // One node's many small reads ask the file's size once, after them,
    // rather than after each that meets a zero. The elements they may write
    // are kept first: a file cut meanwhile gets them back and is read again
    // asking each time, so values, status and log are those of that way.
    // Other calls read mostly in large pieces, each checked at once.
    node_elements_kept kept;
    const bool deferred = kept.keep(plan, values, n);
    if (deferred) defer_cut_checks(channel);
    read_failure failed{};
    series_scan extremes(extremes_of, scratch.extremes_area());
    bool whole = read_window(plan, channel, scratch, values, w1, d, n, slot_count, scan_as_read, extremes, &failed);
    if (deferred && !reads_still_in_file(channel)) {
        kept.put_back();
        extremes = series_scan(extremes_of, scratch.extremes_area());
        whole = read_window(plan, channel, scratch, values, w1, d, n, slot_count, scan_as_read, extremes, &failed);
    }
    if (!whole) {
        store_int32(a.status, status_value(failed.failure));
        return report_failure(a.file_name, channel, failed.failure, failed.record);
    }
    extremes.finish();
    close_channel(results_side_channel);
    close_channel(channel);
}

}  // namespace qorvel
