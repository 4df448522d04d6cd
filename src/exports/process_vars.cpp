// process_vars.cpp - exported entry point of the variable-name query.
#include "names/variable_names.h"
#include "qorvel_results.h"

// Only names and status are non-const; file_name, variable_count and combined are inputs.
extern "C" QORVEL_API void QORVEL_CALL PROCESS_VARS(const char* file_name, const int32_t* variable_count,
                                                    char* names, const qorvel_flag32* combined,
                                                    int32_t* status) noexcept {
    // Forwarded by position, with no checks here.
    qorvel::run_variable_names({file_name, variable_count, names, combined, status});
}
