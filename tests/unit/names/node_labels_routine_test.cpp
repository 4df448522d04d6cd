// node_labels_routine_test.cpp - PROCESS_LABELS called as a host calls it.
#include <qorvel_results.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/expected_log.h"
#include "support/run_files.h"
#include "support/scratch_directory.h"

namespace {

using namespace qorvel::testing;

// A name ending in 'l' reads 128-byte records; any other letter, words.
constexpr const char* whole_name = "run.zzl";
constexpr const char* word_name = "run.zzw";

// Label i (from 1) of length d: a letter, then the low digits of i, so a
// label read from the wrong bytes shows.
std::string label(int i, int d) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%012d", i);
    std::string text(1, static_cast<char>('A' + i % 26));
    text.append(digits + (13 - d));
    return text;
}

std::vector<std::string> labels(int count, int d) {
    std::vector<std::string> all;
    for (int i = 1; i <= count; ++i) all.push_back(label(i, d));
    return all;
}

// A ZZL file with `count` labels of length d. The bytes of each label
// record that hold no label are '~', so a read of a gap shows.
bytes zzl_with_labels(int count, int d) {
    run_header header;
    header.label_length = d;
    header.node_count = count;
    bytes file = classic_zzl(header, labels(count, d));
    const std::size_t used = static_cast<std::size_t>(128 / d * d);
    for (std::size_t record = 640; record < file.size(); record += 128)
        for (std::size_t b = used; b < 128; ++b) file[record + b] = '~';
    return file;
}

struct labels_call {
    std::string slots;
    std::int32_t status = 12345;
};

labels_call call_labels(const std::string& file, std::int32_t count, std::int32_t d, std::size_t slots) {
    labels_call out;
    out.slots = std::string(12 * slots, '#');
    const std::string name = name_argument(file);
    PROCESS_LABELS(name.c_str(), &count, out.slots.data(), &d, &out.status);
    return out;
}

// What a host should hold after labels 1 to `complete` arrived whole, in
// `slots` slots that started as '#'.
std::string expected_slots(int complete, int d, std::size_t slots) {
    std::string all(12 * slots, '#');
    for (int i = 1; i <= complete; ++i) all.replace(12 * static_cast<std::size_t>(i - 1), static_cast<std::size_t>(d), label(i, d));
    return all;
}

TEST(process_labels, lengths_8_and_12_in_both_readings) {
    for (int d : {8, 12}) {
        const int p = 128 / d;
        for (const char* file : {whole_name, word_name}) {
            for (int e : {1, p, p + 1, 2 * p + 3}) {
                SCOPED_TRACE(testing::Message() << "d " << d << " file " << file << " e " << e);
                scratch_directory dir;
                // More labels stored than asked for: only labels 1 to e arrive.
                write_file(file, zzl_with_labels(3 * p, d));
                const labels_call got = call_labels(file, e, d, static_cast<std::size_t>(e) + 2);
                EXPECT_EQ(got.status, 0);
                EXPECT_EQ(got.slots, expected_slots(e, d, static_cast<std::size_t>(e) + 2));
                EXPECT_FALSE(dir.log_exists());
            }
        }
    }
}

TEST(process_labels, last_label_record_need_not_be_complete_in_word_reading) {
    // 11 labels of 12: the file ends right after label 11 (word 195).
    scratch_directory dir;
    bytes file = zzl_with_labels(11, 12);
    file.resize(640 + 128 + 12);
    write_file(word_name, file);
    write_file(whole_name, file);
    const labels_call words = call_labels(word_name, 11, 12, 11);
    EXPECT_EQ(words.status, 0);
    EXPECT_EQ(words.slots, expected_slots(11, 12, 11));
    EXPECT_FALSE(dir.log_exists());
    // Whole-record reading needs record 7 whole.
    const labels_call records = call_labels(whole_name, 11, 12, 11);
    EXPECT_NE(records.status, 0);
    EXPECT_EQ(records.slots, expected_slots(10, 12, 11));
    EXPECT_EQ(dir.log_lines().at(2), record_line(7));
}

TEST(process_labels, other_lengths_give_the_same_labels_in_both_readings) {
    // 128 div d labels per record both ways, e.g. 12 of length 10, so 24
    // labels take two records; the gap (8 bytes for 10) is never read.
    for (int d : {1, 3, 5, 10, 11}) {
        const int p = 128 / d;
        const int e = 2 * p + 1;
        SCOPED_TRACE(testing::Message() << "d " << d);
        scratch_directory dir;
        const bytes file = zzl_with_labels(e, d);
        write_file(whole_name, file);
        write_file(word_name, file);
        const labels_call records = call_labels(whole_name, e, d, static_cast<std::size_t>(e) + 1);
        const labels_call words = call_labels(word_name, e, d, static_cast<std::size_t>(e) + 1);
        EXPECT_EQ(records.status, 0);
        EXPECT_EQ(words.status, 0);
        EXPECT_EQ(records.slots, expected_slots(e, d, static_cast<std::size_t>(e) + 1));
        EXPECT_EQ(words.slots, records.slots);
    }
}

TEST(process_labels, no_labels_wanted_opens_and_closes_only) {
    scratch_directory dir;
    write_file(whole_name, zzl_with_labels(16, 8));
    write_file(word_name, zzl_with_labels(16, 8));
    for (const char* file : {whole_name, word_name})
        for (std::int32_t e : {0, -1, -2147483647 - 1}) {
            const labels_call got = call_labels(file, e, 8, 2);
            EXPECT_EQ(got.status, 0);
            EXPECT_EQ(got.slots, std::string(24, '#'));
        }
    EXPECT_FALSE(dir.log_exists());
}

TEST(process_labels, label_length_outside_1_to_12_gives_minus_999_after_the_open) {
    scratch_directory dir;
    write_file(whole_name, zzl_with_labels(16, 8));
    write_file(word_name, zzl_with_labels(16, 8));
    for (const char* file : {whole_name, word_name})
        for (std::int32_t d : {0, -1, -2147483647 - 1, 13, 128, 2147483647})
            for (std::int32_t e : {-1, 0, 16}) {
                SCOPED_TRACE(testing::Message() << file << " d " << d << " e " << e);
                const labels_call got = call_labels(file, e, d, 16);
                EXPECT_EQ(got.status, QORVEL_STATUS_BAD_LABEL_LENGTH);
                EXPECT_EQ(got.slots, std::string(12 * 16, '#'));
            }
    EXPECT_FALSE(dir.log_exists());

    // The open comes first: a missing file is an open failure, not -999.
    for (std::int32_t d : {0, 13}) {
        const labels_call got = call_labels("missing.zzl", 16, d, 1);
        EXPECT_NE(got.status, 0);
        EXPECT_NE(got.status, QORVEL_STATUS_BAD_LABEL_LENGTH);
        EXPECT_EQ(got.slots, std::string(12, '#'));
        ASSERT_EQ(dir.log_lines().size(), 3u);
        EXPECT_EQ(dir.log_lines()[0], "i/o error reading missing.zzl");
        EXPECT_EQ(dir.log_lines()[2], record_line(0));
        dir.remove_log();
    }
}

struct failure_case {
    const char* what;
    const char* file;
    int d;
    int e;
    std::size_t keep_bytes;
    long long logged;
    std::string expected;  // the slots afterwards, from '#'
};

std::string partly(int complete, int d, std::size_t slots, int label_number, std::size_t chars) {
    std::string all = expected_slots(complete, d, slots);
    all.replace(12 * static_cast<std::size_t>(label_number - 1), chars, label(label_number, d).substr(0, chars));
    return all;
}

TEST(process_labels, failed_reads_log_the_record_or_the_moved_on_reading_position) {
    const failure_case cases[] = {
        // Whole-record reading logs the label record; its labels stay as they were.
        {"records, d 8, second label record missing", whole_name, 8, 17, 768, 7, expected_slots(16, 8, 17)},
        {"records, d 12, second label record cut short", whole_name, 12, 11, 768 + 100, 7,
         expected_slots(10, 12, 11)},
        {"records, d 12, no label record", whole_name, 12, 3, 640, 6, expected_slots(0, 12, 3)},
        // Word reading logs the position after the failing word (and the gap).
        {"words, d 8, word 165 missing", word_name, 8, 17, 4 * 164, 166, expected_slots(2, 8, 17)},
        {"words, d 8, word 166 missing, inside label 3", word_name, 8, 17, 4 * 165, 167, partly(2, 8, 17, 3, 4)},
        {"words, d 8, word 165 cut short", word_name, 8, 17, 4 * 164 + 3, 166, expected_slots(2, 8, 17)},
        {"words, d 12, word 165 missing, inside label 2", word_name, 12, 11, 4 * 164, 168, partly(1, 12, 11, 2, 4)},
        {"words, d 12, word 193 missing after the gap", word_name, 12, 11, 4 * 192, 196, expected_slots(10, 12, 11)},
        {"words, d 10, word 165 missing", word_name, 10, 13, 4 * 164, 168, partly(1, 10, 13, 2, 6)},
    };
    for (const failure_case& c : cases) {
        SCOPED_TRACE(c.what);
        scratch_directory dir;
        bytes file = zzl_with_labels(3 * (128 / c.d), c.d);
        file.resize(c.keep_bytes);
        write_file(c.file, file);
        const labels_call got = call_labels(c.file, c.e, c.d, static_cast<std::size_t>(c.e));
        EXPECT_NE(got.status, 0);
        EXPECT_NE(got.status, QORVEL_STATUS_BAD_LABEL_LENGTH);
        EXPECT_EQ(got.slots, c.expected);
        const std::vector<std::string> log = dir.log_lines();
        ASSERT_EQ(log.size(), 3u);
        EXPECT_EQ(log[0], std::string("i/o error reading ") + c.file);
        EXPECT_EQ(log[2], record_line(c.logged));
    }
}

TEST(process_labels, trailing_length_arguments_change_nothing) {
    using with_lengths = void(QORVEL_CALL*)(const char*, const std::int32_t*, char*, const std::int32_t*,
                                            std::int32_t*, std::size_t, std::size_t);
    const auto routine = reinterpret_cast<with_lengths>(reinterpret_cast<void (*)()>(&PROCESS_LABELS));
    scratch_directory dir;
    write_file(word_name, zzl_with_labels(11, 12));
    const std::string name = name_argument(word_name);
    const std::int32_t e = 11, d = 12;
    std::string slots(12 * 12, '#');
    std::int32_t status = 99;
    routine(name.c_str(), &e, slots.data(), &d, &status, 255, slots.size());
    EXPECT_EQ(status, 0);
    EXPECT_EQ(slots, expected_slots(11, 12, 12));
}

}  // namespace
