// dummy_char.cpp - exported entry point of the char probe.
#include "probes/fixed_value_probes.h"
#include "qorvel_results.h"

extern "C" QORVEL_API void QORVEL_CALL DUMMY_CHAR(char* text) noexcept { qorvel::write_probe_char(text); }
