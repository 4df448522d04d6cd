// dummy_logical.cpp - exported entry point of the logical probe.
#include "probes/fixed_value_probes.h"
#include "qorvel_results.h"

extern "C" QORVEL_API void QORVEL_CALL DUMMY_LOGICAL(qorvel_flag32* value) noexcept { qorvel::write_probe_logical(value); }
