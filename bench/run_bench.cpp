// run_bench.cpp - run handles against the cost of reading their bytes.
//
// On the sample run of results_bench (5,000 nodes, 6 variables, 2,000 saved
// steps, 240 MB of results; its combined file, made when missing), once in
// the page cache, times round after round:
//   limit     positioned reads of the results, one step block per read,
//             into one reused buffer;
//   all       qorvel_run_read of everything into the compact array;
//   back      the same, steps in reverse order;
//   words     one positioned read of one word per step (the least that one
//             node's one variable can cost);
//   one       qorvel_run_read of one node and one variable over all steps;
//   envelope  qorvel_run_envelope of every series over all steps;
// and prints the median of each, with the ratios the targets are set in.
//
// Usage: run_bench [directory for the sample file] [rounds]
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "positioned_file.h"
#include "qorvel_run.h"
#include "sample_run.h"

namespace {

using bench::block_bytes;
using bench::block_words;
using bench::nodes;
using bench::steps;
using bench::variables;
constexpr std::int64_t origin = bench::combined_origin_bytes;

std::uint64_t read_limit(const std::string& path, std::vector<unsigned char>& buffer) {
    const bench::positioned_file file(path);
    std::uint64_t check = 0;
    for (std::int32_t t = 0; t < steps; ++t) {
        file.read_at(static_cast<std::uint64_t>(origin + block_bytes * t), buffer.data(), buffer.size());
        check += buffer[static_cast<std::size_t>(t) % buffer.size()];
    }
    return check;
}

std::uint64_t read_words(const std::string& path, std::int32_t node, std::int32_t variable) {
    const bench::positioned_file file(path);
    std::uint64_t check = 0;
    unsigned char word[4];
    for (std::int32_t t = 0; t < steps; ++t) {
        file.read_at(static_cast<std::uint64_t>(origin + block_bytes * t + 4 * (std::int64_t{node} * variables + variable)),
                     word, 4);
        check += word[0];
    }
    return check;
}

void check(std::int32_t status, const qorvel_run_error& error) {
    if (status == QORVEL_RUN_OK) return;
    std::fprintf(stderr, "run handle call failed: %s\n", error.message);
    std::exit(3);
}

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
    const std::string path = dir + "/bench_run.dat";
    bench::make_sample_file(path, true);

    qorvel_run* run = nullptr;
    qorvel_run_error error;
    check(qorvel_run_open(path.c_str(), &run, &error), error);
    std::vector<unsigned char> buffer(static_cast<std::size_t>(block_bytes));
    std::vector<float> values(static_cast<std::size_t>(block_words) * steps, 0.0f);
    std::vector<float> series(steps), maxima(block_words), minima(block_words);
    std::vector<std::int64_t> max_steps(block_words), min_steps(block_words);
    const std::int32_t node = nodes / 2, variable = 3;
    const qorvel_run_selection all{nullptr, 0, 0, nullptr, 0, steps, 1};
    const qorvel_run_selection back{nullptr, 0, 0, nullptr, steps - 1, steps, -1};
    const qorvel_run_selection one{&node, 1, 1, &variable, 0, steps, 1};
    volatile std::uint64_t sink = 0;

    auto read_all = [&](const qorvel_run_selection& s) {
        check(qorvel_run_read(run, &s, values.data(), values.size(), &error), error);
    };
    auto read_one = [&] { check(qorvel_run_read(run, &one, series.data(), series.size(), &error), error); };
    auto envelope = [&] {
        check(qorvel_run_envelope(run, &all, maxima.data(), max_steps.data(), minima.data(), min_steps.data(), &error),
              error);
    };

    // Warm the page cache and the value array's pages.
    sink = sink + read_limit(path, buffer);
    read_all(all);
    envelope();

    enum { limit, read_everything, read_backwards, words, read_one_series, envelope_all, cases };
    const char* names[cases] = {"limit (step block reads)", "(1) all into the array", "(1b) all, steps reversed",
                                "one word per step alone", "(2) one node, one variable", "(3) envelope of all"};
    std::vector<double> times[cases];
    for (int r = 0; r < rounds; ++r) {
        times[limit].push_back(seconds([&] { sink = sink + read_limit(path, buffer); }));
        times[read_everything].push_back(seconds([&] { read_all(all); }));
        times[read_backwards].push_back(seconds([&] { read_all(back); }));
        times[words].push_back(seconds([&] { sink = sink + read_words(path, node, variable); }));
        times[read_one_series].push_back(seconds(read_one));
        times[envelope_all].push_back(seconds(envelope));
    }
    const std::uint64_t bytes_before = qorvel_run_bytes_read(run);
    read_one();
    const std::uint64_t one_bytes = qorvel_run_bytes_read(run) - bytes_before;
    qorvel_run_close(run);

    double m[cases];
    for (int k = 0; k < cases; ++k) m[k] = median(times[k]);
    std::printf("%s; sample run: %d nodes x %d variables x %d saved steps, %.0f MB of results; median of %d rounds\n",
                bench::platform_name().c_str(), nodes, variables, steps, 4.0 * block_words * steps / 1e6, rounds);
    std::printf("%-30s %10s  %s\n", "case", "median ms", "ratio");
    std::printf("%-30s %10.2f\n", names[limit], 1e3 * m[limit]);
    std::printf("%-30s %10.2f  %5.2f x limit  (target <= 2.5)\n", names[read_everything], 1e3 * m[read_everything],
                m[read_everything] / m[limit]);
    std::printf("%-30s %10.2f  %5.2f x limit\n", names[read_backwards], 1e3 * m[read_backwards],
                m[read_backwards] / m[limit]);
    std::printf("%-30s %10.2f  %.2f us per step\n", names[words], 1e3 * m[words], 1e6 * m[words] / steps);
    std::printf("%-30s %10.2f  %5.2f x the word reads  (target <= 1.2); %llu bytes read\n", names[read_one_series],
                1e3 * m[read_one_series], m[read_one_series] / m[words], static_cast<unsigned long long>(one_bytes));
    std::printf("%-30s %10.2f  %5.2f x limit  (target <= 2.5)\n", names[envelope_all], 1e3 * m[envelope_all],
                m[envelope_all] / m[limit]);
    return sink == 42 ? 1 : 0;
}
