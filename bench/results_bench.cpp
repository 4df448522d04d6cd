// results_bench.cpp - PROCESS_ZZN against the cost of reading its bytes.
//
// Generates a sample run (5,000 nodes, 6 variables, 2,000 saved steps: a
// 240 MB classic ZZN file and a combined file with the same results),
// reads both once so they sit in the page cache, then times, round after
// round so that every case sees the same machine state:
//   limit     positioned reads of the results, one step block at a time,
//             into one reused buffer (what any reader must at least pay);
//   a         PROCESS_ZZN, classic, all nodes, the whole window;
//   b         PROCESS_ZZN, classic, one node, the whole window;
//   c         PROCESS_ZZN, combined, all nodes, the whole window;
//   x         PROCESS_ZZN with a node above NN: nothing read, extremes only;
//   scan      a plain read pass over the value array (x's reference);
//   node      one positioned read of one node block per step, the least
//             that reading one node can cost (b's own reads).
// and prints the median of each, with the ratios the targets are set in.
//
// Usage: results_bench [directory for the sample files] [rounds]
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "qorvel_results.h"

namespace {

constexpr std::int32_t nodes = 5000;
constexpr std::int32_t variables = 6;
constexpr std::int32_t steps = 2000;
constexpr std::int64_t block_words = std::int64_t{nodes} * variables;
constexpr std::int64_t combined_origin_bytes = 4 * (19 + 8 * variables);

float sample_value(std::int32_t t, std::int32_t j, std::int32_t v) {
    // Deterministic, varied, with the occasional NaN a real run may hold.
    const std::uint32_t h = static_cast<std::uint32_t>(t) * 2654435761u ^ static_cast<std::uint32_t>(j) * 40503u ^
                            static_cast<std::uint32_t>(v) * 97u;
    if (h % 100003u == 0) return __builtin_nanf("");
    return static_cast<float>(static_cast<std::int32_t>(h % 200001u) - 100000) * 0.01f;
}

bool file_has_size(const std::string& path, std::int64_t size) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && info.st_size == size;
}

void write_all(int fd, const void* data, std::size_t size) {
    const auto* p = static_cast<const unsigned char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n <= 0) {
            std::perror("write");
            std::exit(1);
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
}

void generate(const std::string& path, bool combined) {
    const std::int64_t size = (combined ? combined_origin_bytes : 0) + 4 * block_words * steps;
    if (file_has_size(path, size)) return;
    std::printf("generating %s (%lld bytes)\n", path.c_str(), static_cast<long long>(size));
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) {
        std::perror(path.c_str());
        std::exit(1);
    }
    if (combined) {
        std::vector<unsigned char> head(static_cast<std::size_t>(combined_origin_bytes), ' ');
        const std::int32_t words[] = {nodes, variables, 0, 0, 0, 1, 0, 5};
        std::memcpy(head.data() + 36, words, sizeof words);
        const float time_step = 60.0f;
        std::memcpy(head.data() + 68, &time_step, 4);
        const std::int32_t last_step = 1 + 5 * (steps - 1);
        std::memcpy(head.data() + 72, &last_step, 4);
        write_all(fd, head.data(), head.size());
    }
    std::vector<float> block(static_cast<std::size_t>(block_words));
    for (std::int32_t t = 0; t < steps; ++t) {
        for (std::int32_t j = 1; j <= nodes; ++j)
            for (std::int32_t v = 1; v <= variables; ++v)
                block[static_cast<std::size_t>((j - 1) * variables + (v - 1))] = sample_value(t, j, v);
        write_all(fd, block.data(), 4 * block.size());
    }
    ::close(fd);
}

// Positioned reads of the results, one step block per read, into one
// reused buffer.
std::uint64_t read_limit(const std::string& path, std::int64_t origin, std::vector<unsigned char>& buffer) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    std::uint64_t check = 0;
    const std::size_t each = static_cast<std::size_t>(4 * block_words);
    for (std::int32_t t = 0; t < steps; ++t) {
        const ssize_t n = ::pread(fd, buffer.data(), each, origin + static_cast<off_t>(each) * t);
        if (n != static_cast<ssize_t>(each)) std::exit(2);
        check += buffer[static_cast<std::size_t>(t) % each];
    }
    ::close(fd);
    return check;
}

// One positioned read of one node block per step.
std::uint64_t read_node_blocks(const std::string& path, std::int32_t node) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    unsigned char block[4 * variables];
    std::uint64_t check = 0;
    for (std::int32_t t = 0; t < steps; ++t) {
        const off_t at = 4 * (static_cast<off_t>(block_words) * t + static_cast<off_t>(node - 1) * variables);
        if (::pread(fd, block, sizeof block, at) != static_cast<ssize_t>(sizeof block)) std::exit(2);
        check += block[0];
    }
    ::close(fd);
    return check;
}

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

double seconds(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string dir = argc > 1 ? argv[1] : ".";
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 11;
    const std::string classic = dir + "/bench_run.zzn";
    const std::string combined = dir + "/bench_run.dat";
    generate(classic, false);
    generate(combined, true);

    std::vector<unsigned char> buffer(static_cast<std::size_t>(4 * block_words));
    std::vector<float> values(static_cast<std::size_t>(block_words) * steps, 0.0f);
    extraction out;
    volatile std::uint64_t sink = 0;

    // Warm the page cache and the value array's pages.
    sink = sink + read_limit(classic, 0, buffer) + read_limit(combined, combined_origin_bytes, buffer);
    out.run(classic, 0, 0, values);
    out.run(combined, 0, 1, values);

    enum { limit_classic, limit_combined, a, b, c, x, scan, node, cases };
    const char* names[cases] = {"limit, classic file", "limit, combined file", "(a) classic, all nodes",
                                "(b) classic, one node", "(c) combined, all nodes", "(x) extremes alone",
                                "plain read pass of values", "node block reads alone"};
    std::vector<double> times[cases];
    for (int r = 0; r < rounds; ++r) {
        times[limit_classic].push_back(seconds([&] { sink = sink + read_limit(classic, 0, buffer); }));
        times[a].push_back(seconds([&] { out.run(classic, 0, 0, values); }));
        times[limit_combined].push_back(
            seconds([&] { sink = sink + read_limit(combined, combined_origin_bytes, buffer); }));
        times[c].push_back(seconds([&] { out.run(combined, 0, 1, values); }));
        times[b].push_back(seconds([&] { out.run(classic, nodes / 2, 0, values); }));
        times[x].push_back(seconds([&] { out.run(classic, nodes + 1, 0, values); }));
        times[scan].push_back(seconds([&] { sink = sink + read_pass(values); }));
        times[node].push_back(seconds([&] { sink = sink + read_node_blocks(classic, nodes / 2); }));
    }

    double m[cases];
    for (int k = 0; k < cases; ++k) m[k] = median(times[k]);
    std::printf("sample run: %d nodes x %d variables x %d saved steps, %.0f MB of results; median of %d rounds\n",
                nodes, variables, steps, 4.0 * block_words * steps / 1e6, rounds);
    std::printf("%-28s %10s  %s\n", "case", "median ms", "ratio");
    std::printf("%-28s %10.2f\n", names[limit_classic], 1e3 * m[limit_classic]);
    std::printf("%-28s %10.2f\n", names[limit_combined], 1e3 * m[limit_combined]);
    std::printf("%-28s %10.2f\n", names[scan], 1e3 * m[scan]);
    std::printf("%-28s %10.2f  %5.2f x limit            (target <= 2.5)\n", names[a], 1e3 * m[a],
                m[a] / m[limit_classic]);
    std::printf("%-28s %10.2f  %.2f us per step\n", names[node], 1e3 * m[node], 1e6 * m[node] / steps);
    std::printf("%-28s %10.2f  %5.2f x (x); 1.2 x (x) + node block reads = %.2f ms; %.2f us per step read\n"
                "%-28s %10s  (target: at most 1.2 x (x) + its reads, at most 2 us per step)\n",
                names[b], 1e3 * m[b], m[b] / m[x], 1e3 * (1.2 * m[x] + m[node]), 1e6 * (m[b] - m[x]) / steps, "",
                "");
    std::printf("%-28s %10.2f  %5.2f x limit            (target <= 2.5)\n", names[c], 1e3 * m[c],
                m[c] / m[limit_combined]);
    std::printf("%-28s %10.2f  %5.2f x plain read pass  (target <= 3)\n", names[x], 1e3 * m[x], m[x] / m[scan]);
    return sink == 42 ? 1 : 0;
}
