// fixed_value_probes.cpp - the five fixed values.
#include "probes/fixed_value_probes.h"

#include <cstdint>

#include "frame/encodings.h"

namespace qorvel {

void write_probe_integer(void* value) noexcept { store_int32(value, 73); }

void write_probe_real(void* value) noexcept { store_real32(value, 73.0f); }

void write_probe_logical(void* value) noexcept { store_flag32(value, true); }

void write_probe_char(char* text) noexcept { text[0] = 'X'; }

void write_probe_array(void* array) noexcept {
    auto* element = static_cast<unsigned char*>(array);
    // j is the outer loop and i the inner, so the first index runs fastest: (i, j) sits at byte 4
    // × (i − 1 + 2(j − 1)), e.g. (1, 2) at byte 8 holding 12.
    for (std::int32_t j = 1; j <= 2; ++j)
        for (std::int32_t i = 1; i <= 2; ++i) {
            store_int32(element, 10 * i + j);
            // Stepping by bytes rather than by int32 elements keeps an unaligned address usable.
            element += 4;
        }
}

}  // namespace qorvel
