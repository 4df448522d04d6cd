// extremes.cpp - the series scan behind PROCESS_ZZN's four result arrays.
//
// The value array is walked slot by slot, a band of series at a time: one
// row of a band is contiguous in memory, the band's running values stay in
// cache, and every comparison is the strict IEEE one of the scalar rule, so the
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
// mingw-w64 gcc does not align the stack to 32 bytes, so a spilled AVX
// register could fault; Windows builds keep to the baseline path.
#if !defined(_WIN32)
#define QORVEL_WIDE_SCAN 1
#endif
#endif

namespace qorvel {

namespace {

constexpr float largest_real32 = 3.4028235e38f;
constexpr float infinity = std::numeric_limits<float>::infinity();

// Series per band: a band's row is read as one contiguous stream (rows of
// a band lie a slot apart in memory, so short rows would cost a page walk
// each), and the band's four running arrays (512 KiB) stay in L2.
constexpr std::size_t band_series = std::size_t{1} << 15;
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

#if defined(QORVEL_WIDE_SCAN)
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
#endif

void start_band(std::size_t count, sides side, const running& r) noexcept {
    for (std::size_t i = 0; i < count; ++i) {
        if (side != sides::maximum) {
            r.minimum[i] = infinity;
            r.min_slot[i] = 1;
        }
        if (side != sides::minimum) {
            r.maximum[i] = -infinity;
            r.max_slot[i] = 1;
        }
    }
}

// Folds slots [from, to] of `count` series starting at series `first` into
// `r` (arrays of `count`, 64-byte aligned).
template <sides side>
void scan_band(const extremes_arguments& a, std::uint64_t series_count, std::uint64_t first, std::size_t count,
               std::int64_t from, std::int64_t to, const running& r) noexcept {
#if defined(QORVEL_WIDE_SCAN)
    const bool wide = vector_level_now() >= vector_level::avx2;
#endif
    const std::uint64_t row_bytes = 4 * series_count;
    const unsigned char* row = a.values + 4 * first + static_cast<std::uint64_t>(from - 1) * row_bytes;
    for (std::int64_t s = from; s <= to; ++s, row += row_bytes) {
        // A slot beyond 2^31 - 1 cannot be named in an Int32; it wraps.
        const auto slot = static_cast<std::int32_t>(static_cast<std::uint32_t>(s));
#if defined(QORVEL_WIDE_SCAN)
        if (wide)
            update_row_avx2<side>(row, count, slot, r);
        else
            update_row_sse2<side>(row, count, slot, r);
#elif defined(__SSE2__)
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
    // Whole cache lines per array, so every array and band stays 64-byte aligned.
    return static_cast<std::size_t>((held + 15) / 16) * 16 * 16;
}

series_scan::series_scan(const extremes_arguments& a, void* scratch) noexcept
    : a_(a), scratch_(scratch), next_slot_(0) {
    if (a.node_count < 1 || a.variable_count < 1 || a.slot_count < 1) return;
    const std::int64_t series_count = a.node_count * a.variable_count;
    if (series_count > held_series_limit) return;
    const auto n = static_cast<std::size_t>(series_count);
    start_band(n, sides::both, carve(scratch, extremes_scratch_bytes(series_count) / 16));
    next_slot_ = 1;
}

void series_scan::slot_ready(std::int64_t s) noexcept {
    if (next_slot_ == 0 || s != next_slot_ || s > a_.slot_count) return;
    const auto series_count = static_cast<std::uint64_t>(a_.node_count * a_.variable_count);
    const running held = carve(scratch_, extremes_scratch_bytes(a_.node_count * a_.variable_count) / 16);
    for (std::uint64_t first = 0; first < series_count; first += band_series) {
        const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(band_series, series_count - first));
        scan_band<sides::both>(a_, series_count, first, count, s, s, offset(held, static_cast<std::size_t>(first)));
    }
    ++next_slot_;
}

void series_scan::finish() noexcept {
    const extremes_arguments& a = a_;
    if (a.node_count < 1 || a.variable_count < 1) return;
    const auto series_count = static_cast<std::uint64_t>(a.node_count) * static_cast<std::uint64_t>(a.variable_count);
    if (a.slot_count < 1) return fill_empty(a, series_count);
    const running held = carve(scratch_, extremes_scratch_bytes(a.node_count * a.variable_count) / 16);

    if (next_slot_ != 0) {
        // All series held: the slots not scanned yet, band by band; then
        // the arrays in their order.
        for (std::uint64_t first = 0; first < series_count; first += band_series) {
            const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(band_series, series_count - first));
            scan_band<sides::both>(a, series_count, first, count, next_slot_, a.slot_count,
                                   offset(held, static_cast<std::size_t>(first)));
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
        const sides side = pass % 2 == 0 ? sides::minimum : sides::maximum;
        for (std::uint64_t first = 0; first < series_count; first += band_series) {
            const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(band_series, series_count - first));
            start_band(count, side, held);
            if (side == sides::minimum)
                scan_band<sides::minimum>(a, series_count, first, count, 1, a.slot_count, held);
            else
                scan_band<sides::maximum>(a, series_count, first, count, 1, a.slot_count, held);
            switch (pass) {
                case 0: store_reals(a.minima, first, held.minimum, count); break;
                case 1: store_reals(a.maxima, first, held.maximum, count); break;
                case 2: store_ints(a.min_slot, first, held.min_slot, count); break;
                default: store_ints(a.max_slot, first, held.max_slot, count); break;
            }
        }
    }
}

void compute_extremes(const extremes_arguments& a, void* scratch) noexcept { series_scan(a, scratch).finish(); }

}  // namespace qorvel
