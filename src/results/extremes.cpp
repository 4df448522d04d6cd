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
#include <type_traits>

#include "frame/encodings.h"
#include "results/vector_level.h"

#if defined(__SSE2__)
#include <immintrin.h>
// mingw-w64 gcc keeps 32-byte values in stack slots it believes aligned
// while Windows aligns the stack to 16 bytes only; Windows builds assemble
// every aligned vector move as an unaligned one (src/CMakeLists.txt), and
// tests/abi checks the DLL for aligned moves of wide registers.
#define QORVEL_WIDE_SCAN 1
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

// Up to this many slots are folded in per load and store of the running
// values: the running arrays are several times larger than one row of a
// band, so touching them once per slot would cost more than the values.
constexpr std::int64_t rows_per_pass = 8;

// Rows `rows[0..row_count)` hold consecutive slots from `first_slot` on.
struct row_group {
    const unsigned char* rows[rows_per_pass];
    int row_count;
    std::int32_t first_slot;
};

// Slot numbers wrap past 2^31 - 1 like the Int32 they are written to.
inline std::int32_t slot_of(const row_group& g, int k) noexcept {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(g.first_slot) + static_cast<std::uint32_t>(k));
}

template <sides side>
void update_rows_scalar(const row_group& g, std::size_t first, std::size_t count, const running& r) noexcept {
    for (std::size_t i = first; i < count; ++i) {
        for (int k = 0; k < g.row_count; ++k) {
            const float x = load_real32(g.rows[k] + 4 * i);
            const std::int32_t slot = slot_of(g, k);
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
}

#if defined(__SSE2__)
template <sides side>
void update_rows_sse2(const row_group& g, std::size_t count, const running& r) noexcept {
    std::size_t i = 0;
    for (; i + 4 <= count; i += 4) {
        __m128 lo = _mm_load_ps(r.minimum + i), hi = _mm_load_ps(r.maximum + i);
        __m128i lo_slot = _mm_load_si128(reinterpret_cast<const __m128i*>(r.min_slot + i));
        __m128i hi_slot = _mm_load_si128(reinterpret_cast<const __m128i*>(r.max_slot + i));
        // Unrolled at every optimisation level: gcc -O2 leaves the loop over
        // a group's rows rolled, and the scan then takes up to twice as long.
#pragma GCC unroll 8
        for (int k = 0; k < g.row_count; ++k) {
            // Unaligned, aliasing-safe load of the host's floats.
            const __m128 x = _mm_loadu_ps(reinterpret_cast<const float*>(g.rows[k] + 4 * i));
            const __m128i s = _mm_set1_epi32(slot_of(g, k));
            if constexpr (side != sides::maximum) {
                const __m128i better = _mm_castps_si128(_mm_cmplt_ps(x, lo));
                lo = _mm_min_ps(x, lo);
                lo_slot = _mm_or_si128(_mm_and_si128(better, s), _mm_andnot_si128(better, lo_slot));
            }
            if constexpr (side != sides::minimum) {
                const __m128i better = _mm_castps_si128(_mm_cmpgt_ps(x, hi));
                hi = _mm_max_ps(x, hi);
                hi_slot = _mm_or_si128(_mm_and_si128(better, s), _mm_andnot_si128(better, hi_slot));
            }
        }
        if constexpr (side != sides::maximum) {
            _mm_store_ps(r.minimum + i, lo);
            _mm_store_si128(reinterpret_cast<__m128i*>(r.min_slot + i), lo_slot);
        }
        if constexpr (side != sides::minimum) {
            _mm_store_ps(r.maximum + i, hi);
            _mm_store_si128(reinterpret_cast<__m128i*>(r.max_slot + i), hi_slot);
        }
    }
    update_rows_scalar<side>(g, i, count, r);
}

#if defined(QORVEL_WIDE_SCAN)
template <sides side>
__attribute__((target("avx2"))) void update_rows_avx2(const row_group& g, std::size_t count,
                                                       const running& r) noexcept {
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        __m256 lo = _mm256_load_ps(r.minimum + i), hi = _mm256_load_ps(r.maximum + i);
        __m256 lo_slot = _mm256_load_ps(reinterpret_cast<const float*>(r.min_slot + i));
        __m256 hi_slot = _mm256_load_ps(reinterpret_cast<const float*>(r.max_slot + i));
#pragma GCC unroll 8
        for (int k = 0; k < g.row_count; ++k) {
            const __m256 x = _mm256_loadu_ps(reinterpret_cast<const float*>(g.rows[k] + 4 * i));
            const __m256 s = _mm256_castsi256_ps(_mm256_set1_epi32(slot_of(g, k)));
            if constexpr (side != sides::maximum) {
                const __m256 better = _mm256_cmp_ps(x, lo, _CMP_LT_OQ);
                lo = _mm256_min_ps(x, lo);
                lo_slot = _mm256_blendv_ps(lo_slot, s, better);
            }
            if constexpr (side != sides::minimum) {
                const __m256 better = _mm256_cmp_ps(x, hi, _CMP_GT_OQ);
                hi = _mm256_max_ps(x, hi);
                hi_slot = _mm256_blendv_ps(hi_slot, s, better);
            }
        }
        if constexpr (side != sides::maximum) {
            _mm256_store_ps(r.minimum + i, lo);
            _mm256_store_ps(reinterpret_cast<float*>(r.min_slot + i), lo_slot);
        }
        if constexpr (side != sides::minimum) {
            _mm256_store_ps(r.maximum + i, hi);
            _mm256_store_ps(reinterpret_cast<float*>(r.max_slot + i), hi_slot);
        }
    }
    update_rows_scalar<side>(g, i, count, r);
}
#endif
#endif

template <sides side>
void update_rows(const row_group& g, std::size_t count, const running& r, [[maybe_unused]] vector_level level) noexcept {
#if defined(QORVEL_WIDE_SCAN)
    if (level >= vector_level::avx2) return update_rows_avx2<side>(g, count, r);
#endif
#if defined(__SSE2__)
    if (level >= vector_level::baseline) return update_rows_sse2<side>(g, count, r);
#endif
    update_rows_scalar<side>(g, 0, count, r);
}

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
    const vector_level level = vector_level_now();
    const std::uint64_t row_bytes = 4 * series_count;
    const unsigned char* row = a.values + 4 * first + static_cast<std::uint64_t>(from - 1) * row_bytes;
    for (std::int64_t s = from; s <= to;) {
        row_group g{};
        // A slot beyond 2^31 - 1 cannot be named in an Int32; it wraps.
        g.first_slot = static_cast<std::int32_t>(static_cast<std::uint32_t>(s));
        for (; g.row_count < rows_per_pass && s <= to; ++g.row_count, ++s, row += row_bytes) g.rows[g.row_count] = row;
        update_rows<side>(g, count, r, level);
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

// One result array from running values held in block order: element
// (j, v) of the array is element j x NV + v of the held values.
template <typename T>
void store_from_blocks(void* out, const T* held, std::size_t nn, std::size_t nv) noexcept {
    auto* p = static_cast<unsigned char*>(out);
    for (std::size_t v = 0; v < nv; ++v)
        for (std::size_t j = 0; j < nn; ++j, p += 4) {
            if constexpr (std::is_integral_v<T>)
                store_int32(p, held[j * nv + v]);
            else
                store_real32(p, held[j * nv + v]);
        }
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
    : a_(a), scratch_(scratch), next_slot_(0), ready_slot_(0), block_order_(false) {
    if (a.node_count < 1 || a.variable_count < 1 || a.slot_count < 1) return;
    const std::int64_t series_count = a.node_count * a.variable_count;
    if (series_count > held_series_limit) return;
    const auto n = static_cast<std::size_t>(series_count);
    start_band(n, sides::both, carve(scratch, extremes_scratch_bytes(series_count) / 16));
    next_slot_ = 1;
}

// Slots handed over as they are filled are scanned this many at a time:
// one pass over the running values per group of rows.
constexpr std::int64_t slots_per_scan = rows_per_pass;

bool series_scan::fold_step_blocks() noexcept {
    if (next_slot_ != 1 || ready_slot_ != 0) return false;
    block_order_ = true;
    return true;
}

void series_scan::steps_ready(const unsigned char* const* blocks, std::int64_t count) noexcept {
    const auto series_count = static_cast<std::uint64_t>(a_.node_count * a_.variable_count);
    const running held = carve(scratch_, extremes_scratch_bytes(a_.node_count * a_.variable_count) / 16);
    const vector_level level = vector_level_now();
    for (std::int64_t done = 0; done < count;) {
        row_group g{};
        g.first_slot = static_cast<std::int32_t>(static_cast<std::uint32_t>(next_slot_ + done));
        for (; g.row_count < rows_per_pass && done < count; ++g.row_count, ++done) g.rows[g.row_count] = blocks[done];
        for (std::uint64_t first = 0; first < series_count; first += band_series) {
            const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(band_series, series_count - first));
            row_group band = g;
            for (int k = 0; k < band.row_count; ++k) band.rows[k] += 4 * first;
            update_rows<sides::both>(band, n, offset(held, static_cast<std::size_t>(first)), level);
        }
    }
    next_slot_ += count;
    ready_slot_ = next_slot_ - 1;
}

void series_scan::slot_ready(std::int64_t s) noexcept {
    if (block_order_ || next_slot_ == 0 || s != ready_slot_ + 1 || s > a_.slot_count) return;
    ready_slot_ = s;
    if (ready_slot_ - next_slot_ + 1 < slots_per_scan) return;
    scan_slots(next_slot_, ready_slot_);
    next_slot_ = ready_slot_ + 1;
}

void series_scan::scan_slots(std::int64_t from, std::int64_t to) noexcept {
    const auto series_count = static_cast<std::uint64_t>(a_.node_count * a_.variable_count);
    const running held = carve(scratch_, extremes_scratch_bytes(a_.node_count * a_.variable_count) / 16);
    for (std::uint64_t first = 0; first < series_count; first += band_series) {
        const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(band_series, series_count - first));
        scan_band<sides::both>(a_, series_count, first, count, from, to, offset(held, static_cast<std::size_t>(first)));
    }
}

void series_scan::finish() noexcept {
    const extremes_arguments& a = a_;
    if (a.node_count < 1 || a.variable_count < 1) return;
    const auto series_count = static_cast<std::uint64_t>(a.node_count) * static_cast<std::uint64_t>(a.variable_count);
    if (a.slot_count < 1) return fill_empty(a, series_count);
    const running held = carve(scratch_, extremes_scratch_bytes(a.node_count * a.variable_count) / 16);

    if (block_order_) {
        // Held in block order (node by node): the arrays in their order,
        // each element fetched from its place in the block.
        const auto nn = static_cast<std::size_t>(a.node_count), nv = static_cast<std::size_t>(a.variable_count);
        store_from_blocks(a.minima, held.minimum, nn, nv);
        store_from_blocks(a.maxima, held.maximum, nn, nv);
        store_from_blocks(a.min_slot, held.min_slot, nn, nv);
        store_from_blocks(a.max_slot, held.max_slot, nn, nv);
        return;
    }
    if (next_slot_ != 0) {
        // All series held: the slots not scanned yet; then the arrays in
        // their order.
        if (next_slot_ <= a.slot_count) scan_slots(next_slot_, a.slot_count);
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
