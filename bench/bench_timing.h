// bench_timing.h - wall-clock timing and the statistics the tables print.
//
// Ratios are taken on the fastest of many rounds (the run least disturbed
// by the rest of the machine); the median is printed beside it as a check
// on how quiet the machine was.
#pragma once

#include <algorithm>
#include <chrono>
#include <vector>

namespace bench {

// Seconds that one call of `work` takes.
template <typename Work>
double seconds(Work&& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

inline double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

inline double fastest(const std::vector<double>& v) { return v.empty() ? 0 : *std::min_element(v.begin(), v.end()); }

}  // namespace bench
