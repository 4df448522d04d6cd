// run_bench.cpp - run handles against the cost of reading their bytes.
//
// One program for both platforms: on Linux it calls libqorvel_run.so, built
// for Windows it calls qorvel_run.dll (run under Wine by scripts/bench.sh).
// On the sample run of results_bench (its combined file, made when
// missing), once in the page cache, it times round after round, so that
// every case sees the same machine state:
//   limits    positioned reads of the results into one reused buffer: one
//             step block per read, 4 MiB pieces, and the pieces that (1)
//             and (3) read; one 4-byte word per step;
//   (1)       qorvel_run_read of everything into the compact array, and
//             (1b) the same with the steps in reverse order;
//   (2)       qorvel_run_read of one node and one variable over all steps;
//   (3)       qorvel_run_envelope of every series over all steps;
//   (4)       qorvel_run_statistics of the same selection, one threshold
//             per variable (an upper level: about a tenth of the values of
//             the noisy variables lie above it), against (3);
//   (3s, 4s)  the same two on a second file of smooth hydrographs (same
//             size, same control states), whose four hydraulic variables
//             cross their thresholds once or twice instead of every few
//             steps;
// and prints one table: fastest and median per case, and the ratios the
// targets are set in, taken on the fastest runs.
//
// Usage: run_bench [directory for the sample file] [rounds]
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "bench_timing.h"
#include "positioned_file.h"
#include "qorvel_run.h"
#include "read_limits.h"
#include "sample_run.h"

namespace {

using namespace bench;

constexpr std::int64_t origin = combined_origin_bytes;
constexpr std::int64_t large_piece = std::int64_t{4} << 20;
// The pieces the run library reads whole steps in (src/run): at most 64 MiB
// of whole blocks straight into the array for a read, 4 MiB of whole blocks
// into its batch for an envelope.
constexpr std::int64_t read_piece = (std::int64_t{1} << 26) / block_bytes * block_bytes;
constexpr std::int64_t envelope_piece = (std::int64_t{1} << 22) / block_bytes * block_bytes;

void check(std::int32_t status, const qorvel_run_error& error) {
    if (status == QORVEL_RUN_OK) return;
    std::fprintf(stderr, "run handle call failed: %s\n", error.message);
    std::exit(3);
}

std::string pieces(std::int64_t piece) {
    char text[80];
    std::snprintf(text, sizeof text, "%lld reads of %lld KB", static_cast<long long>((results_bytes + piece - 1) / piece),
                  static_cast<long long>(piece / 1000));
    return text;
}

// The load average as the table is printed (the machine may be shared);
// under Wine the Linux file is reached through drive Z:.
std::string load_average() {
    for (const char* name : {"/proc/loadavg", "Z:\\proc\\loadavg"}) {
        if (std::FILE* in = std::fopen(name, "r")) {
            char text[128] = {};
            const bool read = std::fgets(text, sizeof text, in) != nullptr;
            std::fclose(in);
            if (read) return text;
        }
    }
    return "unknown\n";
}

}  // namespace

int main(int argc, char** argv) {
    const std::string dir = argc > 1 ? argv[1] : ".";
    const int rounds = std::max(1, argc > 2 ? std::atoi(argv[2]) : 11);
    const std::string path = dir + "/bench_run.dat";
    const std::string smooth_path = dir + "/bench_run_smooth.dat";
    make_sample_file(path, true);
    make_sample_file(smooth_path, true, sample_shape::smooth);

    qorvel_run* run = nullptr;
    qorvel_run_error error;
    check(qorvel_run_open(path.c_str(), &run, &error), error);
    qorvel_run* smooth = nullptr;
    check(qorvel_run_open(smooth_path.c_str(), &smooth, &error), error);
    std::vector<unsigned char> buffer(static_cast<std::size_t>(std::max(read_piece, large_piece)));
    std::vector<float> values(static_cast<std::size_t>(block_words) * steps, 0.0f);
    std::vector<float> series(steps), maxima(block_words), minima(block_words);
    std::vector<std::int64_t> max_steps(block_words), min_steps(block_words);
    std::vector<double> statistics(static_cast<std::size_t>(block_words) * QORVEL_RUN_STAT_COUNT);
    // Variables 1-4 are noise over -1000 .. 1000; 5 a mode code 0-3; 6 a gate 0 or 1.
    const double thresholds[variables] = {800.0, 800.0, 800.0, 800.0, 2.0, 0.5};
    const std::int32_t node = nodes / 2, variable = 3;
    const qorvel_run_selection all{nullptr, 0, 0, nullptr, 0, steps, 1};
    const qorvel_run_selection back{nullptr, 0, 0, nullptr, steps - 1, steps, -1};
    const qorvel_run_selection one{&node, 1, 1, &variable, 0, steps, 1};
    volatile std::uint64_t sink = 0;

    const auto read_all = [&](const qorvel_run_selection& s) {
        check(qorvel_run_read(run, &s, values.data(), values.size(), &error), error);
    };
    const auto limit = [&](std::int64_t piece) {
        sink = sink + read_results_in_pieces(path, origin, piece, buffer.data());
    };

    enum { step_limit, large_limit, read_limit, envelope_limit, word_limit, all_in, all_back, one_series, envelope,
           statistics_of_all, smooth_envelope, smooth_statistics, cases };
    const std::function<void()> work[cases] = {
        [&] { limit(block_bytes); },
        [&] { limit(large_piece); },
        [&] { limit(read_piece); },
        [&] { limit(envelope_piece); },
        [&] { sink = sink + read_once_per_step(path, origin, 4 * (std::int64_t{node} * variables + variable), 4); },
        [&] { read_all(all); },
        [&] { read_all(back); },
        [&] { check(qorvel_run_read(run, &one, series.data(), series.size(), &error), error); },
        [&] {
            check(qorvel_run_envelope(run, &all, maxima.data(), max_steps.data(), minima.data(), min_steps.data(),
                                      &error),
                  error);
        },
        [&] {
            check(qorvel_run_statistics(run, &all, QORVEL_RUN_THRESHOLDS_PER_VARIABLE, thresholds, 0.0,
                                        statistics.data(), statistics.size(), &error),
                  error);
        },
        [&] {
            check(qorvel_run_envelope(smooth, &all, maxima.data(), max_steps.data(), minima.data(), min_steps.data(),
                                      &error),
                  error);
        },
        [&] {
            check(qorvel_run_statistics(smooth, &all, QORVEL_RUN_THRESHOLDS_PER_VARIABLE, thresholds, 0.0,
                                        statistics.data(), statistics.size(), &error),
                  error);
        },
    };
    // Warm the page cache and the value array's pages.
    for (int k = 0; k < cases; ++k) work[k]();
    std::vector<double> t[cases];
    for (int r = 0; r < rounds; ++r)
        for (int k = 0; k < cases; ++k) t[k].push_back(seconds(work[k]));

    const std::uint64_t bytes_before = qorvel_run_bytes_read(run);
    work[one_series]();
    const std::uint64_t one_bytes = qorvel_run_bytes_read(run) - bytes_before;
    qorvel_run_close(run);
    qorvel_run_close(smooth);

    double f[cases], m[cases];
    for (int k = 0; k < cases; ++k) f[k] = fastest(t[k]), m[k] = median(t[k]);
    const std::string platform = platform_name();
    const bool wine = platform.find("Wine") != std::string::npos;

    std::printf("\nload average %s", load_average().c_str());
    std::printf("%s, run handles: %d nodes x %d variables x %d saved steps, %.0f MB of results, %d rounds\n",
                platform.c_str(), nodes, variables, steps, results_bytes / 1e6, rounds);
    std::printf("| case | fastest ms | median ms | ratio (fastest runs) | target |\n|---|---|---|---|---|\n");
    const auto row = [&](const std::string& name, int k, const std::string& ratio, const std::string& target) {
        std::printf("| %s | %.1f | %.1f | %s | %s |\n", name.c_str(), 1e3 * f[k], 1e3 * m[k], ratio.c_str(),
                    target.c_str());
    };
    // Ratios to the step-block limit, the 4 MiB one and the case's own read pattern.
    const auto ratios = [&](int k, int pattern) {
        char text[160];
        std::snprintf(text, sizeof text, "%.2f x step-block limit, %.2f x 4 MiB limit, %.2f x same-pattern limit",
                      f[k] / f[step_limit], f[k] / f[large_limit], f[k] / f[pattern]);
        return std::string(text);
    };
    row("limit: " + pieces(block_bytes) + " (one step block each)", step_limit, "", "");
    row("limit: 4 MiB reads", large_limit, "", "");
    row("limit: " + pieces(read_piece) + " (the pattern of (1))", read_limit, "", "");
    row("limit: " + pieces(envelope_piece) + " (the pattern of (3))", envelope_limit, "", "");
    row("limit: one 4-byte read per step", word_limit, "", "");
    // Under Wine every positioned read costs a round trip to the Wine
    // server that real Windows does not pay: the targets there are set
    // against the same number of reads.
    const char* limit_target = wine ? "<= 2.5 x same-pattern limit" : "<= 2.5 x 4 MiB limit";
    row("(1) all into the array", all_in, ratios(all_in, read_limit), limit_target);
    row("(1b) all, steps reversed", all_back, ratios(all_back, step_limit), "");
    char one_ratio[120];
    std::snprintf(one_ratio, sizeof one_ratio, "%.2f x the word reads; %llu bytes read", f[one_series] / f[word_limit],
                  static_cast<unsigned long long>(one_bytes));
    row("(2) one node, one variable", one_series, one_ratio, "<= 1.2");
    row("(3) envelope of all", envelope, ratios(envelope, envelope_limit), limit_target);
    char statistics_ratio[160];
    std::snprintf(statistics_ratio, sizeof statistics_ratio, "%.2f x (3); %s", f[statistics_of_all] / f[envelope],
                  ratios(statistics_of_all, envelope_limit).c_str());
    row("(4) statistics of all, a threshold per variable", statistics_of_all, statistics_ratio, "<= 1.3 x (3)");
    row("(3s) envelope of all, smooth hydrographs", smooth_envelope, ratios(smooth_envelope, envelope_limit), "");
    std::snprintf(statistics_ratio, sizeof statistics_ratio, "%.2f x (3s)", f[smooth_statistics] / f[smooth_envelope]);
    row("(4s) statistics of all, smooth hydrographs", smooth_statistics, statistics_ratio, "");
    return sink == 42 ? 1 : 0;
}
