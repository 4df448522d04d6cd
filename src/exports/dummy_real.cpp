// dummy_real.cpp - exported entry point of the real probe.
#include "probes/fixed_value_probes.h"
#include "qorvel_results.h"

extern "C" QORVEL_API void QORVEL_CALL DUMMY_REAL(float* value) noexcept { qorvel::write_probe_real(value); }
