// dummy_integer.cpp - exported entry point of the integer probe.
#include "probes/fixed_value_probes.h"
#include "qorvel_results.h"

extern "C" QORVEL_API void QORVEL_CALL DUMMY_INTEGER(int32_t* value) noexcept { qorvel::write_probe_integer(value); }
