// encodings.h - the little-endian argument and file encodings.
//
// Every Int32, Real32 and Flag32 that crosses the call boundary or comes out
// of a file goes through these helpers, so byte order and aliasing live in
// one place. Host arguments may be unaligned (a Fortran common block, a
// packed record), hence memcpy rather than dereferencing.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace qorvel {

static_assert(std::endian::native == std::endian::little,
              "the file and argument encodings are little-endian; a big-endian port needs byte swaps here");

inline std::int32_t load_int32(const void* p) noexcept {
    std::int32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline float load_real32(const void* p) noexcept {
    float v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void store_int32(void* p, std::int32_t v) noexcept { std::memcpy(p, &v, sizeof v); }

inline void store_real32(void* p, float v) noexcept { std::memcpy(p, &v, sizeof v); }

// A Flag32 is true when bit 0 of its first byte is 1, whatever the other bits.
inline bool load_flag32(const void* p) noexcept {
    return (*static_cast<const unsigned char*>(p) & 1u) != 0;
}

// Every logical the library writes is true as all 32 bits set.
inline void store_flag32(void* p, bool v) noexcept { store_int32(p, v ? -1 : 0); }

}  // namespace qorvel
