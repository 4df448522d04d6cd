// live_files.cpp - reading files that a running simulation keeps changing.
//
//   live_files [SECONDS]                       reader: starts the writers, then
//                                              loops over PROCESS_ZZL and
//                                              PROCESS_ZZN
//   live_files --writer classic MODE SECONDS   one writer (MODE: shared or
//                                              read-only, the sharing it
//                                              grants on Windows)
//
// The writer (live_writer.h) appends steps, rewrites the header in place,
// cuts the results inside a page and replaces them by renaming a new file
// over them. Checked: no crash, no hang (every call returns; the loop is
// bounded), only documented statuses, header values that the writer wrote,
// results values that the file held at their place (or the caller's canary),
// and a writer that never fails because a reader has the file open. Two
// writers run one after another: on Windows one grants full sharing, the
// other FILE_SHARE_READ only.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "live_writer.h"
#include "qorvel_results.h"
#include "run_files.h"
#include "scratch_directory.h"

namespace {

using namespace qorvel::testing;
using live::layout;
using live::most_steps;
using live::variables;
using clock_type = std::chrono::steady_clock;

constexpr float canary = -999.5f;

bool documented(std::int32_t status) {
    return status == 0 || (status >= 101 && status <= 108) || (status >= 201 && status <= 206);
}

struct reader_tally {
    long long calls = 0, successes = 0, wrong = 0;
};

void read_once(reader_tally& tally) {
    std::int32_t status = -7, node_count = -7, label_length, first_step = -7, last_step = -7, variable_count = -7,
                 extra[5];
    float time_step = canary, save_interval = canary;
    char title[128];
    const qorvel_flag32 classic = 0;
    const std::string zzl = name_argument(live::header_file(layout::classic));
    const std::string zzn = name_argument(live::results_file(layout::classic));
    PROCESS_ZZL(zzl.data(), title, &node_count, &label_length, &time_step, &first_step, &last_step,
                &save_interval, &classic, &variable_count, extra, &status);
    ++tally.calls;
    if (!documented(status)) ++tally.wrong;
    if (status != 0) return;
    ++tally.successes;
    const bool header_right = (node_count == 3 || node_count == 5) && time_step == 60.0f && first_step == 1 &&
                              (last_step == 101 || last_step == 102) && variable_count == 6;
    if (!header_right) {
        ++tally.wrong;
        std::fprintf(stderr, "header never written: %d nodes, last step %d\n", node_count, last_step);
        return;
    }

    const std::int32_t selected = 0, span = most_steps - 1, stride = 1, window[2] = {0, most_steps - 1};
    const std::size_t nodes = static_cast<std::size_t>(node_count), series = nodes * variables;
    std::vector<float> values(series * most_steps, canary), maxima(series), minima(series);
    std::vector<std::int32_t> max_slot(series), min_slot(series);
    const std::int32_t v_count = variables;
    PROCESS_ZZN(zzn.data(), &selected, &node_count, &classic, &v_count, &span, &stride, values.data(),
                maxima.data(), minima.data(), max_slot.data(), min_slot.data(), &status, window);
    ++tally.calls;
    if (!documented(status)) ++tally.wrong;
    if (status == 0) ++tally.successes;
    // Each step slot holds variable by variable, node by node; put them in
    // file order. Even a failing read leaves only what the file held or the
    // caller's canary.
    std::vector<float> in_file_order(values.size());
    for (std::size_t s = 0; s < static_cast<std::size_t>(most_steps); ++s)
        for (std::size_t j = 0; j < nodes; ++j)
            for (std::size_t v = 0; v < static_cast<std::size_t>(variables); ++v)
                in_file_order[s * series + j * variables + v] = values[s * series + v * nodes + j];
    const std::size_t wrong = live::first_wrong_value(in_file_order.data(), in_file_order.size(), 0, canary);
    if (wrong != in_file_order.size()) {
        ++tally.wrong;
        std::fprintf(stderr, "value never at its place: %g at word %zu (status %d, %d nodes)\n",
                     static_cast<double>(in_file_order[wrong]), wrong, status, node_count);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const int writer_code = live::writer_main(argc, argv);
    if (writer_code >= 0) return writer_code;

    const double seconds = argc == 2 ? std::atof(argv[1]) : 2.0;
    if (argc > 2 || !(seconds > 0.0)) {
        std::fprintf(stderr, "usage: live_files [SECONDS] | live_files --writer classic shared|read-only SECONDS\n");
        return 2;
    }
    scratch_directory dir;
    live::write_first_files(layout::classic);

    int failures = 0;
    for (const bool full_sharing : {true, false}) {
        live::writer_process writer(layout::classic, full_sharing, seconds);
        reader_tally tally;
        const auto end = clock_type::now() + std::chrono::duration<double>(seconds + 0.5);
        while (clock_type::now() < end) read_once(tally);
        const int code = writer.wait();
        std::printf("reader beside the %s writer: %lld calls, %lld succeeded, %lld wrong\n",
                    full_sharing ? "shared" : "read-only", tally.calls, tally.successes, tally.wrong);
        std::fflush(stdout);
        if (code != 0 || tally.wrong != 0) ++failures;
    }
    return failures == 0 ? 0 : 1;
}
