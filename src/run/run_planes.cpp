// run_planes.cpp - values of a selection into one plane per variable.
//
// Steps are read a batch at a time in the file's order ([step][node]
// [variable]) into a bounded scratch, through the same reads as
// qorvel_run_read (whole step blocks in one piece where the selection is
// the whole block), and each batch is split into the variables' planes
// here, so a caller that wants one array per variable needs no strided copy
// of its own.
#include <algorithm>
#include <cstring>
#include <new>

#include "run/run_operations.h"
#include "run/selection.h"

namespace qorvel::run {

namespace {

// Scratch for one batch: large enough that whole-block reads stay long,
// small enough to stay in the caches while it is split.
constexpr std::uint64_t batch_bytes = std::uint64_t{1} << 22;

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
    const bool whole_blocks = c.nodes == nullptr && c.variables != nullptr;
    const std::int64_t row_variables = whole_blocks ? run.run.variable_count : c.variable_count;
    const auto row_bytes = 4 * static_cast<std::uint64_t>(c.node_count) * static_cast<std::uint64_t>(row_variables);
    const std::int64_t batch = std::clamp<std::int64_t>(static_cast<std::int64_t>(batch_bytes / row_bytes), 1, c.step_count);
    // All of one variable: the rows are the plane; they are read in place.
    const bool in_place = row_variables == 1 && c.variable_count == 1;
    float* scratch = nullptr;
    if (!in_place) {
        scratch = new (std::nothrow) float[static_cast<std::size_t>(batch * c.node_count * row_variables)];
        if (scratch == nullptr) {
            (void)fail(&failure, run_status::out_of_memory, {}, "%s: no memory for %lld steps of %lld values",
                       run.header_path, static_cast<long long>(batch), static_cast<long long>(c.node_count * row_variables));
            return remember(run, failure, error);
        }
    }
    qorvel_run_selection part = *selection;
    if (whole_blocks) part.variables = nullptr;
    const std::int64_t row_floats = c.node_count * row_variables;
    run_status s = run_status::ok;
    for (std::int64_t i = 0; i < c.step_count && s == run_status::ok; i += batch) {
        part.first_step = c.step(i);
        part.step_count = std::min(batch, c.step_count - i);
        const auto floats = static_cast<std::size_t>(part.step_count * row_floats);
        if (in_place) {
            s = read_selection(run, &part, values + static_cast<std::size_t>(i * row_floats), floats, error);
            continue;
        }
        s = read_selection(run, &part, scratch, floats, error);
        if (s == run_status::ok)
            split_into_planes(scratch, part.step_count, c.node_count, row_variables, whole_blocks ? c.variables : nullptr,
                              c.variable_count, c.step_count, i, values);
    }
    delete[] scratch;
    return s;
}

}  // namespace qorvel::run
