// statistics_lanes.cpp - two series' blocks of steps summed in the two
// lanes of an SSE2 register (baseline x86-64), in double precision, so
// that the sums differ from the fold step by step only in the order of
// their additions.
#include "run/statistics_lanes.h"

#include <cstring>

#include "results/vector_level.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qorvel::run {

#if defined(__SSE2__)

bool statistics_lanes_available() noexcept { return vector_level_now() >= vector_level::baseline; }

void sum_lane_pair(const unsigned char* column, std::size_t row_bytes, std::int64_t rows, const double previous[2],
                   const double threshold[2], lane_block out[2]) noexcept {
    const __m128d zero = _mm_setzero_pd(), one = _mm_set1_pd(1.0);
    // Stands in for a zero denominator, whose numerator is then zero too;
    // real ones are at least the smallest float or a threshold's distance
    // from one (series_statistics::begin bounds the thresholds).
    const __m128d tiny = _mm_set1_pd(1e-100);
    const __m128d h = _mm_loadu_pd(threshold);
    const __m128d a = _mm_loadu_pd(previous);
    // Per end: p = max(v, 0) and n = p - v, the parts either side of zero
    // (max(0, v) keeps a NaN: the second operand wins when unordered), and
    // the same of w = v - h for the threshold.
    __m128d pa = _mm_max_pd(zero, a), na = _mm_sub_pd(pa, a), size_a = _mm_add_pd(pa, na);
    const __m128d wa = _mm_sub_pd(a, h);
    __m128d above_pa = _mm_max_pd(wa, zero), above_na = _mm_sub_pd(wa, above_pa);
    __m128d was_above = _mm_cmpgt_pd(wa, zero);
    __m128d max = _mm_set1_pd(-__builtin_inf()), min = _mm_set1_pd(__builtin_inf());
    __m128d positive = zero, negative = zero, crossing = zero, above = zero, b = a;
    __m128i rises = _mm_setzero_si128();
    for (std::int64_t r = 0; r < rows; ++r, column += row_bytes) {
        b = _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(column))));
        max = _mm_max_pd(max, b);
        min = _mm_min_pd(min, b);
        const __m128d pb = _mm_max_pd(zero, b), nb = _mm_sub_pd(pb, b), size_b = _mm_add_pd(pb, nb);
        positive = _mm_add_pd(positive, pb);
        negative = _mm_add_pd(negative, nb);
        // Zero: p_a n_b + p_b n_a is nonzero only when the ends differ in sign.
        const __m128d share = _mm_add_pd(_mm_mul_pd(pa, nb), _mm_mul_pd(pb, na));
        const __m128d sizes = _mm_max_pd(_mm_add_pd(size_a, size_b), tiny);
        // The threshold: the larger end's part above over the span between
        // the parts above and below is 1 when both ends are above, 0 when
        // neither is, and the interpolated fraction when it crosses.
        const __m128d wb = _mm_sub_pd(b, h);
        const __m128d above_pb = _mm_max_pd(wb, zero), above_nb = _mm_sub_pd(wb, above_pb);
        const __m128d high = _mm_max_pd(above_pa, above_pb);
        const __m128d span = _mm_max_pd(_mm_sub_pd(high, _mm_min_pd(above_na, above_nb)), tiny);
        // One division for both quotients.
        const __m128d inverse = _mm_div_pd(one, _mm_mul_pd(sizes, span));
        crossing = _mm_add_pd(crossing, _mm_mul_pd(_mm_mul_pd(share, span), inverse));
        above = _mm_add_pd(above, _mm_mul_pd(_mm_mul_pd(high, sizes), inverse));
        const __m128d is_above = _mm_cmpgt_pd(wb, zero);
        rises = _mm_sub_epi64(rises, _mm_castpd_si128(_mm_andnot_pd(was_above, is_above)));
        pa = pb, na = nb, size_a = size_b, above_pa = above_pb, above_na = above_nb, was_above = is_above;
    }
    double sums[6][2];
    _mm_storeu_pd(sums[0], positive);
    _mm_storeu_pd(sums[1], negative);
    _mm_storeu_pd(sums[2], crossing);
    _mm_storeu_pd(sums[3], above);
    _mm_storeu_pd(sums[4], max);
    _mm_storeu_pd(sums[5], min);
    std::int64_t counts[2];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(counts), rises);
    double last[2];
    _mm_storeu_pd(last, b);
    for (int k = 0; k < 2; ++k) {
        lane_block& o = out[k];
        o.positive = sums[0][k];
        o.negative = sums[1][k];
        o.crossing = sums[2][k];
        o.above = sums[3][k];
        o.max = sums[4][k];
        o.min = sums[5][k];
        o.rises = counts[k];
        o.intervals = rows;
        o.last = static_cast<float>(last[k]);
    }
}

#else

bool statistics_lanes_available() noexcept { return false; }

void sum_lane_pair(const unsigned char*, std::size_t, std::int64_t, const double*, const double*, lane_block*) noexcept {}

#endif

}  // namespace qorvel::run
