// run_read.cpp - values of a selection into the caller's compact array.
#include <algorithm>
#include <cstdint>

#include "run/run_operations.h"
#include "run/selection.h"

namespace qorvel::run {

namespace {

run_status read_chunk(chunk_reader& reader, const checked_selection& c, std::int64_t begin, unsigned char* out,
                      qorvel_run_error& failure) noexcept {
    return reader.read_steps(0, c.step_count, out + 4 * static_cast<std::uint64_t>(begin),
                             4 * static_cast<std::uint64_t>(c.elements), failure);
}

run_status read_all(chunk_reader& reader, const checked_selection& c, unsigned char* out,
                    qorvel_run_error& failure) noexcept {
    if (reader.take_if_consecutive(0, c.elements)) return read_chunk(reader, c, 0, out, failure);
    for (std::int64_t begin = 0; begin < c.elements; begin += gathered_chunk_elements) {
        const std::int64_t end = std::min(c.elements, begin + gathered_chunk_elements);
        if (run_status s = reader.plan(begin, end, failure); s != run_status::ok) return s;
        if (run_status s = read_chunk(reader, c, begin, out, failure); s != run_status::ok) return s;
    }
    return run_status::ok;
}

}  // namespace

run_status read_selection(const qorvel_run& run, const qorvel_run_selection* selection, float* values,
                          std::size_t capacity, qorvel_run_error* error) noexcept {
    qorvel_run_error failure;
    checked_selection c{};
    std::int64_t needed = 0;
    if (check_read(run, selection, values, capacity, c, needed, failure) != run_status::ok)
        return remember(run, failure, error);
    if (needed == 0) {
        clear(error);
        return run_status::ok;
    }

    auto* out = reinterpret_cast<unsigned char*>(values);
    chunk_reader reader(run, c);
    // One size question after the reads; a file cut meanwhile is read again
    // with a question after each read that may hold the cut, so the values
    // and the step an error names are those of reading that way throughout.
    run_status s = read_all(reader, c, out, failure);
    if (!reader.reads_still_in_file()) s = read_all(reader, c, out, failure);
    if (s != run_status::ok) return remember(run, failure, error);
    clear(error);
    return run_status::ok;
}

}  // namespace qorvel::run
