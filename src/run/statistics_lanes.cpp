// statistics_lanes.cpp - blocks of steps of several series summed in the
// lanes of a vector register, in double precision, so that the sums differ
// from the fold step by step only in the order of their additions: two
// series in SSE2 (baseline x86-64), four in AVX2 where the processor has it
// (asked on the first call, results/vector_level.h), one in plain doubles
// where the build has neither.
#include "run/statistics_lanes.h"

#include <cstring>

#include "results/vector_level.h"

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace qorvel::run {

#if defined(__SSE2__)

// The lanes' functions for a width are compiled for its instruction set.
#define QORVEL_LANES_TARGET

namespace sse2 {

constexpr int width = 2;
using doubles = __m128d;
using counts = __m128i;
QORVEL_LANES_TARGET inline doubles splat(double x) noexcept { return _mm_set1_pd(x); }
QORVEL_LANES_TARGET inline doubles load(const double* x) noexcept { return _mm_loadu_pd(x); }
QORVEL_LANES_TARGET inline doubles load_floats(const unsigned char* x) noexcept {
    return _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(x))));
}
QORVEL_LANES_TARGET inline doubles max(doubles a, doubles b) noexcept { return _mm_max_pd(a, b); }
QORVEL_LANES_TARGET inline doubles min(doubles a, doubles b) noexcept { return _mm_min_pd(a, b); }
QORVEL_LANES_TARGET inline doubles greater(doubles a, doubles b) noexcept { return _mm_cmpgt_pd(a, b); }
QORVEL_LANES_TARGET inline counts no_counts() noexcept { return _mm_setzero_si128(); }
// Adds one where `now` is set and `before` is not (the masks are all ones: -1).
QORVEL_LANES_TARGET inline counts count_where(counts c, doubles now, doubles before) noexcept {
    return _mm_sub_epi64(c, _mm_castpd_si128(_mm_andnot_pd(before, now)));
}
QORVEL_LANES_TARGET inline void store(double* to, doubles x) noexcept { _mm_storeu_pd(to, x); }
QORVEL_LANES_TARGET inline void store(std::int64_t* to, counts x) noexcept { _mm_storeu_si128(reinterpret_cast<__m128i*>(to), x); }

#include "run/statistics_lanes_body.h"

}  // namespace sse2

#undef QORVEL_LANES_TARGET
#define QORVEL_LANES_TARGET __attribute__((target("avx2")))

namespace avx2 {

constexpr int width = 4;
using doubles = __m256d;
using counts = __m256i;
QORVEL_LANES_TARGET inline doubles splat(double x) noexcept { return _mm256_set1_pd(x); }
QORVEL_LANES_TARGET inline doubles load(const double* x) noexcept { return _mm256_loadu_pd(x); }
QORVEL_LANES_TARGET inline doubles load_floats(const unsigned char* x) noexcept {
    return _mm256_cvtps_pd(_mm_loadu_ps(reinterpret_cast<const float*>(x)));
}
QORVEL_LANES_TARGET inline doubles max(doubles a, doubles b) noexcept { return _mm256_max_pd(a, b); }
QORVEL_LANES_TARGET inline doubles min(doubles a, doubles b) noexcept { return _mm256_min_pd(a, b); }
QORVEL_LANES_TARGET inline doubles greater(doubles a, doubles b) noexcept { return _mm256_cmp_pd(a, b, _CMP_GT_OQ); }
QORVEL_LANES_TARGET inline counts no_counts() noexcept { return _mm256_setzero_si256(); }
QORVEL_LANES_TARGET inline counts count_where(counts c, doubles now, doubles before) noexcept {
    return _mm256_sub_epi64(c, _mm256_castpd_si256(_mm256_andnot_pd(before, now)));
}
QORVEL_LANES_TARGET inline void store(double* to, doubles x) noexcept { _mm256_storeu_pd(to, x); }
QORVEL_LANES_TARGET inline void store(std::int64_t* to, counts x) noexcept {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to), x);
}

#include "run/statistics_lanes_body.h"

}  // namespace avx2

#undef QORVEL_LANES_TARGET

int statistics_lane_width() noexcept {
    const vector_level level = vector_level_now();
    return level >= vector_level::avx2 ? avx2::width : level >= vector_level::baseline ? sse2::width : 0;
}

void sum_lanes(int width, const unsigned char* column, std::size_t row_bytes, std::int64_t rows,
               const double* previous, const double* threshold, lane_block* out) noexcept {
    if (width == avx2::width) return avx2::sum_lanes(column, row_bytes, rows, previous, threshold, out);
    sse2::sum_lanes(column, row_bytes, rows, previous, threshold, out);
}

#else

// One series per lane, in plain doubles: the same operations in the same
// order as a lane of SSE2 or AVX2, so that a build without them (the
// browser's) gives the same bits. max and min return their second operand
// when the comparison is unordered, as the vector instructions do, which is
// how a NaN reaches the sums.
#define QORVEL_LANES_TARGET

namespace single {

constexpr int width = 1;
using doubles = double;
using counts = std::int64_t;
inline doubles splat(double x) noexcept { return x; }
inline doubles load(const double* x) noexcept { return *x; }
inline doubles load_floats(const unsigned char* x) noexcept {
    float f;
    std::memcpy(&f, x, 4);
    return f;
}
inline doubles max(doubles a, doubles b) noexcept { return a > b ? a : b; }
inline doubles min(doubles a, doubles b) noexcept { return a < b ? a : b; }
inline bool greater(doubles a, doubles b) noexcept { return a > b; }
inline counts no_counts() noexcept { return 0; }
inline counts count_where(counts c, bool now, bool before) noexcept { return c + (now && !before ? 1 : 0); }
inline void store(double* to, doubles x) noexcept { *to = x; }
inline void store(std::int64_t* to, counts x) noexcept { *to = x; }

#include "run/statistics_lanes_body.h"

}  // namespace single

#undef QORVEL_LANES_TARGET

int statistics_lane_width() noexcept { return single::width; }

void sum_lanes(int, const unsigned char* column, std::size_t row_bytes, std::int64_t rows, const double* previous,
               const double* threshold, lane_block* out) noexcept {
    single::sum_lanes(column, row_bytes, rows, previous, threshold, out);
}

#endif

}  // namespace qorvel::run
