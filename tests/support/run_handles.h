// run_handles.h - run handles in tests: opening, closing, and a plain
// reference reader of the same files to compare against.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "qorvel_run.h"
#include "run_files.h"

namespace qorvel::testing {

struct run_closer {
    void operator()(qorvel_run* run) const { qorvel_run_close(run); }
};
using run_ptr = std::unique_ptr<qorvel_run, run_closer>;

// Opens `path`; the status goes to *status, the failure to *error.
inline run_ptr open_run(const std::string& path, std::int32_t* status = nullptr, qorvel_run_error* error = nullptr) {
    qorvel_run* run = nullptr;
    const std::int32_t s = qorvel_run_open(path.c_str(), &run, error);
    if (status != nullptr) *status = s;
    return run_ptr(run);
}

inline qorvel_run_info info_of(const qorvel_run* run) {
    qorvel_run_info info;
    std::memset(&info, 0x5a, sizeof info);
    qorvel_run_describe(run, &info);
    return info;
}

// A text getter's answer as a string (asks for the length first).
template <typename getter>
std::string text_of(const getter& get) {
    std::size_t length = 0;
    if (get(nullptr, 0, &length) != QORVEL_RUN_OK) return "<failed>";
    std::string text(length + 1, '?');
    get(text.data(), text.size(), &length);
    text.resize(length);
    return text;
}

// A selection with lists owned by the caller.
inline qorvel_run_selection selection_of(const std::vector<std::int32_t>* nodes,
                                         const std::vector<std::int32_t>* variables, std::int64_t first_step,
                                         std::int64_t step_count, std::int64_t step_stride) {
    // An empty list is still a list (of nothing), never NULL.
    static const std::int32_t nothing = 0;
    qorvel_run_selection s{};
    s.nodes = nodes != nullptr ? (nodes->empty() ? &nothing : nodes->data()) : nullptr;
    s.node_count = nodes != nullptr ? static_cast<std::int32_t>(nodes->size()) : 0;
    s.variables = variables != nullptr ? (variables->empty() ? &nothing : variables->data()) : nullptr;
    s.variable_count = variables != nullptr ? static_cast<std::int32_t>(variables->size()) : 0;
    s.first_step = first_step;
    s.step_count = step_count;
    s.step_stride = step_stride;
    return s;
}

// The saved steps of a results file, read plainly: step blocks of NN x NV
// floats from byte `origin` on.
struct plain_results {
    bytes file;
    std::size_t origin;
    std::int32_t node_count, variable_count;

    float value(std::int64_t step, std::int32_t node, std::int32_t variable) const {
        float v;
        const std::size_t at = origin + 4 * ((static_cast<std::size_t>(step) * node_count + node) * variable_count + variable);
        std::memcpy(&v, file.data() + at, 4);
        return v;
    }

    // The selection in [step][node][variable] order.
    std::vector<float> read(const qorvel_run_selection& s) const {
        std::vector<float> out;
        const std::int32_t nodes = s.nodes != nullptr ? s.node_count : node_count;
        const std::int32_t variables = s.variables != nullptr ? s.variable_count : variable_count;
        for (std::int64_t i = 0; i < s.step_count; ++i)
            for (std::int32_t j = 0; j < nodes; ++j)
                for (std::int32_t v = 0; v < variables; ++v)
                    out.push_back(value(s.first_step + i * s.step_stride, s.nodes != nullptr ? s.nodes[j] : j,
                                        s.variables != nullptr ? s.variables[v] : v));
        return out;
    }
};

// Bit patterns, so that NaNs and signed zeros compare as stored.
inline std::vector<std::uint32_t> bits_of(const std::vector<float>& values) {
    std::vector<std::uint32_t> out(values.size());
    if (!values.empty()) std::memcpy(out.data(), values.data(), 4 * values.size());
    return out;
}

}  // namespace qorvel::testing
