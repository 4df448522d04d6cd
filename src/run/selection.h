// selection.h - a checked selection and the plan for reading it.
//
// Per saved step a selection is a vector of elements in [node][variable]
// order; element e is node nodes[e / V], variable variables[e % V] of the
// selection, that is word nodes[e / V] x NV + variables[e % V] of the step
// block. The vector is read a chunk of elements at a time: a chunk whose
// words are consecutive in the block is read straight into its place, any
// other chunk as a few runs of nearby words into scratch, then gathered.
#pragma once

#include <cstddef>
#include <cstdint>

#include "run/run_handle.h"

namespace qorvel::run {

// Elements per chunk that is gathered: bounds the plan (24 bytes per
// element) and the scratch to a few MiB whatever the selection.
inline constexpr std::int64_t gathered_chunk_elements = std::int64_t{1} << 16;

struct checked_selection {
    const std::int32_t* nodes;      // null: all
    std::int64_t node_count;
    const std::int32_t* variables;  // null: all
    std::int64_t variable_count;
    std::int64_t first_step;
    std::int64_t step_count;
    std::int64_t step_stride;
    std::int64_t elements;          // per step: node_count x variable_count

    std::int64_t step(std::int64_t i) const noexcept { return first_step + i * step_stride; }
};

// Checks a selection against the run as it stands (step count of open or
// the latest refresh). On failure fills `failure` and returns its status.
run_status check_selection(const qorvel_run& run, const qorvel_run_selection* selection, checked_selection& out,
                           qorvel_run_error& failure) noexcept;

// Checks a read into a caller's array: the selection, then the array's
// capacity, then (when anything is to be read) the array itself. `needed`
// receives the floats the read fills; 0 means there is nothing to read.
run_status check_read(const qorvel_run& run, const qorvel_run_selection* selection, const float* values,
                      std::size_t capacity, checked_selection& out, std::int64_t& needed,
                      qorvel_run_error& failure) noexcept;

// How one chunk of elements [begin, end) is read from a step block.
class chunk_reader {
public:
    chunk_reader(const qorvel_run& run, const checked_selection& selection) noexcept;
    ~chunk_reader();
    chunk_reader(const chunk_reader&) = delete;
    chunk_reader& operator=(const chunk_reader&) = delete;

    // Takes elements [begin, end) as the chunk when they are consecutive
    // words of the block, whatever their number.
    bool take_if_consecutive(std::int64_t begin, std::int64_t end) noexcept;

    // Plans elements [begin, end), at most gathered_chunk_elements of them.
    run_status plan(std::int64_t begin, std::int64_t end, qorvel_run_error& failure) noexcept;

    // The chunk's elements are consecutive words of the block.
    bool consecutive() const noexcept { return consecutive_; }
    // ... and they are the whole block, so consecutive steps are one read.
    bool whole_block() const noexcept { return whole_block_; }

    // Reads the chunk of saved step `step` into `row` (end - begin floats).
    run_status read_step(std::int64_t step, unsigned char* row, qorvel_run_error& failure) noexcept;

    // Reads `count` consecutive whole blocks from saved step `step` on into
    // `rows`; only when whole_block().
    run_status read_blocks(std::int64_t step, std::int64_t count, unsigned char* rows,
                           qorvel_run_error& failure) noexcept;

    // The reads put off their size checks (file_system.h) until this, at the
    // end of a call: whether the file still reaches every byte they let
    // through, at one size question. When false the file was cut meanwhile;
    // the caller reads again, and from then on every read is checked at once.
    bool reads_still_in_file() noexcept;

private:
    struct placed_word {
        std::int64_t word;     // in the step block
        std::int64_t element;  // from the chunk's begin
    };
    struct word_run {
        std::int64_t word;     // first word read
        std::int64_t words;
        std::int64_t first;    // its placed words: first .. first + count - 1
        std::int64_t count;
    };

    std::int64_t word_of(std::int64_t element) const noexcept;
    run_status read_at(std::uint64_t offset, unsigned char* destination, std::size_t bytes, std::int64_t step,
                       qorvel_run_error& failure) noexcept;

    const qorvel_run& run_;
    const checked_selection& selection_;
    std::int64_t begin_ = 0, end_ = 0;
    bool consecutive_ = false, whole_block_ = false;
    std::int64_t first_word_ = 0;
    placed_word* placed_ = nullptr;
    word_run* runs_ = nullptr;
    std::int64_t plan_capacity_ = 0;  // entries of placed_ and runs_
    std::int64_t run_count_ = 0;
    unsigned char* scratch_ = nullptr;
    std::int64_t scratch_words_ = 0;
    bool deferring_ = true;
    deferred_cut_check deferred_;
};

// Reads the chunk of selected steps i .. i + count - 1 into `rows`, one
// row of the chunk every `row_floats` floats (whole blocks are read in one
// piece only when a block is a whole row and the steps follow each other).
run_status read_selected_rows(chunk_reader& reader, const checked_selection& c, std::int64_t i, std::int64_t count,
                              std::int64_t row_floats, unsigned char* rows, qorvel_run_error& failure) noexcept;

}  // namespace qorvel::run
