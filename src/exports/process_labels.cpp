// process_labels.cpp - exported entry point of the node-label query.
#include "names/node_labels.h"
#include "qorvel_results.h"

// node_count and label_length are read-only; labels and status are the writable pointers.
extern "C" QORVEL_API void QORVEL_CALL PROCESS_LABELS(const char* file_name, const int32_t* node_count,
                                                      char* labels, const int32_t* label_length,
                                                      int32_t* status) noexcept {
    // The braced list pairs arguments by position with the fields it fills.
    qorvel::run_node_labels({file_name, node_count, labels, label_length, status});
}
