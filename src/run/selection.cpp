// selection.cpp - checking a selection and reading its chunks step by step.
#include "run/selection.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace qorvel::run {

namespace {

// Words between two selected words that are read rather than skipped: a
// positioned read costs about as much as copying a few KiB.
constexpr std::int64_t bridged_gap_words = 256;
// A run of words read at once is cut here, which bounds the scratch.
constexpr std::int64_t longest_run_words = std::int64_t{1} << 18;
// Consecutive whole blocks are read this many bytes at a time at most, so
// a failing step is found close to where it lies.
constexpr std::uint64_t blocks_per_read_bytes = std::uint64_t{1} << 26;

// Bytes from one selected step's block to the next one's; 0 when that does
// not fit in 64 bits (so far apart that no rule of nearness applies).
std::uint64_t step_gap_bytes(const run_description& d, std::int64_t stride) noexcept {
    // The absolute value is taken in unsigned arithmetic, so even the most negative stride negates
    // without signed overflow; a stride of -3 gives 3.
    const std::uint64_t steps = stride < 0 ? 0 - static_cast<std::uint64_t>(stride) : static_cast<std::uint64_t>(stride);
    std::uint64_t gap = 0;
    // A stride of 2 with 4000-byte blocks gives 8000. On overflow the 0 result lets sieves()
    // refuse, and read_steps treats it as far apart when deciding whether to probe.
    return __builtin_mul_overflow(steps, d.block_bytes, &gap) ? 0 : gap;
}

run_status check_list(const std::int32_t* list, std::int64_t count, std::int32_t limit, const char* what,
                      const qorvel_run& run, qorvel_run_error& failure) noexcept {
    // A null list means every node or variable, and its count is then ignored; check_selection
    // takes the run's count instead.
    if (list == nullptr) return run_status::ok;
    if (count < 0)
        return fail(&failure, run_status::bad_argument, {}, "%s: the %s list has a negative count (%lld)",
                    run.header_path, what, static_cast<long long>(count));
    // Entries may repeat and come in any order; only their range is checked.
    for (std::int64_t i = 0; i < count; ++i) {
        // limit is the run's count, so with 5 nodes only 0 to 4 pass, and the message shows that
        // range.
        if (list[i] < 0 || list[i] >= limit)
            return fail(&failure, run_status::bad_selection, {}, "%s: %s %d (entry %lld of the list) is outside the run (0 to %d)",
                        run.header_path, what, list[i], static_cast<long long>(i), limit - 1);
    }
    return run_status::ok;
}

// The word where saved step `step` would start, or -1 past any file.
std::int64_t record_of_step(const run_description& d, std::int64_t step) noexcept {
    std::uint64_t at = 0;
    // Computes origin + step x block_bytes; an overflow, or a word number of 2^62 or more, gives
    // -1 instead of a wrapped position.
    if (__builtin_mul_overflow(static_cast<std::uint64_t>(step), d.block_bytes, &at) ||
        __builtin_add_overflow(at, d.results_origin, &at) || at / 4 >= std::uint64_t{1} << 62)
        return -1;
    return record_of(at);
}

}  // namespace

run_status check_read(const qorvel_run& run, const qorvel_run_selection* selection, const float* values,
                      std::size_t capacity, checked_selection& out, std::int64_t& needed,
                      qorvel_run_error& failure) noexcept {
    // Zeroed first, so any failed check leaves needed at 0.
    needed = 0;
    // The selection is checked, and `out` filled, before the capacity is judged.
    if (run_status s = check_selection(run, selection, out, failure); s != run_status::ok) return s;
    // needed is elements x steps in floats: 3 nodes x 2 variables x 10 steps = 60. An overflowing
    // product is reported as a buffer too small.
    if (__builtin_mul_overflow(out.elements, out.step_count, &needed) ||
        static_cast<std::uint64_t>(needed) > capacity)
        return fail(&failure, run_status::buffer_too_small, {}, "%s: the selection needs %lld x %lld floats, the array holds %llu",
                    run.header_path, static_cast<long long>(out.step_count), static_cast<long long>(out.elements),
                    static_cast<unsigned long long>(capacity));
    // A null array passes only when nothing is written, as with 0 steps or an empty list.
    if (needed != 0 && values == nullptr) return fail(&failure, run_status::bad_argument, {}, "the value array is NULL");
    return run_status::ok;
}

run_status check_selection(const qorvel_run& run, const qorvel_run_selection* selection, checked_selection& out,
                           qorvel_run_error& failure) noexcept {
    if (selection == nullptr) return fail(&failure, run_status::bad_argument, {}, "the selection is NULL");
    // Checked before the lists, so a replaced results file refuses every selection, even a valid
    // one.
    if (run.replaced.load())
        return fail(&failure, run_status::replaced, {QORVEL_RUN_RESULTS_FILE, -1, -1},
                    "%s: the file was replaced by another run since open; no step of it is read until a refresh "
                    "takes the new file",
                    run.results_path);
    const run_description& d = run.run;
    if (run_status s = check_list(selection->nodes, selection->node_count, d.node_count, "node", run, failure);
        s != run_status::ok)
        return s;
    if (run_status s = check_list(selection->variables, selection->variable_count, d.variable_count, "variable", run,
                                  failure);
        s != run_status::ok)
        return s;
    // A step count of 0 is allowed; it returns ok below, once `out` is filled.
    if (selection->step_count < 0)
        return fail(&failure, run_status::bad_argument, {}, "%s: the step count %lld is negative", run.header_path,
                    static_cast<long long>(selection->step_count));
    // A stride of 0 is refused; a negative stride is allowed and walks the steps backwards.
    if (selection->step_stride == 0)
        return fail(&failure, run_status::bad_argument, {}, "%s: the step stride is 0", run.header_path);

    out.nodes = selection->nodes;
    // With a null list, the counts come from the run, matching check_list's treatment of null.
    out.node_count = selection->nodes != nullptr ? selection->node_count : d.node_count;
    out.variables = selection->variables;
    out.variable_count = selection->variables != nullptr ? selection->variable_count : d.variable_count;
    out.first_step = selection->first_step;
    out.step_count = selection->step_count;
    out.step_stride = selection->step_stride;
    out.elements = out.node_count * out.variable_count;
    // With no steps there is no range check, so any first_step passes.
    if (out.step_count == 0) return run_status::ok;

    std::int64_t span = 0, last = 0;
    // last = first + (count - 1) x stride; first 10, count 4, stride -3 gives last 1. Overflow in
    // either step is refused.
    if (__builtin_mul_overflow(out.step_count - 1, out.step_stride, &span) ||
        __builtin_add_overflow(out.first_step, span, &last))
        return fail(&failure, run_status::bad_selection, {}, "%s: %lld steps of stride %lld from saved step %lld leave any run",
                    run.header_path, static_cast<long long>(out.step_count), static_cast<long long>(out.step_stride),
                    static_cast<long long>(out.first_step));
    // With a negative stride, first_step is the highest step, so both ends are ordered before the
    // bounds checks.
    const std::int64_t lowest = std::min(out.first_step, last), highest = std::max(out.first_step, last);
    if (lowest < 0)
        return fail(&failure, run_status::bad_selection, {QORVEL_RUN_RESULTS_FILE, lowest, -1},
                    "%s: saved step %lld is before the first saved step (0)", run.results_path,
                    static_cast<long long>(lowest));
    // The step count is loaded once, so the bound is judged against a single value.
    const std::int64_t whole = run.step_count.load();
    if (highest >= whole) {
        // The error names the highest step and its record, or -1 when that step lies beyond any
        // file position.
        return fail(&failure, run_status::step_not_in_file, {QORVEL_RUN_RESULTS_FILE, highest, record_of_step(d, highest)},
                    "%s: saved step %lld is not whole in the file (it holds %lld whole steps); the run may still be "
                    "being written or was cut short",
                    run.results_path, static_cast<long long>(highest), static_cast<long long>(whole));
    }
    return run_status::ok;
}

chunk_reader::chunk_reader(const qorvel_run& run, const checked_selection& selection) noexcept
    : run_(run), selection_(selection) {}

// delete[] on a null pointer does nothing, so buffers that were never allocated need no check.
chunk_reader::~chunk_reader() {
    delete[] placed_;
    delete[] runs_;
    delete[] scratch_;
    delete[] stretch_;
}

std::int64_t chunk_reader::word_of(std::int64_t element) const noexcept {
    const std::int64_t v = selection_.variable_count;
    // Elements are node-major: element e is node pick e / v and variable pick e % v. With v = 3,
    // element 7 is node pick 2 and variable pick 1.
    const std::int64_t node = selection_.nodes != nullptr ? selection_.nodes[element / v] : element / v;
    const std::int64_t variable = selection_.variables != nullptr ? selection_.variables[element % v] : element % v;
    // Words in a step block are ordered node by node, each node holding the run's full variable
    // count.
    return node * run_.run.variable_count + variable;
}

bool chunk_reader::take_if_consecutive(std::int64_t begin, std::int64_t end) noexcept {
    begin_ = begin;
    end_ = end;
    // first_word_, begin_ and end_ are set even when the chunk is scattered, since later calls
    // read begin_ and end_ either way.
    first_word_ = word_of(begin);
    consecutive_ = true;
    // Every node and variable in file order: element e is word e, known
    // without a look at each (a call reading many small batches asks often).
    if (selection_.nodes != nullptr || selection_.variables != nullptr)
        for (std::int64_t e = begin + 1; e < end && consecutive_; ++e) consecutive_ = word_of(e) == first_word_ + (e - begin);
    const auto block_words = static_cast<std::int64_t>(run_.run.block_bytes / 4);
    // whole_block_ holds only for a chunk that is one entire step block from word 0; read_steps
    // can then read many blocks at once.
    whole_block_ = consecutive_ && first_word_ == 0 && end - begin == block_words;
    return consecutive_;
}

run_status chunk_reader::plan(std::int64_t begin, std::int64_t end, qorvel_run_error& failure) noexcept {
    if (take_if_consecutive(begin, end)) return run_status::ok;

    const std::int64_t count = end - begin;
    // The plan arrays are reused across chunks and regrown only for a larger chunk.
    if (count > plan_capacity_) {
        // Sized for the chunk at hand: a few scattered elements need no MiB
        // of plan. Later chunks of a call are no larger than its first.
        delete[] placed_;
        delete[] runs_;
        placed_ = new (std::nothrow) placed_word[static_cast<std::size_t>(count)];
        runs_ = new (std::nothrow) word_run[static_cast<std::size_t>(count)];
        // If either allocation fails, capacity drops to 0, so the next larger chunk tries again;
        // the destructor frees whichever array exists.
        plan_capacity_ = placed_ != nullptr && runs_ != nullptr ? count : 0;
        if (plan_capacity_ == 0)
            return fail(&failure, run_status::out_of_memory, {}, "%s: no memory to plan the reads", run_.results_path);
    }
    // Each entry pairs a file word with its element's position in the output row.
    for (std::int64_t i = 0; i < count; ++i) placed_[i] = {word_of(begin + i), i};
    // Sorting by word, then element, gives file order, and duplicate words keep their element
    // order.
    std::sort(placed_, placed_ + count,
              [](const placed_word& x, const placed_word& y) { return x.word < y.word || (x.word == y.word && x.element < y.element); });

    run_count_ = 0;
    std::int64_t widest = 0;
    for (std::int64_t i = 0; i < count; ++i) {
        const std::int64_t w = placed_[i].word;
        word_run* r = run_count_ > 0 ? &runs_[run_count_ - 1] : nullptr;
        // A word joins the current run when it is less than bridged_gap_words past the run's end
        // and under longest_run_words from its start. For a run over words 100 to 104, word 360
        // joins and word 361 starts a new run.
        const bool joins = r != nullptr && w < r->word + r->words + bridged_gap_words && w - r->word < longest_run_words;
        if (joins) {
            // A repeated word is already inside the run and does not widen it.
            if (w >= r->word + r->words) r->words = w - r->word + 1;
            ++r->count;
        } else {
            // A new run starts at word w with this one element; its placed entries begin at index
            // i.
            runs_[run_count_++] = {w, 1, i, 1};
            r = &runs_[run_count_ - 1];
        }
        // Runs hold at most longest_run_words words, so the scratch is bounded at 2^18 words, 1
        // MiB.
        widest = std::max(widest, r->words);
    }
    // The scratch only grows; a failed allocation leaves its size at 0, so a later plan retries.
    if (widest > scratch_words_) {
        delete[] scratch_;
        scratch_ = new (std::nothrow) unsigned char[static_cast<std::size_t>(4 * widest)];
        scratch_words_ = scratch_ != nullptr ? widest : 0;
        if (scratch_ == nullptr)
            return fail(&failure, run_status::out_of_memory, {}, "%s: no memory for %lld words of read scratch",
                        run_.results_path, static_cast<long long>(widest));
    }
    return run_status::ok;
}

run_status chunk_reader::read_failed(std::uint64_t offset, std::int64_t step, qorvel_run_error& failure) const noexcept {
    return fail(&failure, run_status::read_failed, {QORVEL_RUN_RESULTS_FILE, step, record_of(offset)},
                "%s: reading saved step %lld at byte %llu failed", run_.results_path, static_cast<long long>(step),
                static_cast<unsigned long long>(offset));
}

run_status chunk_reader::step_missing(std::int64_t step, std::uint64_t offset, std::uint64_t file_end,
                                      qorvel_run_error& failure) const noexcept {
    return fail(&failure, run_status::step_not_in_file, {QORVEL_RUN_RESULTS_FILE, step, record_of(offset)},
                "%s: saved step %lld is no longer whole in the file (it ends at byte %llu); the file has shrunk "
                "since open or refresh",
                run_.results_path, static_cast<long long>(step), static_cast<unsigned long long>(file_end));
}

run_status chunk_reader::read_at(std::uint64_t offset, unsigned char* destination, std::size_t bytes, std::int64_t step,
                                 qorvel_run_error& failure) noexcept {
    std::size_t got = 0;
    // The deferred cut check is filled only while deferring_ is set; reads_still_in_file consumes
    // it.
    deferred_cut_check* deferred = deferring_ ? &deferred_ : nullptr;
    status s = status::ok;
    // While probing, a cached read is tried first; on a miss, later steps are hinted before the
    // plain read.
    if (!(probing_ && read_within_file_if_cached(*run_.files, run_.results_file, offset, destination, bytes, &got,
                                                 deferred, &s))) {
        if (probing_) hint_after(probed_index_);
        s = read_within_file(*run_.files, run_.results_file, offset, destination, bytes, &got, deferred);
    }
    // Bytes are counted even when the read fails or comes back short.
    run_.bytes_read.fetch_add(got, std::memory_order_relaxed);
    if (s != status::ok) return read_failed(offset, step, failure);
    // A read of several whole steps names the first one it lacks.
    if (got < bytes)
        return step_missing(step + static_cast<std::int64_t>(got / run_.run.block_bytes), offset, offset + got, failure);
    return run_status::ok;
}

run_status chunk_reader::read_step(std::int64_t step, unsigned char* row, qorvel_run_error& failure) noexcept {
    const std::uint64_t block = run_.run.results_origin + static_cast<std::uint64_t>(step) * run_.run.block_bytes;
    // A contiguous chunk is read in one call straight into the row.
    if (consecutive_)
        return read_at(block + 4 * static_cast<std::uint64_t>(first_word_), row,
                       static_cast<std::size_t>(4 * (end_ - begin_)), step, failure);
    for (std::int64_t k = 0; k < run_count_; ++k) {
        const word_run& r = runs_[k];
        // Each run is read into the scratch, then only its chosen words are copied out; bridged
        // words are dropped.
        if (run_status s = read_at(block + 4 * static_cast<std::uint64_t>(r.word), scratch_,
                                   static_cast<std::size_t>(4 * r.words), step, failure);
            s != run_status::ok)
            return s;
        for (std::int64_t i = r.first; i < r.first + r.count; ++i)
            std::memcpy(row + 4 * placed_[i].element, scratch_ + 4 * (placed_[i].word - r.word), 4);
    }
    return run_status::ok;
}

run_status chunk_reader::read_blocks(std::int64_t step, std::int64_t count, unsigned char* rows,
                                     qorvel_run_error& failure) noexcept {
    const std::uint64_t at = run_.run.results_origin + static_cast<std::uint64_t>(step) * run_.run.block_bytes;
    // One read covers count consecutive blocks, which read_steps bounds by blocks_per_read_bytes.
    return read_at(at, rows, static_cast<std::size_t>(static_cast<std::uint64_t>(count) * run_.run.block_bytes), step,
                   failure);
}

// The runs are in ascending word order, so runs_[0] starts lowest; this needs a plan with at least
// one run.
std::int64_t chunk_reader::lowest_word() const noexcept { return consecutive_ ? first_word_ : runs_[0].word; }

std::int64_t chunk_reader::end_word() const noexcept {
    if (consecutive_) return first_word_ + (end_ - begin_);
    // Each new run starts at or past the previous run's end, so the last run ends highest.
    const word_run& last = runs_[run_count_ - 1];
    return last.word + last.words;
}

// `at` points at word lowest_word() inside one step's stretch, so offsets are taken from the
// lowest word, not from each run.
void chunk_reader::gather(const unsigned char* at, unsigned char* row) const noexcept {
    if (consecutive_) {
        std::memcpy(row, at, static_cast<std::size_t>(4 * (end_ - begin_)));
        return;
    }
    const std::int64_t lowest = lowest_word();
    for (std::int64_t k = 0; k < run_count_; ++k) {
        const word_run& r = runs_[k];
        for (std::int64_t i = r.first; i < r.first + r.count; ++i)
            std::memcpy(row + 4 * placed_[i].element, at + 4 * (placed_[i].word - lowest), 4);
    }
}

bool chunk_reader::sieves() const noexcept {
    const std::uint64_t gap = step_gap_bytes(run_.run, selection_.step_stride);
    // Sieving reads several steps in one stretch and slices each; it needs two or more steps and a
    // gap of at most sieved_record_bytes.
    return selection_.step_count > 1 && gap != 0 && gap <= sieved_record_bytes;
}

run_status chunk_reader::read_sieved(std::int64_t i, std::int64_t count, unsigned char* rows, std::uint64_t row_stride,
                                     std::int64_t* done, qorvel_run_error& failure) noexcept {
    *done = 0;
    if (stretch_ == nullptr) {
        stretch_ = new (std::nothrow) unsigned char[sieved_stretch_bytes];
        if (stretch_ == nullptr)
            return fail(&failure, run_status::out_of_memory, {}, "%s: no memory for %llu bytes of read scratch",
                        run_.results_path, static_cast<unsigned long long>(sieved_stretch_bytes));
    }
    const run_description& d = run_.run;
    const std::uint64_t gap = step_gap_bytes(d, selection_.step_stride);
    const std::uint64_t lo = 4 * static_cast<std::uint64_t>(lowest_word());
    const std::uint64_t width = 4 * static_cast<std::uint64_t>(end_word()) - lo;
    // How many steps fit in the stretch: with a stretch of 1000 bytes, a width of 100 and a gap of
    // 300, (900 / 300) + 1 = 4 steps, read as 3 x 300 + 100 = 1000 bytes.
    const auto fitting = static_cast<std::int64_t>((sieved_stretch_bytes - width) / gap + 1);
    const std::int64_t n = std::min(count, fitting);
    // The stretch starts at the lowest of the n steps, which is the last one for a negative
    // stride.
    const std::int64_t lowest = std::min(selection_.step(i), selection_.step(i + n - 1));
    const std::uint64_t start = d.results_origin + static_cast<std::uint64_t>(lowest) * d.block_bytes + lo;
    // The read spans from the lowest step's first chosen word to the highest step's last chosen
    // word.
    const std::uint64_t bytes = static_cast<std::uint64_t>(n - 1) * gap + width;

    std::size_t got = 0;
    const status s = read_within_file(*run_.files, run_.results_file, start, stretch_, static_cast<std::size_t>(bytes),
                                      &got, deferring_ ? &deferred_ : nullptr);
    run_.bytes_read.fetch_add(got, std::memory_order_relaxed);
    // A failed read is reported at the first step in the selection's order.
    if (s != status::ok)
        return read_failed(d.results_origin + static_cast<std::uint64_t>(selection_.step(i)) * d.block_bytes + lo,
                           selection_.step(i), failure);
    // Steps in the selection's order, as a read per step takes them: the
    // first whose words the file no longer holds whole ends the call.
    for (std::int64_t k = 0; k < n; ++k) {
        const std::int64_t step = selection_.step(i + k);
        // at is this step's offset within the stretch, counted from the lowest step.
        const std::uint64_t at = static_cast<std::uint64_t>(step - lowest) * d.block_bytes;
        if (at + width > got) {
            // A contiguous chunk names its first word; a scattered one names the first run not
            // fully read.
            std::uint64_t missing = lo / 4;
            if (!consecutive_)
                for (std::int64_t r = 0; r < run_count_; ++r)
                    if (at + 4 * static_cast<std::uint64_t>(runs_[r].word + runs_[r].words) - lo > got) {
                        missing = static_cast<std::uint64_t>(runs_[r].word);
                        break;
                    }
            const std::uint64_t block = d.results_origin + static_cast<std::uint64_t>(step) * d.block_bytes;
            return step_missing(step, block + 4 * missing, start + got, failure);
        }
        gather(stretch_ + at, rows + static_cast<std::uint64_t>(k) * row_stride);
        *done = k + 1;
    }
    return run_status::ok;
}

void chunk_reader::hint_after(std::int64_t i) noexcept {
    // hinted_until_ remembers how far hints reached, so no step is hinted twice and hints run at
    // most hinted_steps ahead.
    const std::int64_t from = std::max(hinted_until_, i + 1);
    const std::int64_t to = std::min(selection_.step_count, i + 1 + hinted_steps);
    if (from >= to) return;
    const run_description& d = run_.run;
    const std::uint64_t lo = 4 * static_cast<std::uint64_t>(lowest_word());
    const std::uint64_t width = 4 * static_cast<std::uint64_t>(end_word()) - lo;
    for (std::int64_t j = from; j < to; ++j)
        run_.files->will_need(run_.results_file,
                              d.results_origin + static_cast<std::uint64_t>(selection_.step(j)) * d.block_bytes + lo,
                              width);
    hinted_until_ = to;
}

run_status chunk_reader::read_steps(std::int64_t i, std::int64_t count, unsigned char* rows, std::uint64_t row_stride,
                                    qorvel_run_error& failure) noexcept {
    const std::uint64_t row_bytes = 4 * static_cast<std::uint64_t>(end_ - begin_);
    // This path needs whole blocks, stride 1 and rows packed edge to edge; the steps are then
    // adjacent in the file and land adjacent in the rows.
    if (whole_block_ && selection_.step_stride == 1 && row_stride == row_bytes) {
        // With 4000-byte blocks, 2^26 / 4000 = 16777 blocks per read; the result is at least 1
        // even for blocks larger than 64 MiB.
        const std::int64_t per_read = std::max<std::int64_t>(1, static_cast<std::int64_t>(blocks_per_read_bytes / row_bytes));
        for (std::int64_t k = 0; k < count; k += per_read) {
            const std::int64_t n = std::min(per_read, count - k);
            if (run_status s = read_blocks(selection_.step(i + k), n, rows + static_cast<std::uint64_t>(k) * row_stride,
                                           failure);
                s != run_status::ok)
                return s;
        }
        return run_status::ok;
    }
    if (sieves()) {
        for (std::int64_t k = 0; k < count;) {
            std::int64_t done = 0;
            if (run_status s = read_sieved(i + k, count - k, rows + static_cast<std::uint64_t>(k) * row_stride,
                                           row_stride, &done, failure);
                s != run_status::ok)
                return s;
            k += done;
        }
        return run_status::ok;
    }
    const std::uint64_t gap = step_gap_bytes(run_.run, selection_.step_stride);
    // Probing is used only for steps far apart, or whose gap overflowed, and only when the file
    // layer offers both a cached read and a hint.
    probing_ = (gap == 0 || gap >= hinted_record_bytes) && run_.files->read_at_if_cached != nullptr &&
               run_.files->will_need != nullptr;
    run_status s = run_status::ok;
    for (std::int64_t k = 0; k < count && s == run_status::ok; ++k) {
        probed_index_ = i + k;
        s = read_step(selection_.step(i + k), rows + static_cast<std::uint64_t>(k) * row_stride, failure);
    }
    // Reset so that later read_at calls, including sieved ones, do not probe.
    probing_ = false;
    return s;
}

bool chunk_reader::reads_still_in_file() noexcept {
    if (!deferring_) return true;
    // Cleared first, so the deferred check runs once per deferral.
    deferring_ = false;
    return still_reaches(*run_.files, run_.results_file, deferred_);
}

run_status read_selected_rows(chunk_reader& reader, std::int64_t i, std::int64_t count,
                              std::int64_t row_floats, unsigned char* rows, qorvel_run_error& failure) noexcept {
    // Each row holds row_floats floats of 4 bytes, packed back to back.
    return reader.read_steps(i, count, rows, 4 * static_cast<std::uint64_t>(row_floats), failure);
}

}  // namespace qorvel::run
