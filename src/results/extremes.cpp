// extremes.cpp - the series scan behind PROCESS_ZZN's four result arrays.
//
// The value array is walked slot by slot, a band of series at a time: one
// row of a band is contiguous in memory, the band's running values stay in
// L1, and every comparison is the strict IEEE one of the scalar rule, so the
// vector code gives the scalar results bit for bit. minps/maxps return their
// second operand unless the first is strictly smaller/greater, which is
// exactly "if x < m then m = x" (NaN and equal values leave m).
#include "results/extremes.h"

#include <algorithm>
#include <limits>

#include "frame/encodings.h"
#include "results/vector_level.h"

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace qorvel {

namespace {

constexpr float largest_real32 = 3.4028235e38f;
constexpr float infinity = std::numeric_limits<float>::infinity();

// Series per band: four running arrays of 4 KiB stay in L1 together with
// the row being read.
constexpr std::size_t band_series = 1024;
// All series' results are held until the last one is known, so that the
// arrays can be written one after another; above this many series the scan
// is repeated once per result array instead.
constexpr std::int64_t held_series_limit = std::int64_t{1} << 18;  // 4 MiB of results

struct running {
    float* minimum;
    std::int32_t* min_slot;
    float* maximum;
    std::int32_t* max_slot;
};

enum class sides { minimum, maximum, both };

template <sides side>
void update_row_scalar(const unsigned char* row, std::size_t first, std::size_t count, std::int32_t slot,
                       const running& r) noexcept {
    for (std::size_t i = first; i < count; ++i) {
        const float x = load_real32(row + 4 * i);
        if constexpr (side != sides::maximum) {
            if (x < r.minimum[i]) {
                r.minimum[i] = x;
                r.min_slot[i] = slot;
            }
        }
        if constexpr (side != sides::minimum) {
            if (x > r.maximum[i]) {
                r.maximum[i] = x;
                r.max_slot[i] = slot;
            }
        }
    }
}

#if defined(__SSE2__)
template <sides side>
void update_row_sse2(const unsigned char* row, std::size_t count, std::int32_t slot, const running& r) noexcept {
    const __m128i s = _mm_set1_epi32(slot);
    std::size_t i = 0;
    for (; i + 4 <= count; i += 4) {
        // Unaligned, aliasing-safe load of the host's floats.
        const __m128 x = _mm_loadu_ps(reinterpret_cast<const float*>(row + 4 * i));
        if constexpr (side != sides::maximum) {
            const __m128 m = _mm_load_ps(r.minimum + i);
            const __m128i better = _mm_castps_si128(_mm_cmplt_ps(x, m));
            const __m128i p = _mm_load_si128(reinterpret_cast<const __m128i*>(r.min_slot + i));
            _mm_store_ps(r.minimum + i, _mm_min_ps(x, m));
            _mm_store_si128(reinterpret_cast<__m128i*>(r.min_slot + i),
                            _mm_or_si128(_mm_and_si128(better, s), _mm_andnot_si128(better, p)));
        }
        if constexpr (side != sides::minimum) {
            const __m128 m = _mm_load_ps(r.maximum + i);
            const __m128i better = _mm_castps_si128(_mm_cmpgt_ps(x, m));
            const __m128i p = _mm_load_si128(reinterpret_cast<const __m128i*>(r.max_slot + i));
            _mm_store_ps(r.maximum + i, _mm_max_ps(x, m));
            _mm_store_si128(reinterpret_cast<__m128i*>(r.max_slot + i),
                            _mm_or_si128(_mm_and_si128(better, s), _mm_andnot_si128(better, p)));
        }
    }
    update_row_scalar<side>(row, i, count, slot, r);
}

template <sides side>
__attribute__((target("avx2"))) void update_row_avx2(const unsigned char* row, std::size_t count,
                                                      std::int32_t slot, const running& r) noexcept {
    const __m256i s = _mm256_set1_epi32(slot);
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m256 x = _mm256_loadu_ps(reinterpret_cast<const float*>(row + 4 * i));
        if constexpr (side != sides::maximum) {
            const __m256 m = _mm256_load_ps(r.minimum + i);
            const __m256 better = _mm256_cmp_ps(x, m, _CMP_LT_OQ);
            const __m256 p = _mm256_load_ps(reinterpret_cast<const float*>(r.min_slot + i));
            _mm256_store_ps(r.minimum + i, _mm256_min_ps(x, m));
            _mm256_store_ps(reinterpret_cast<float*>(r.min_slot + i),
                            _mm256_blendv_ps(p, _mm256_castsi256_ps(s), better));
        }
        if constexpr (side != sides::minimum) {
            const __m256 m = _mm256_load_ps(r.maximum + i);
            const __m256 better = _mm256_cmp_ps(x, m, _CMP_GT_OQ);
            const __m256 p = _mm256_load_ps(reinterpret_cast<const float*>(r.max_slot + i));
            _mm256_store_ps(r.maximum + i, _mm256_max_ps(x, m));
            _mm256_store_ps(reinterpret_cast<float*>(r.max_slot + i),
                            _mm256_blendv_ps(p, _mm256_castsi256_ps(s), better));
        }
    }
    update_row_scalar<side>(row, i, count, slot, r);
}
#endif

// Scans slots 1..M of `count` series starting at series `first` into `r`
// (arrays of `count`, 16-byte aligned).
template <sides side>
void scan_band(const extremes_arguments& a, std::uint64_t series_count, std::uint64_t first, std::size_t count,
               const running& r) noexcept {
    for (std::size_t i = 0; i < count; ++i) {
        if constexpr (side != sides::maximum) {
            r.minimum[i] = infinity;
            r.min_slot[i] = 1;
        }
        if constexpr (side != sides::minimum) {
            r.maximum[i] = -infinity;
            r.max_slot[i] = 1;
        }
    }
#if defined(__SSE2__)
    const bool wide = vector_level_now() >= vector_level::avx2;
#endif
    const std::uint64_t row_bytes = 4 * series_count;
    const unsigned char* row = a.values + 4 * first;
    for (std::int64_t s = 1; s <= a.slot_count; ++s, row += row_bytes) {
        // A slot beyond 2^31 - 1 cannot be named in an Int32; it wraps.
        const auto slot = static_cast<std::int32_t>(static_cast<std::uint32_t>(s));
#if defined(__SSE2__)
        if (wide)
            update_row_avx2<side>(row, count, slot, r);
        else
            update_row_sse2<side>(row, count, slot, r);
#else
        update_row_scalar<side>(row, 0, count, slot, r);
#endif
    }
}

void store_reals(void* out, std::uint64_t first, const float* from, std::size_t count) noexcept {
    auto* p = static_cast<unsigned char*>(out) + 4 * first;
    for (std::size_t i = 0; i < count; ++i) store_real32(p + 4 * i, from[i]);
}

void store_ints(void* out, std::uint64_t first, const std::int32_t* from, std::size_t count) noexcept {
    auto* p = static_cast<unsigned char*>(out) + 4 * first;
    for (std::size_t i = 0; i < count; ++i) store_int32(p + 4 * i, from[i]);
}

void fill_empty(const extremes_arguments& a, std::uint64_t series_count) noexcept {
    auto* minima = static_cast<unsigned char*>(a.minima);
    for (std::uint64_t i = 0; i < series_count; ++i) store_real32(minima + 4 * i, largest_real32);
    auto* maxima = static_cast<unsigned char*>(a.maxima);
    for (std::uint64_t i = 0; i < series_count; ++i) store_real32(maxima + 4 * i, -largest_real32);
    auto* min_slot = static_cast<unsigned char*>(a.min_slot);
    for (std::uint64_t i = 0; i < series_count; ++i) store_int32(min_slot + 4 * i, 1);
    auto* max_slot = static_cast<unsigned char*>(a.max_slot);
    for (std::uint64_t i = 0; i < series_count; ++i) store_int32(max_slot + 4 * i, 1);
}

running carve(void* scratch, std::size_t capacity) noexcept {
    auto* base = static_cast<unsigned char*>(scratch);
    return {reinterpret_cast<float*>(base), reinterpret_cast<std::int32_t*>(base + 4 * capacity),
            reinterpret_cast<float*>(base + 8 * capacity), reinterpret_cast<std::int32_t*>(base + 12 * capacity)};
}

running offset(const running& r, std::size_t by) noexcept {
    return {r.minimum + by, r.min_slot + by, r.maximum + by, r.max_slot + by};
}

}  // namespace

std::size_t extremes_scratch_bytes(std::int64_t series_count) noexcept {
    if (series_count < 1) return 0;
    const std::int64_t held = std::min(series_count, held_series_limit);
    // Rounded up to whole bands so every band's arrays stay 64-byte aligned.
    const std::int64_t bands = (held + static_cast<std::int64_t>(band_series) - 1) / static_cast<std::int64_t>(band_series);
    return static_cast<std::size_t>(bands) * band_series * 16;
}

void compute_extremes(const extremes_arguments& a, void* scratch) noexcept {
    if (a.node_count < 1 || a.variable_count < 1) return;
    const auto series_count = static_cast<std::uint64_t>(a.node_count) * static_cast<std::uint64_t>(a.variable_count);
    if (a.slot_count < 1) return fill_empty(a, series_count);

    const std::size_t capacity = extremes_scratch_bytes(a.node_count * a.variable_count) / 16;
    const running held = carve(scratch, capacity);

    if (series_count <= static_cast<std::uint64_t>(held_series_limit)) {
        // One scan, band by band, into the held results; then the arrays in
        // their order.
        for (std::uint64_t first = 0; first < series_count; first += band_series) {
            const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(band_series, series_count - first));
            scan_band<sides::both>(a, series_count, first, count, offset(held, static_cast<std::size_t>(first)));
        }
        const auto n = static_cast<std::size_t>(series_count);
        store_reals(a.minima, 0, held.minimum, n);
        store_reals(a.maxima, 0, held.maximum, n);
        store_ints(a.min_slot, 0, held.min_slot, n);
        store_ints(a.max_slot, 0, held.max_slot, n);
        return;
    }

    // Too many series to hold: one scan per result array, each writing its
    // array band by band, so the arrays are still written one after another.
    for (int pass = 0; pass < 4; ++pass) {
        for (std::uint64_t first = 0; first < series_count; first += band_series) {
            const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(band_series, series_count - first));
            if (pass % 2 == 0)
                scan_band<sides::minimum>(a, series_count, first, count, held);
            else
                scan_band<sides::maximum>(a, series_count, first, count, held);
            switch (pass) {
                case 0: store_reals(a.minima, first, held.minimum, count); break;
                case 1: store_reals(a.maxima, first, held.maximum, count); break;
                case 2: store_ints(a.min_slot, first, held.min_slot, count); break;
                default: store_ints(a.max_slot, first, held.max_slot, count); break;
            }
        }
    }
}

}  // namespace qorvel
