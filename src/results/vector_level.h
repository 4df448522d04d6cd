// vector_level.h - which vector instructions this processor offers.
//
// The library is built for baseline x86-64 (SSE2); wider code paths are
// compiled for their own target and taken only when the processor and the
// operating system both support them.
#pragma once

namespace qorvel {

// scalar: plain loops, never chosen by the processor check, only by a cap.
enum class vector_level : int { scalar = 1, baseline = 2, avx2 = 3 };

// Asked of the processor on first use and remembered for the process; no
// work happens at load time.
vector_level vector_level_now() noexcept;

// Caps the level used from now on, so tests can run each path in turn;
// vector_level::avx2 lifts the cap again.
void cap_vector_level(vector_level cap) noexcept;

}  // namespace qorvel
