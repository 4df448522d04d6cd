// header_calls.h - calling PROCESS_ZZL or DUMMY_STRING as a host does.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "qorvel_results.h"
#include "run_files.h"

namespace qorvel::testing {

// Every output of the header query, prefilled with a canary so that the
// outputs a call did not write show.
struct header_outputs {
    char title[128];
    std::int32_t node_count, label_length;
    float time_step;
    std::int32_t first_step, last_step;
    float save_interval;
    std::int32_t variable_count;
    std::int32_t extra_words[5];
    std::int32_t status;

    header_outputs() {
        std::memset(title, '?', sizeof title);
        node_count = label_length = first_step = last_step = variable_count = status = -7;
        time_step = save_interval = -7.0f;
        for (std::int32_t& w : extra_words) w = -7;
    }
    bool operator==(const header_outputs& other) const { return std::memcmp(this, &other, sizeof *this) == 0; }
    std::string title_text() const { return std::string(title, sizeof title); }
};

using header_routine = void(QORVEL_CALL*)(const char*, char*, std::int32_t*, std::int32_t*, float*, std::int32_t*,
                                          std::int32_t*, float*, const qorvel_flag32*, std::int32_t*, std::int32_t*,
                                          std::int32_t*);

inline header_outputs call_header_routine(header_routine routine, const std::string& file, qorvel_flag32 combined) {
    header_outputs out;
    const std::string name = name_argument(file);
    routine(name.data(), out.title, &out.node_count, &out.label_length, &out.time_step, &out.first_step,
            &out.last_step, &out.save_interval, &combined, &out.variable_count, out.extra_words, &out.status);
    return out;
}

// A run header whose values differ from one another and from the canaries:
// 0.5 s steps, saved every 3 steps from step 3 to 7201, 412 nodes.
inline run_header sample_header() {
    run_header h;
    h.title = "Estuary model, spring tide";
    h.time_step = 0.5f;
    h.first_step = 3;
    h.last_step = 7201;
    h.steps_per_save = 3;
    h.node_count = 412;
    h.label_length = 12;
    h.variable_count = 4;
    return h;
}

}  // namespace qorvel::testing
