// run_planes.cpp - values of a selection into one plane per variable.
//
// With every node selected, whole step blocks are read in the file's order
// ([step][node][variable]) a batch at a time into a small scratch, through
// one reader for the whole call, and each batch is split into the
// variables' planes here, so a caller that wants one array per variable
// needs no strided copy of its own. Other selections go through
// qorvel_run_read a batch of steps at a time and are split the same way.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>

#include "run/run_operations.h"
#include "run/selection.h"

namespace qorvel::run {

namespace {

// Scratch for one batch: whole-block reads of a MiB are long enough that
// the calls cost nothing beside the copy, and the batch stays in the
// caches while it is split. The handle keeps it for the next call.
constexpr std::uint64_t batch_bytes = std::uint64_t{1} << 20;

// The handle keeps a scratch up to this size for the next call; a larger
// one (a single step of over a MiB) goes back to the allocator.
constexpr std::size_t kept_scratch_floats = (std::size_t{1} << 21) / 4;

// A scratch of at least `floats`; `capacity` receives its size.
float* take_scratch(const qorvel_run& run, std::size_t floats, std::size_t& capacity) noexcept {
    {
        std::lock_guard<std::mutex> hold(run.scratch_lock);
        if (run.spare_scratch != nullptr && run.spare_floats >= floats) {
            capacity = run.spare_floats;
            return std::exchange(run.spare_scratch, nullptr);
        }
    }
    capacity = floats;
    return new (std::nothrow) float[floats];
}

// Keeps the scratch for the next call when it is small enough and larger
// than the one kept; otherwise frees it.
void give_back_scratch(const qorvel_run& run, float* scratch, std::size_t capacity) noexcept {
    if (scratch == nullptr) return;
    if (capacity <= kept_scratch_floats) {
        std::lock_guard<std::mutex> hold(run.scratch_lock);
        if (run.spare_scratch == nullptr || run.spare_floats < capacity) {
            std::swap(run.spare_scratch, scratch);
            std::swap(run.spare_floats, capacity);
        }
    }
    delete[] scratch;
}

// Rows of `steps` steps of `nodes` x `row_variables` floats into planes
// [variable][plane_steps][nodes] from step `at` of each plane on: plane q
// takes the row's variable picked[q] (q itself when picked is null).
void split_into_planes(const float* rows, std::int64_t steps, std::int64_t nodes, std::int64_t row_variables,
                       const std::int32_t* picked, std::int64_t plane_count, std::int64_t plane_steps, std::int64_t at,
                       float* planes) noexcept {
    const auto n = static_cast<std::size_t>(nodes);
    const auto stride = static_cast<std::size_t>(row_variables);
    for (std::int64_t k = 0; k < steps; ++k) {
        const float* row = rows + static_cast<std::size_t>(k) * n * stride;
        for (std::int64_t q = 0; q < plane_count; ++q) {
            float* out = planes + (static_cast<std::size_t>(q) * static_cast<std::size_t>(plane_steps) +
                                   static_cast<std::size_t>(at + k)) * n;
            const float* in = row + (picked != nullptr ? picked[q] : q);
            if (stride == 1) {
                std::memcpy(out, in, 4 * n);
                continue;
            }
            for (std::size_t j = 0; j < n; ++j) out[j] = in[j * stride];
        }
    }
}

// Every node: whole step blocks through one reader, a batch at a time.
run_status planes_from_blocks(const qorvel_run& run, const checked_selection& c, float* scratch, std::int64_t batch,
                              float* values, qorvel_run_error& failure) noexcept {
    checked_selection rows = c;
    rows.variables = nullptr;
    rows.variable_count = run.run.variable_count;
    rows.elements = c.node_count * rows.variable_count;
    chunk_reader reader(run, rows);
    (void)reader.take_if_consecutive(0, rows.elements);
    auto* out = reinterpret_cast<unsigned char*>(scratch);
    const std::uint64_t row_bytes = 4 * static_cast<std::uint64_t>(rows.elements);
    auto read_all = [&]() noexcept {
        for (std::int64_t i = 0; i < c.step_count; i += batch) {
            const std::int64_t n = std::min(batch, c.step_count - i);
            if (c.step_stride == 1) {
                if (run_status s = reader.read_blocks(c.step(i), n, out, failure); s != run_status::ok) return s;
            } else {
                for (std::int64_t k = 0; k < n; ++k)
                    if (run_status s = reader.read_step(c.step(i + k), out + static_cast<std::uint64_t>(k) * row_bytes, failure);
                        s != run_status::ok)
                        return s;
            }
            split_into_planes(scratch, n, c.node_count, rows.variable_count, c.variables, c.variable_count, c.step_count,
                              i, values);
        }
        return run_status::ok;
    };
    // One size question after the reads, as qorvel_run_read asks it.
    run_status s = read_all();
    if (!reader.reads_still_in_file()) s = read_all();
    return s;
}

// Some nodes: qorvel_run_read's gather, a batch of steps at a time.
run_status planes_from_reads(const qorvel_run& run, const qorvel_run_selection* selection, const checked_selection& c,
                             float* scratch, std::int64_t batch, float* values, qorvel_run_error* error) noexcept {
    qorvel_run_selection part = *selection;
    const std::int64_t row_floats = c.node_count * c.variable_count;
    const bool in_place = c.variable_count == 1;  // the rows are the plane
    for (std::int64_t i = 0; i < c.step_count; i += batch) {
        part.first_step = c.step(i);
        part.step_count = std::min(batch, c.step_count - i);
        const auto floats = static_cast<std::size_t>(part.step_count * row_floats);
        float* into = in_place ? values + static_cast<std::size_t>(i * row_floats) : scratch;
        if (run_status s = read_selection(run, &part, into, floats, error); s != run_status::ok) return s;
        if (!in_place)
            split_into_planes(scratch, part.step_count, c.node_count, c.variable_count, nullptr, c.variable_count,
                              c.step_count, i, values);
    }
    return run_status::ok;
}

}  // namespace

run_status read_planes(const qorvel_run& run, const qorvel_run_selection* selection, float* values,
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

    // With all nodes selected, whole step blocks are read (one piece for
    // many steps) and the selected variables picked from them: cheaper than
    // gathering a few variables of every node word by word.
    const bool whole_blocks = c.nodes == nullptr;
    const std::int64_t row_variables = whole_blocks ? run.run.variable_count : c.variable_count;
    const auto row_bytes = 4 * static_cast<std::uint64_t>(c.node_count) * static_cast<std::uint64_t>(row_variables);
    const std::int64_t batch = std::clamp<std::int64_t>(static_cast<std::int64_t>(batch_bytes / row_bytes), 1, c.step_count);
    float* scratch = nullptr;
    std::size_t scratch_floats = 0;
    if (whole_blocks || c.variable_count != 1) {
        scratch = take_scratch(run, static_cast<std::size_t>(batch * c.node_count * row_variables), scratch_floats);
        if (scratch == nullptr) {
            (void)fail(&failure, run_status::out_of_memory, {}, "%s: no memory for %lld steps of %lld values",
                       run.header_path, static_cast<long long>(batch), static_cast<long long>(c.node_count * row_variables));
            return remember(run, failure, error);
        }
    }
    run_status s = run_status::ok;
    if (whole_blocks) {
        s = planes_from_blocks(run, c, scratch, batch, values, failure);
        if (s != run_status::ok) s = remember(run, failure, error);
        else clear(error);
    } else {
        s = planes_from_reads(run, selection, c, scratch, batch, values, error);
    }
    give_back_scratch(run, scratch, scratch_floats);
    return s;
}

}  // namespace qorvel::run
