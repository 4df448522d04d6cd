// dummy_array.cpp - exported entry point of the array probe.
#include "probes/fixed_value_probes.h"
#include "qorvel_results.h"

extern "C" QORVEL_API void QORVEL_CALL DUMMY_ARRAY(int32_t* array) noexcept { qorvel::write_probe_array(array); }
