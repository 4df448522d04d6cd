// The public header as a C++ host sees it; header_check.c carries the checks
// and is reused here so both languages see the same ones.
#include "header_check.c"
