// huge_value_array.cpp - one PROCESS_ZZN call filling a value array of more
// than 2^31 elements (8 GiB), from a sparse 8 GiB results file.
//
// Element indices past 2^31 must not wrap: the far end of the array gets the
// far end of the file, and the extremes cover the whole window. Needs about
// 8.1 GiB of memory; ctest label slow. Exits non-zero on a wrong value.
#include <cstdint>
#include <cstdio>
#include <new>
#include <vector>

#include "qorvel_results.h"
#include "run_files.h"
#include "scratch_directory.h"
#include "sparse_file.h"

using namespace qorvel::testing;

int main() {
    scratch_directory dir;
    // Steps of 2^16 nodes x 1 variable (256 KiB); 2^15 + 1 steps make
    // 2^31 + 2^16 elements.
    constexpr std::int32_t nodes = 1 << 16, variables = 1, steps = (1 << 15) + 1;
    constexpr std::uint64_t step_bytes = std::uint64_t{nodes} * variables * 4;
    const std::uint64_t elements = std::uint64_t{nodes} * variables * steps;

    bytes first, last;
    put_real32(first, 0, -5.0f);                          // node 1, step 0
    put_real32(last, 0, 7.0f);                            // node 1, last step
    put_real32(last, step_bytes - 4, 9.0f);               // last node, last step
    write_sparse_file("huge.zzn", step_bytes * steps,
                      {{0, first}, {step_bytes * (steps - 1), last}});

    float* values = new (std::nothrow) float[elements];
    if (values == nullptr) {
        std::printf("cannot allocate %llu values\n", static_cast<unsigned long long>(elements));
        return 1;
    }
    values[elements - 1] = -1.0f;
    std::vector<float> maxima(nodes), minima(nodes);
    std::vector<std::int32_t> max_slot(nodes), min_slot(nodes);
    const std::int32_t selected = 0, span = steps - 1, stride = 1, window[2] = {0, steps - 1};
    const qorvel_flag32 classic = 0;
    std::int32_t status = -7, node_count = nodes, variable_count = variables;
    const std::string name = name_argument("huge.zzn");
    PROCESS_ZZN(name.data(), &selected, &node_count, &classic, &variable_count, &span, &stride, values,
                maxima.data(), minima.data(), max_slot.data(), min_slot.data(), &status, window);

    const std::uint64_t last_step = elements - nodes;
    const bool right = status == 0 && values[0] == -5.0f && values[1] == 0.0f && values[last_step] == 7.0f &&
                       values[elements - 1] == 9.0f && minima[0] == -5.0f && min_slot[0] == 1 &&
                       maxima[0] == 7.0f && max_slot[0] == steps && maxima[nodes - 1] == 9.0f &&
                       max_slot[nodes - 1] == steps && minima[1] == 0.0f && min_slot[1] == 1;
    std::printf("%llu values in one call: status %d, first %g, last step's first %g, last %g, node 1 from %g "
                "(slot %d) to %g (slot %d)\n",
                static_cast<unsigned long long>(elements), status, static_cast<double>(values[0]),
                static_cast<double>(values[last_step]), static_cast<double>(values[elements - 1]),
                static_cast<double>(minima[0]), min_slot[0], static_cast<double>(maxima[0]), max_slot[0]);
    delete[] values;
    return right ? 0 : 1;
}
