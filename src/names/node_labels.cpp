// node_labels.cpp - reading the label area in 128-byte records or in words.
#include "names/node_labels.h"

#include <cstring>

#include "frame/data_file.h"
#include "frame/encodings.h"
#include "frame/failure_report.h"
#include "frame/status.h"

namespace qorvel {

namespace {

constexpr std::int64_t word_bytes = 4;
constexpr std::int64_t words_per_label_record = label_record_bytes / word_bytes;
// The label area follows the five header records: record 6, word 161.
constexpr std::int64_t first_label_record = label_area_offset / label_record_bytes + 1;
constexpr std::int64_t first_label_word = label_area_offset / word_bytes + 1;
static_assert(first_label_record == 6 && first_label_word == 161);

struct label_plan {
    const node_labels_arguments& arguments;
    std::int32_t channel;
    std::int64_t length;       // d, characters per label
    std::int64_t per_record;   // p = 128 div d
    std::int64_t count;        // e, labels wanted
};

// Copies the first `bytes` bytes of label record t (held in `record`) into
// the slots of the labels they belong to, d characters per label.
void deliver(const label_plan& plan, std::int64_t t, const unsigned char* record, std::int64_t bytes) noexcept {
    const std::int64_t first_label = plan.per_record * (t - 1);
    for (std::int64_t at = 0; at < bytes; at += plan.length) {
        const std::int64_t label = first_label + at / plan.length;
        const std::int64_t take = bytes - at < plan.length ? bytes - at : plan.length;
        std::memcpy(plan.arguments.labels + static_cast<std::size_t>(label) * label_slot_width, record + at,
                    static_cast<std::size_t>(take));
    }
}

void fail(const label_plan& plan, status failure, std::int64_t record_number) noexcept {
    store_int32(plan.arguments.status, status_value(failure));
    report_failure(plan.arguments.file_name, plan.channel, failure, record_number);
}

// Labels of block t still wanted: p, or fewer in the last block.
std::int64_t labels_in_block(const label_plan& plan, std::int64_t t) noexcept {
    const std::int64_t remaining = plan.count - plan.per_record * (t - 1);
    return remaining < plan.per_record ? remaining : plan.per_record;
}

bool read_whole_records(const label_plan& plan, std::int64_t blocks) noexcept {
    unsigned char record[label_record_bytes];
    for (std::int64_t t = 1; t <= blocks; ++t) {
        const std::int64_t bytes = labels_in_block(plan, t) * plan.length;
        const std::int64_t record_number = first_label_record + (t - 1);
        status s = read_record(plan.channel, record_number, record, static_cast<std::size_t>(bytes));
        if (s != status::ok) return fail(plan, s, record_number), false;
        deliver(plan, t, record, bytes);
    }
    return true;
}

// The words a full label record's labels occupy; the rest is the gap that
// the reading position steps over (2 words when d is 12, none when it is 8).
std::int64_t gap_words(const label_plan& plan) noexcept {
    const std::int64_t used_bytes = plan.per_record * plan.length;
    return words_per_label_record - (used_bytes + word_bytes - 1) / word_bytes;
}

bool read_words(const label_plan& plan, std::int64_t blocks) noexcept {
    unsigned char record[label_record_bytes];
    const std::int64_t gap = gap_words(plan);
    std::int64_t position = first_label_word;
    for (std::int64_t t = 1; t <= blocks; ++t) {
        const std::int64_t bytes = labels_in_block(plan, t) * plan.length;
        const std::int64_t words = (bytes + word_bytes - 1) / word_bytes;
        for (std::int64_t k = 0; k < words; ++k) {
            const std::int64_t word = position++;
            status s = read_record(plan.channel, word, record + k * word_bytes, word_bytes);
            if (s != status::ok) {
                // The words before the failing one are delivered; its own
                // four characters stay as the caller left them.
                deliver(plan, t, record, k * word_bytes);
                return fail(plan, s, position + gap), false;
            }
        }
        // Only the label bytes: a word can run past the last label wanted.
        deliver(plan, t, record, bytes);
        position += gap;
    }
    return true;
}

}  // namespace

void run_node_labels(const node_labels_arguments& a) noexcept {
    std::int32_t channel = 0;
    status s = open_data_file(a.file_name, &channel);
    if (s != status::ok) {
        store_int32(a.status, status_value(s));
        return report_failure(a.file_name, channel, s, 0);
    }

    // Read only once the file is open: a missing file is reported as such
    // whatever the label length.
    const std::int64_t length = load_int32(a.label_length);
    if (length < 1 || length > static_cast<std::int64_t>(label_slot_width)) {
        store_int32(a.status, status_value(status::bad_label_length));
        return close_channel(channel);
    }
    store_int32(a.status, 0);

    const label_plan plan{a, channel, length, label_record_bytes / length, load_int32(a.node_count)};
    if (plan.count <= 0) return close_channel(channel);
    const std::int64_t blocks = (plan.count + plan.per_record - 1) / plan.per_record;

    const bool read = record_length_of(channel) == whole_record_length ? read_whole_records(plan, blocks)
                                                                        : read_words(plan, blocks);
    if (read) close_channel(channel);
}

}  // namespace qorvel
