// results_bench.cpp - PROCESS_ZZN against the cost of reading its bytes.
//
// One program for both platforms: on Linux it calls the .so, built for
// Windows it calls the DLL (run under Wine by scripts/bench.sh). In one
// process, round after round so that every case sees the same machine
// state, it times:
//   limits    positioned reads of the results into one reused buffer, once
//             in 4 MiB pieces and once with the number and size of reads
//             the library makes for (a) and (c);
//   (a)-(x)   the four cases through the exported routine;
//   scan      a plain read pass over the value array ((x)'s reference);
//   node      one positioned read of one node block per step ((b)'s reads);
// and prints one table: fastest and median per case, and the ratios the
// targets are set in, taken on the fastest runs.
//
// Usage: results_bench [directory for the sample files] [rounds] [only]
// With `only` (some of the letters a, b, c, x), just those cases run and
// print their times: a run to profile.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "bench_timing.h"
#include "positioned_file.h"
#include "read_limits.h"
#include "qorvel_results.h"
#include "sample_run.h"

namespace {

using namespace bench;

constexpr std::size_t large_piece = std::size_t{4} << 20;

// The library's reads for an all-nodes window: as many whole step blocks per
// read as fit in its 2 MiB read scratch (results/results_extraction.cpp).
constexpr std::int64_t library_scratch_bytes = std::int64_t{2} << 20;
constexpr std::int64_t steps_per_library_read =
    block_bytes <= library_scratch_bytes ? library_scratch_bytes / block_bytes : 1;

// A plain read pass over the value array.
std::uint32_t read_pass(const std::vector<float>& values) {
    std::uint32_t acc[8] = {};
    const std::size_t n = values.size() / 8 * 8;
    const auto* p = reinterpret_cast<const std::uint32_t*>(values.data());
    for (std::size_t i = 0; i < n; i += 8)
        for (int k = 0; k < 8; ++k) acc[k] ^= p[i + static_cast<std::size_t>(k)];
    std::uint32_t r = 0;
    for (std::uint32_t a : acc) r ^= a;
    return r;
}

struct extraction {
    std::vector<float> maxima = std::vector<float>(block_words), minima = std::vector<float>(block_words);
    std::vector<std::int32_t> max_slot = std::vector<std::int32_t>(block_words),
                              min_slot = std::vector<std::int32_t>(block_words);

    void run(const std::string& name, std::int32_t selected, std::int32_t combined, std::vector<float>& values) {
        std::string argument = name;
        argument.resize(255, ' ');
        const std::int32_t nn = nodes, nv = variables, span = steps - 1, stride = 1;
        const std::int32_t window[2] = {0, steps - 1};
        std::int32_t status = -1;
        PROCESS_ZZN(argument.data(), &selected, &nn, &combined, &nv, &span, &stride, values.data(), maxima.data(),
                    minima.data(), max_slot.data(), min_slot.data(), &status, window);
        if (status != 0) {
            std::fprintf(stderr, "PROCESS_ZZN on %s failed with status %d\n", name.c_str(), status);
            std::exit(3);
        }
    }
};
}  // namespace

int main(int argc, char** argv) {
    const std::string dir = argc > 1 ? argv[1] : ".";
    const int rounds = std::max(1, argc > 2 ? std::atoi(argv[2]) : 11);
    const std::string classic = dir + "/bench_run.zzn";
    const std::string combined = dir + "/bench_run.dat";
    make_sample_file(classic, false);
    make_sample_file(combined, true);

    const std::int64_t pattern_piece = steps_per_library_read * block_bytes;
    std::vector<unsigned char> buffer(std::max<std::size_t>(large_piece, static_cast<std::size_t>(pattern_piece)));
    std::vector<float> values(static_cast<std::size_t>(block_words) * steps, 0.0f);
    extraction out;
    volatile std::uint64_t sink = 0;

    enum { big_classic, same_classic, big_combined, same_combined, scan, node, a, c, x, b, cases };
    std::vector<double> t[cases];
    const auto big = static_cast<std::int64_t>(large_piece);
    const std::function<void()> work[cases] = {
        [&] { sink = sink + read_results_in_pieces(classic, 0, big, buffer.data()); },
        [&] { sink = sink + read_results_in_pieces(classic, 0, pattern_piece, buffer.data()); },
        [&] { sink = sink + read_results_in_pieces(combined, combined_origin_bytes, big, buffer.data()); },
        [&] { sink = sink + read_results_in_pieces(combined, combined_origin_bytes, pattern_piece, buffer.data()); },
        [&] { sink = sink + read_pass(values); },
        [&] { sink = sink + read_once_per_step(classic, 0, 4 * std::int64_t{nodes / 2 - 1} * variables, 4 * variables); },
        [&] { out.run(classic, 0, 0, values); },
        [&] { out.run(combined, 0, 1, values); },
        [&] { out.run(classic, nodes + 1, 0, values); },
        [&] { out.run(classic, nodes / 2, 0, values); },
    };
    if (argc > 3) {
        const std::string only = argv[3];
        const struct {
            char letter;
            int k;
        } letters[] = {{'a', a}, {'b', b}, {'c', c}, {'x', x}};
        for (const auto& l : letters) {
            if (only.find(l.letter) == std::string::npos) continue;
            work[l.k]();
            for (int r = 0; r < rounds; ++r) t[l.k].push_back(seconds(work[l.k]));
            std::printf("(%c) fastest %.1f ms, median %.1f ms\n", l.letter, 1e3 * fastest(t[l.k]),
                        1e3 * median(t[l.k]));
        }
        return 0;
    }
    // Warm the page cache and the value array's pages.
    for (int k = 0; k < cases; ++k) work[k]();
    for (int r = 0; r < rounds; ++r)
        for (int k = 0; k < cases; ++k) t[k].push_back(seconds(work[k]));

    double f[cases], m[cases];
    for (int k = 0; k < cases; ++k) f[k] = fastest(t[k]), m[k] = median(t[k]);
    const std::string platform = platform_name();
    const bool wine = platform.find("Wine") != std::string::npos;

    char pattern[80];
    std::snprintf(pattern, sizeof pattern, "%lld reads of %lld KB",
                  static_cast<long long>((results_bytes + pattern_piece - 1) / pattern_piece),
                  static_cast<long long>(pattern_piece / 1000));
    std::printf("\n%s: %d nodes x %d variables x %d saved steps, %.0f MB of results, %d rounds\n", platform.c_str(),
                nodes, variables, steps, results_bytes / 1e6, rounds);
    std::printf("| case | fastest ms | median ms | ratio (fastest runs) | target |\n|---|---|---|---|---|\n");
    const auto row = [&](const std::string& name, int k, const std::string& ratio, const std::string& target) {
        std::printf("| %s | %.1f | %.1f | %s | %s |\n", name.c_str(), 1e3 * f[k], 1e3 * m[k], ratio.c_str(),
                    target.c_str());
    };
    const auto fmt = [](const char* format, double v1, double v2 = 0) {
        char text[120];
        std::snprintf(text, sizeof text, format, v1, v2);
        return std::string(text);
    };
    row("limit: 4 MiB reads, classic", big_classic, "", "");
    row(std::string("limit: ") + pattern + ", classic", same_classic, "", "");
    row("limit: 4 MiB reads, combined", big_combined, "", "");
    row(std::string("limit: ") + pattern + ", combined", same_combined, "", "");
    row("plain read pass of the values", scan, "", "");
    row("node block reads (one per step)", node, "", "");
    const char* limit_target = wine ? "<= 2.0 x same-pattern limit" : "<= 2.0 x 4 MiB limit";
    row("(a) classic, all nodes", a,
        fmt("%.2f x 4 MiB limit, %.2f x same-pattern limit", f[a] / f[big_classic], f[a] / f[same_classic]),
        limit_target);
    row("(c) combined, all nodes", c,
        fmt("%.2f x 4 MiB limit, %.2f x same-pattern limit", f[c] / f[big_combined], f[c] / f[same_combined]),
        limit_target);
    row("(x) extremes alone", x, fmt("%.2f x plain read pass", f[x] / f[scan]), "<= 2.0");
    row("(b) classic, one node", b,
        fmt("%.2f x ((x) + node block reads), %.1f us per step beyond (x)", f[b] / (f[x] + f[node]),
            1e6 * (f[b] - f[x]) / steps),
        "<= 1.0");
    return sink == 42 ? 1 : 0;
}
