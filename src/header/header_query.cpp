// header_query.cpp - reading the run header in both layouts and both views.
//
// Word numbers below are 1-based 4-byte words of the file.
#include "header/header_query.h"

#include <cstdint>
#include <cstring>

#include "frame/data_file.h"
#include "frame/encodings.h"
#include "frame/failure_report.h"
#include "frame/status.h"
#include "header/header_layout.h"

namespace qorvel {

namespace {

namespace layout = header_layout;

constexpr std::size_t classic_title_width = 4 * layout::classic_title_words;

// The header query's working values, process-wide and zero at load. The
// combined title buffer is only ever written in its first 36 characters, so
// the rest stays zero: that is why a combined-layout title ends in NULs.
struct header_working_values {
    std::int32_t data_channel;
    std::int32_t steps_per_save;
    char classic_title[classic_title_width];
    char combined_title[title_width];
    char word_scratch[4];
};
constinit header_working_values working = {};

// Records the failure and reports it; the caller returns at once.
void fail(const header_arguments& a, status failure, std::int64_t record_number) noexcept {
    store_int32(a.status, status_value(failure));
    report_failure(a.file_name, working.data_channel, failure, record_number);
}

// One word read into a 4-byte item.
status read_word(std::int64_t record, void* item) noexcept {
    return read_record(working.data_channel, record, item, 4);
}

void read_combined(const header_arguments& a) noexcept {
    // Words 1-9, four characters each.
    for (std::int64_t k = 1; k <= layout::combined_title_words; ++k) {
        status s = read_word(k, working.word_scratch);
        if (s != status::ok) return fail(a, s, k);
        std::memcpy(working.combined_title + 4 * (k - 1), working.word_scratch, 4);
    }
    std::memcpy(a.title, working.combined_title, title_width);

    unsigned char word[4];
    struct {
        std::int64_t record;
        void* output;
    } const leading[] = {{layout::combined_node_count_word, a.node_count},
                         {layout::combined_variable_count_word, a.variable_count},
                         {layout::combined_first_step_word, a.first_step}};
    for (const auto& item : leading) {
        status s = read_word(item.record, word);
        if (s != status::ok) return fail(a, s, item.record);
        std::memcpy(item.output, word, 4);
    }
    status s = read_word(layout::combined_steps_per_save_word, word);
    if (s != status::ok) return fail(a, s, layout::combined_steps_per_save_word);
    working.steps_per_save = load_int32(word);
    s = read_word(layout::combined_time_step_word, word);
    if (s != status::ok) return fail(a, s, layout::combined_time_step_word);
    const float time_step = load_real32(word);
    store_real32(a.time_step, time_step);
    store_real32(a.save_interval, layout::save_interval_of(working.steps_per_save, time_step));
    s = read_word(layout::combined_last_step_word, word);
    if (s != status::ok) return fail(a, s, layout::combined_last_step_word);
    std::memcpy(a.last_step, word, 4);

    close_channel(working.data_channel);
}

// Where words 97-105 go, in the order they are stored and read.
struct run_counts {
    void* targets[9];
};

run_counts run_count_targets(const header_arguments& a) noexcept {
    auto* extra = static_cast<unsigned char*>(a.extra_words);
    return {{a.last_step, &working.steps_per_save, a.node_count, a.label_length, extra, extra + 4, extra + 8,
             extra + 12, extra + 16}};
}

// What the rest of the header query needs of the words it has read.
struct classic_words {
    unsigned char time_step[4];
    unsigned char counts[36];  // words 97-105
};

// The 128-byte view: three reads, of records 3, 4 and 1.
bool read_classic_records(const header_arguments& a, classic_words& words) noexcept {
    unsigned char record[128];
    status s = read_record(working.data_channel, 3, record, 8);
    if (s != status::ok) return fail(a, s, 3), false;
    std::memcpy(words.time_step, record, 4);
    std::memcpy(a.time_step, record, 4);
    std::memcpy(a.first_step, record + 4, 4);

    s = read_record(working.data_channel, 4, words.counts, sizeof words.counts);
    if (s != status::ok) return fail(a, s, 4), false;
    const run_counts counts = run_count_targets(a);
    for (int i = 0; i < 9; ++i) std::memcpy(counts.targets[i], words.counts + 4 * i, 4);

    // The title comes with words 31 and 32, which nobody returns.
    s = read_record(working.data_channel, 1, record, 128);
    if (s != status::ok) return fail(a, s, 1), false;
    std::memcpy(working.classic_title, record, classic_title_width);
    return true;
}

// The one-word view: the same words, one read each, in three groups. A
// failure anywhere in a group is logged with the group's closing number
// (66, 105, 31), which is where the record counter stands after the group.
bool read_classic_words(const header_arguments& a, classic_words& words) noexcept {
    status s = read_word(layout::classic_time_step_word, words.time_step);
    if (s != status::ok) return fail(a, s, 66), false;
    std::memcpy(a.time_step, words.time_step, 4);
    unsigned char word[4];
    s = read_word(layout::classic_first_step_word, word);
    if (s != status::ok) return fail(a, s, 66), false;
    std::memcpy(a.first_step, word, 4);

    const run_counts counts = run_count_targets(a);
    for (int i = 0; i < 9; ++i) {
        s = read_word(layout::classic_last_step_word + i, words.counts + 4 * i);
        if (s != status::ok) return fail(a, s, 105), false;
        std::memcpy(counts.targets[i], words.counts + 4 * i, 4);
    }

    for (std::int64_t i = 1; i <= 30; ++i) {
        s = read_word(i, working.word_scratch);
        if (s != status::ok) return fail(a, s, 31), false;
        std::memcpy(working.classic_title + 4 * (i - 1), working.word_scratch, 4);
    }
    return true;
}

void read_classic(const header_arguments& a) noexcept {
    store_int32(a.variable_count, layout::classic_variable_count);
    classic_words words;
    const bool whole_records = record_length_of(working.data_channel) == whole_record_length;
    const bool read = whole_records ? read_classic_records(a, words) : read_classic_words(a, words);
    if (!read) return;

    // Only a label length other than 12 is replaced, after the stored word
    // has been delivered.
    const std::int32_t stored_length = load_int32(words.counts + 12);
    if (layout::label_length_of(stored_length) != stored_length)
        store_int32(a.label_length, layout::label_length_of(stored_length));
    store_real32(a.save_interval, layout::save_interval_of(working.steps_per_save, load_real32(words.time_step)));
    std::memset(a.title, ' ', title_width);
    std::memcpy(a.title, working.classic_title, classic_title_width);

    close_channel(working.data_channel);
}

}  // namespace

void run_header_query(const header_arguments& a) noexcept {
    store_int32(a.status, 0);
    status s = open_data_file(a.file_name, &working.data_channel);
    if (s != status::ok) return fail(a, s, 0);
    if (load_flag32(a.combined))
        read_combined(a);
    else
        read_classic(a);
}

}  // namespace qorvel
