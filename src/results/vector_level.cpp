// vector_level.cpp - the run-time processor check behind the wide paths.
#include "results/vector_level.h"

#include <atomic>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace qorvel {

namespace {

// 0 until asked; then the level. Run handles scan from several threads at
// once: two first calls only compute the same answer twice, and atomics
// keep that race defined (relaxed: the value is all that is shared).
constinit std::atomic<int> known_level{0};
constinit std::atomic<int> level_cap{0};  // 0: no cap

vector_level ask_processor() noexcept {
#if defined(__x86_64__) || defined(__i386__)
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid(1, &a, &b, &c, &d) == 0) return vector_level::baseline;
    const bool osxsave = (c & (1u << 27)) != 0;
    const bool avx = (c & (1u << 28)) != 0;
    if (!osxsave || !avx) return vector_level::baseline;
    // The operating system must save the YMM registers (XCR0 bits 1 and 2).
    unsigned lo = 0, hi = 0;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    (void)hi;
    if ((lo & 0x6u) != 0x6u) return vector_level::baseline;
    if (__get_cpuid_count(7, 0, &a, &b, &c, &d) == 0) return vector_level::baseline;
    return (b & (1u << 5)) != 0 ? vector_level::avx2 : vector_level::baseline;
#else
    return vector_level::baseline;
#endif
}

}  // namespace

vector_level vector_level_now() noexcept {
    int known = known_level.load(std::memory_order_relaxed);
    if (known == 0) {
        known = static_cast<int>(ask_processor());
        known_level.store(known, std::memory_order_relaxed);
    }
    const int cap = level_cap.load(std::memory_order_relaxed);
    return static_cast<vector_level>((cap != 0 && cap < known) ? cap : known);
}

void cap_vector_level(vector_level cap) noexcept { level_cap.store(static_cast<int>(cap), std::memory_order_relaxed); }

}  // namespace qorvel
