// selection.h - a checked selection and the plan for reading it.
//
// Per saved step a selection is a vector of elements in [node][variable]
// order; element e is node nodes[e / V], variable variables[e % V] of the
// selection, that is word nodes[e / V] x NV + variables[e % V] of the step
// block. The vector is read a chunk of elements at a time: a chunk whose
// words are consecutive in the block is read straight into its place, any
// other chunk as a few runs of nearby words into scratch, then gathered.
// Where selected steps lie close together in the file (small records), the
// stretch that holds the chunk's words of many steps is read at once and the
// words gathered from it (sieving): a read per step costs more than copying
// the records between. Above a larger record size each step is read alone,
// and where the system can tell that a step's words are not in memory, the
// next steps' words are asked for ahead, so that the device works on them
// together instead of one step after another.
#pragma once

#include <cstddef>
#include <cstdint>

#include "run/run_handle.h"

namespace qorvel::run {

// Elements per chunk that is gathered: bounds the plan (24 bytes per
// element) and the scratch to a few MiB whatever the selection.
inline constexpr std::int64_t gathered_chunk_elements = std::int64_t{1} << 16;

// Set by measurement (fastest of several rounds, machine loaded): on Linux a
// positioned read of a word costs the processor about as much as copying
// 30 KiB from the page cache, and a sieved series read 5 x faster than a
// read per step at 7,200-byte records; under Wine a read costs 100 to 400
// microseconds, sieving was 3 x faster at 48,000-byte records and 2 x slower
// at 480,000. The Windows sizes are those measured under Wine. In a
// browser's worker a read is a File's slice read synchronously: about 4 ms
// a call at 64 KiB, 600 ms for 28 MiB in 1 MiB calls, 360 ms in 4 MiB ones
// (headless Chromium, no faster in larger calls), so stretches are longer.
#ifdef _WIN32
inline constexpr std::uint64_t sieved_record_bytes = std::uint64_t{1} << 17;
inline constexpr std::uint64_t sieved_stretch_bytes = std::uint64_t{1} << 21;
#elif defined(__EMSCRIPTEN__)
inline constexpr std::uint64_t sieved_record_bytes = std::uint64_t{1} << 17;
inline constexpr std::uint64_t sieved_stretch_bytes = std::uint64_t{1} << 22;
#else
inline constexpr std::uint64_t sieved_record_bytes = std::uint64_t{1} << 14;
inline constexpr std::uint64_t sieved_stretch_bytes = std::uint64_t{1} << 20;
#endif
// Steps further apart than sieving reaches: one whose words are not in
// memory has the next steps' words asked for ahead (where the system has
// the means: Linux).
inline constexpr std::uint64_t hinted_record_bytes = sieved_record_bytes;
inline constexpr std::int64_t hinted_steps = 256;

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

    // Reads the chunk of selected steps i .. i + count - 1 (of the selection)
    // into rows `row_stride` bytes apart from `rows` on, each row end - begin
    // floats, in whichever way suits the chunk: whole blocks several to a
    // read, sieved stretches, or a read per step. On failure the steps
    // before the one named are filled.
    run_status read_steps(std::int64_t i, std::int64_t count, unsigned char* rows, std::uint64_t row_stride,
                          qorvel_run_error& failure) noexcept;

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
    // The chunk's words of a step lie in [lowest_word, end_word) of its block.
    std::int64_t lowest_word() const noexcept;
    std::int64_t end_word() const noexcept;
    bool sieves() const noexcept;
    run_status read_sieved(std::int64_t i, std::int64_t count, unsigned char* rows, std::uint64_t row_stride,
                           std::int64_t* done, qorvel_run_error& failure) noexcept;
    // Copies the chunk's words of a step from `block` (its block's bytes)
    // into `row`.
    void gather(const unsigned char* block, unsigned char* row) const noexcept;
    // Asks ahead for the chunk's words of the selected steps after i not yet
    // asked for, up to hinted_steps on.
    void hint_after(std::int64_t i) noexcept;
    run_status read_failed(std::uint64_t offset, std::int64_t step, qorvel_run_error& failure) const noexcept;
    run_status step_missing(std::int64_t step, std::uint64_t offset, std::uint64_t file_end,
                            qorvel_run_error& failure) const noexcept;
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
    unsigned char* stretch_ = nullptr;  // sieved_stretch_bytes once sieving
    std::int64_t hinted_until_ = 0;     // selected steps below this were hinted
    bool probing_ = false;              // reads try the memory first, hinting on a miss
    std::int64_t probed_index_ = 0;     // the selected step being read while probing
    bool deferring_ = true;
    deferred_cut_check deferred_;
};

// Reads the chunk of selected steps i .. i + count - 1 into `rows`, one
// row of the chunk every `row_floats` floats, as chunk_reader::read_steps
// reads them.
run_status read_selected_rows(chunk_reader& reader, std::int64_t i, std::int64_t count,
                              std::int64_t row_floats, unsigned char* rows, qorvel_run_error& failure) noexcept;

}  // namespace qorvel::run
