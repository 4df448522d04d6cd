// The run-handle header as a C++ host sees it; run_header_check.c carries
// the checks and is reused here so both languages see the same ones.
#include "run_header_check.c"
