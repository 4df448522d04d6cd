// node_labels.h - the node labels of a ZZL file.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qorvel {

// Every label travels in a slot of this many characters, so no label length
// above it can be delivered.
inline constexpr std::size_t label_slot_width = 12;

// The label area follows the ZZL file's five header records and is cut
// into label records of 128 bytes, each holding 128 div d labels of d
// characters packed from its first byte.
inline constexpr std::int64_t label_area_offset = 640;
inline constexpr std::int64_t label_record_bytes = 128;

// Byte offset in the ZZL file of label i (from 0) of length d (1 to 128).
constexpr std::int64_t label_offset(std::int64_t index, std::int64_t length) noexcept {
    const std::int64_t per_record = label_record_bytes / length;
    return label_area_offset + label_record_bytes * (index / per_record) + length * (index % per_record);
}

// The five arguments of the label query, as the host passed them. Every
// pointer may be unaligned; values go through the encodings helpers.
struct node_labels_arguments {
    const char* file_name;        // Text(255) in
    const void* node_count;       // Int32 in: labels 1 to e are read
    char* labels;                 // Text(12) slots out
    const void* label_length;     // Int32 in: d characters per label
    void* status;                 // Int32 out
};

// Opens the ZZL file (a failed open logs record number 0 and writes nothing
// else), then refuses a label length outside 1 to 12 with status -999 and no
// log. The label area starts at byte 640 and is cut into label records of
// 128 bytes, each holding 128 div d labels packed from its first byte.
// Label i goes into characters 1 to d of slot i; characters d+1 to 12 and
// the slots after e are never written.
//
// With 128-byte records each label record is one read of record t+5; a
// failure logs that record number. With 4-byte records the same bytes are
// read one word at a time from a reading position w that starts at word 161
// and steps over the words of each label record that no label touches (the
// 8-byte gap when d is 12). A failure logs w as it stands after moving past
// the failing word and the gap; the labels before it keep what was read and
// the failing word's four characters are left as they were.
void run_node_labels(const node_labels_arguments& arguments) noexcept;

}  // namespace qorvel
