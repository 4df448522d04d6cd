// dummy_string.cpp - exported entry point of the preset header probe.
#include "probes/preset_header_probe.h"
#include "qorvel_results.h"

// Every argument is a pointer, and none is checked here; only file_name and combined are const, so
// the other ten are the places the probe may write.
extern "C" QORVEL_API void QORVEL_CALL DUMMY_STRING(const char* file_name, char* title, int32_t* node_count,
                                                    int32_t* label_length, float* time_step, int32_t* first_step,
                                                    int32_t* last_step, float* save_interval,
                                                    const qorvel_flag32* combined, int32_t* variable_count,
                                                    int32_t* extra_words, int32_t* status) noexcept {
    // The braced list fills its fields by position, so its order must track the parameter list
    // above.
    qorvel::run_preset_header_probe({file_name, title, node_count, label_length, time_step, first_step, last_step,
                                     save_interval, combined, variable_count, extra_words, status});
}
