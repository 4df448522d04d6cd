// fixed_value_probes.h - one fixed value of each argument kind.
//
// A host calls these to check, kind by kind, that it passes arguments by
// address and reads back what the library writes. They touch nothing but
// their own argument (no process-wide value, no file), so they may be
// called at any time. The pointer may be unaligned.
#pragma once

namespace qorvel {

// 73 as a 32-bit integer (4 bytes).
void write_probe_integer(void* value) noexcept;

// 73.0 as an IEEE-754 single (4 bytes).
void write_probe_real(void* value) noexcept;

// True as every logical the library writes: all 32 bits set (-1), not 1.
void write_probe_logical(void* value) noexcept;

// The letter X into the first character only; the rest of a longer buffer
// keeps what it held.
void write_probe_char(char* text) noexcept;

// The 2 x 2 integer array with element (i, j) = 10i + j, first index
// fastest: 11, 21, 12, 22 in memory order (16 bytes).
void write_probe_array(void* array) noexcept;

}  // namespace qorvel
