// The header query through its exported entry point, as a host calls it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "qorvel_results.h"
#include "expected_log.h"
#include "header_calls.h"
#include "run_files.h"
#include "scratch_directory.h"

namespace {

using namespace qorvel::testing;

header_outputs query(const std::string& name, std::int32_t combined) {
    // Every query goes through the exported PROCESS_ZZL, as a host linking the library would call
    // it.
    return call_header_routine(&PROCESS_ZZL, name, combined);
}

TEST(header_query, classic_file_in_both_views) {
    scratch_directory dir;
    // The same bytes are written under three names. RUN.ZZL and run.zzl take 128-byte records,
    // run.dat takes one-word records, and all three must give equal outputs.
    const bytes file = classic_zzl(sample_header(), {"N1", "N2"});
    write_file("RUN.ZZL", file);
    write_file("run.zzl", file);
    write_file("run.dat", file);
    const header_outputs whole = query("RUN.ZZL", 0);
    EXPECT_EQ(whole.status, 0);
    EXPECT_EQ(whole.node_count, 412);
    EXPECT_EQ(whole.label_length, 12);
    EXPECT_EQ(whole.time_step, 0.5f);
    EXPECT_EQ(whole.first_step, 3);
    EXPECT_EQ(whole.last_step, 7201);
    EXPECT_EQ(whole.save_interval, 1.5f);  // 3 steps of 0.5 s
    EXPECT_EQ(whole.variable_count, 6);
    EXPECT_EQ(std::vector<std::int32_t>(whole.extra_words, whole.extra_words + 5),
              (std::vector<std::int32_t>{1, 2, 3, 4, 5}));
    std::string expected_title = "Estuary model, spring tide";
    expected_title.resize(128, ' ');
    EXPECT_EQ(whole.title_text(), expected_title);
    EXPECT_TRUE(query("run.zzl", 0) == whole);
    EXPECT_TRUE(query("run.dat", 0) == whole) << "the one-word view reads the same words";
    // A successful call leaves no error log.
    EXPECT_FALSE(dir.log_exists());
}

TEST(header_query, classic_title_keeps_its_bytes_and_ends_in_eight_blanks) {
    scratch_directory dir;
    run_header h = sample_header();
    h.title = std::string("A\0B\xff", 4) + std::string(116, 'z');
    write_file("t.zzl", classic_zzl(h));
    const header_outputs out = query("t.zzl", 0);
    ASSERT_EQ(out.status, 0);
    // The first 120 bytes come back unchanged, the NUL and the 0xff included, and 8 blanks fill
    // the rest of the 128-byte title.
    EXPECT_EQ(out.title_text().substr(0, 120), h.title);
    EXPECT_EQ(out.title_text().substr(120), std::string(8, ' '));
}

TEST(header_query, label_length_is_12_or_else_8) {
    scratch_directory dir;
    const struct {
        std::int32_t stored, returned;
    } cases[] = {{12, 12}, {8, 8}, {10, 8}, {0, 8}, {-1, 8}, {13, 8}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        run_header h = sample_header();
        h.label_length = c.stored;
        write_file("l.zzl", classic_zzl(h));
        write_file("l.zzn", classic_zzl(h));
        EXPECT_EQ(query("l.zzl", 0).label_length, c.returned);
        EXPECT_EQ(query("l.zzn", 0).label_length, c.returned);
    }
}

TEST(header_query, combined_file) {
    scratch_directory dir;
    write_file("run.cmb", combined_file(sample_header(), {"Flow", "Stage", "Depth", "Speed"}, 2));
    // Flag 1 has bit 0 set, so the file is read in the combined layout.
    const header_outputs out = query("run.cmb", 1);
    EXPECT_EQ(out.status, 0);
    EXPECT_EQ(out.node_count, 412);
    EXPECT_EQ(out.variable_count, 4);
    EXPECT_EQ(out.first_step, 3);
    EXPECT_EQ(out.time_step, 0.5f);
    EXPECT_EQ(out.save_interval, 1.5f);
    EXPECT_EQ(out.last_step, 7201);
    std::string expected_title = "Estuary model, spring tide";
    // The combined title is 36 blank-padded bytes, and the rest of the 128-byte buffer is NUL.
    expected_title.resize(36, ' ');
    expected_title.resize(128, '\0');
    EXPECT_EQ(out.title_text(), expected_title);
    // label_length and the five extra words are left as a fresh header_outputs holds them; a
    // combined read does not write them.
    const header_outputs untouched;
    EXPECT_EQ(out.label_length, untouched.label_length);
    EXPECT_EQ(std::memcmp(out.extra_words, untouched.extra_words, sizeof out.extra_words), 0);
}

TEST(header_query, combined_title_ends_in_nuls_after_any_earlier_calls) {
    scratch_directory dir;
    run_header h = sample_header();
    h.title = std::string(120, 'c');  // a classic title that fills its buffer
    write_file("full.zzl", classic_zzl(h));
    h.title = std::string(36, 'w');
    write_file("run.cmb", combined_file(h, {"a", "b", "c", "d"}, 0));
    ASSERT_EQ(query("full.zzl", 0).status, 0);
    // A classic read that fills the title and a failed combined read come first. Neither may leave
    // anything behind in the next combined title.
    ASSERT_NE(query("missing.cmb", 1).status, 0);
    const header_outputs out = query("run.cmb", 1);
    ASSERT_EQ(out.status, 0);
    EXPECT_EQ(out.title_text(), std::string(36, 'w') + std::string(92, '\0'));
}

TEST(header_query, combined_file_under_a_name_ending_in_l_reads_128_byte_records) {
    scratch_directory dir;
    // Word w of the header table comes from byte 128 x (w - 1).
    bytes file(128 * 19, 0);
    // Words 1 to 9, four letters each, make the 36-byte title: aaaa, bbbb and so on.
    for (int k = 1; k <= 9; ++k) put_text(file, 128 * (k - 1), std::string(4, static_cast<char>('a' + k - 1)), 4);
    put_int32(file, 128 * 9, 21);   // word 10: node count
    put_int32(file, 128 * 10, 2);   // word 11: variable count
    put_int32(file, 128 * 14, 1);   // word 15: first step
    put_int32(file, 128 * 16, 4);   // word 17: steps per save
    // Word 18 is the time step, 2.5, so save_interval is 4 steps × 2.5 = 10.
    put_real32(file, 128 * 17, 2.5f);
    put_int32(file, 128 * 18, 99);  // word 19: last step
    // The name ends in l, so even a combined file is read in 128-byte records. The flag -1 has bit
    // 0 set.
    write_file("wide.cmbl", file);
    const header_outputs out = query("wide.cmbl", -1);
    ASSERT_EQ(out.status, 0);
    EXPECT_EQ(out.title_text().substr(0, 8), "aaaabbbb");
    EXPECT_EQ(out.node_count, 21);
    EXPECT_EQ(out.variable_count, 2);
    EXPECT_EQ(out.save_interval, 10.0f);
    EXPECT_EQ(out.last_step, 99);
}

TEST(header_query, the_combined_flag_is_bit_zero_of_its_first_byte) {
    scratch_directory dir;
    const bytes classic = classic_zzl(sample_header());
    write_file("both.zzn", classic);
    for (const std::int32_t flag : {0, 2, 256}) {
        SCOPED_TRACE(flag);
        // 2 and 256 are nonzero, but bit 0 is clear, so the file is read as classic and its 6
        // variables come back.
        EXPECT_EQ(query("both.zzn", flag).variable_count, 6);
    }
    // Read as combined, word 11 of the classic header is part of its title.
    for (const std::int32_t flag : {1, -1, 3}) {
        SCOPED_TRACE(flag);
        // Odd flags, -1 included, read the same classic bytes in the combined layout.
        const header_outputs out = query("both.zzn", flag);
        EXPECT_EQ(out.status, 0);
        EXPECT_EQ(std::string(out.title, 10), "Estuary mo");
        EXPECT_EQ(out.label_length, -7);
    }
}

TEST(header_query, a_missing_file_changes_nothing_but_status) {
    scratch_directory dir;
    for (const std::int32_t combined : {0, 1}) {
        SCOPED_TRACE(combined);
        header_outputs out = query("absent.zzl", combined);
        EXPECT_EQ(out.status, QORVEL_STATUS_OPEN_NOT_FOUND);
        header_outputs expected;
        expected.status = out.status;
        // Every output except status equals a fresh header_outputs, in both layouts.
        EXPECT_TRUE(out == expected);
        // The log names the missing file with record number 0.
        EXPECT_EQ(dir.log_lines(), expected_log("absent.zzl", QORVEL_STATUS_OPEN_NOT_FOUND, 0));
    }
}

// A truncated file: which record the log names and which outputs were set.
TEST(header_query, truncated_files_fail_with_their_record_numbers_and_partial_outputs) {
    // Each bit names one output. set lists the outputs a case expects to differ from a fresh
    // header_outputs after the failure.
    enum written : unsigned {
        variable_count = 1, time_step = 2, first_step = 4, run_counts = 8, title = 16, node_count = 32,
        save_interval = 64, last_step = 128,
    };
    const struct {
        const char* why;
        const char* name;
        std::int32_t combined;
        std::size_t bytes;
        std::int64_t record;
        unsigned set;
    } cases[] = {
        {"128-byte view, three records", "t.zzl", 0, 384, 4, variable_count | time_step | first_step},
        {"128-byte view, record 4 short", "t.zzl", 0, 420, 4, variable_count | time_step | first_step},
        {"128-byte view, record 3 short", "t.zzl", 0, 300, 3, variable_count},
        {"128-byte view, title record short", "t.zzl", 0, 100, 3, variable_count},
        {"word view, ends in word 65", "t.zzn", 0, 260, 66, variable_count | time_step},
        {"word view, ends before word 65", "t.zzn", 0, 100, 66, variable_count},
        {"word view, ends before word 97", "t.zzn", 0, 384, 105, variable_count | time_step | first_step},
        {"word view, 420 bytes are enough", "t.zzn", 0, 420, 0, ~0u & ~(node_count | last_step | save_interval)},
        {"combined, 18 words", "t.cmb", 1, 72, 19, title | node_count | variable_count | first_step | time_step |
                                                    save_interval},
        {"combined, 17 words", "t.cmb", 1, 68, 18, title | node_count | variable_count | first_step},
        {"combined, 9 words", "t.cmb", 1, 36, 10, title},
        {"combined, 5 words", "t.cmb", 1, 20, 6, 0},
    };
    // In the 128-byte view, 384 and 420 bytes both fail at record 4, which would need 512 bytes.
    // The word view gets by with 420 bytes. A combined file of n words fails at word n + 1; for
    // example, 72 bytes are 18 words and fail at 19.
    scratch_directory dir;
    const bytes classic = classic_zzl(sample_header());
    const bytes combined = combined_file(sample_header(), {"a", "b", "c", "d"}, 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // Removing the previous log lets log_lines show only this case's report.
        dir.remove_log();
        const bytes& whole = c.combined ? combined : classic;
        // Each case writes the first c.bytes of the full file under its own name.
        write_file(c.name, bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(c.bytes)));
        const header_outputs out = query(c.name, c.combined);
        const header_outputs canary;
        // A record of 0 marks a case that must succeed, with status 0 and no log.
        if (c.record == 0) {
            EXPECT_EQ(out.status, 0);
            EXPECT_FALSE(dir.log_exists());
            continue;
        }
        EXPECT_EQ(out.status, QORVEL_STATUS_READ_PAST_END);
        EXPECT_EQ(dir.log_lines(), expected_log(c.name, QORVEL_STATUS_READ_PAST_END, c.record));
        EXPECT_EQ(out.variable_count != canary.variable_count, (c.set & variable_count) != 0);
        EXPECT_EQ(out.time_step != canary.time_step, (c.set & time_step) != 0);
        EXPECT_EQ(out.first_step != canary.first_step, (c.set & first_step) != 0);
        EXPECT_EQ(out.title[0] != canary.title[0], (c.set & title) != 0);
        EXPECT_EQ(out.save_interval != canary.save_interval, (c.set & save_interval) != 0);
        EXPECT_EQ(out.last_step != canary.last_step, (c.set & last_step) != 0);
        if (!c.combined) {
            EXPECT_EQ(out.label_length, canary.label_length);  // the failure comes before any run count is stored
            EXPECT_EQ(out.title[0], canary.title[0]);
        }
    }
}

TEST(header_query, a_failure_in_words_97_to_105_keeps_the_words_read_before_it) {
    scratch_directory dir;
    const bytes file = classic_zzl(sample_header());
    write_file("cut.zzn", bytes(file.begin(), file.begin() + 404));  // words 1-101
    const header_outputs out = query("cut.zzn", 0);
    EXPECT_EQ(out.status, QORVEL_STATUS_READ_PAST_END);
    // 404 bytes are words 1 to 101. The call fails at 105, but last_step, node_count and
    // extra_words[0], read from earlier words, keep their values.
    EXPECT_EQ(out.last_step, 7201);
    EXPECT_EQ(out.node_count, 412);
    EXPECT_EQ(out.label_length, 12);  // as read; never forced, the call stopped first
    EXPECT_EQ(out.extra_words[0], 1);
    EXPECT_EQ(out.extra_words[1], -7);
    EXPECT_EQ(out.save_interval, -7.0f);
    // The log names record 105, although the file ends after word 101.
    EXPECT_EQ(dir.log_lines(), expected_log("cut.zzn", QORVEL_STATUS_READ_PAST_END, 105));
}

TEST(header_query, repeated_calls_give_the_same_outputs_whatever_came_between) {
    scratch_directory dir;
    write_file("run.zzl", classic_zzl(sample_header()));
    const header_outputs first = query("run.zzl", 0);
    ASSERT_EQ(first.status, 0);
    // 200 bytes of 'x' are too short, so this call fails and writes a log between the two good
    // calls.
    write_file("short.zzl", bytes(200, 'x'));
    ASSERT_NE(query("short.zzl", 0).status, 0);
    // Outputs must match exactly, so nothing from the failed call carries into the next one.
    EXPECT_TRUE(query("run.zzl", 0) == first);
}

TEST(header_query, names_end_at_a_nul_and_choose_the_view_by_their_last_character) {
    scratch_directory dir;
    // 420 bytes: enough for the word view, one word short of record 4 in the
    // 128-byte view, so the outcome shows which view was chosen.
    const bytes file = classic_zzl(sample_header());
    write_file("run.zzl", bytes(file.begin(), file.begin() + 420));
    const struct {
        const char* why;
        std::string name;
        std::int32_t status;
    } cases[] = {
        {"plain name ending in l", "run.zzl", QORVEL_STATUS_READ_PAST_END},
        {"NUL then junk: still ends in l", std::string("run.zzl\0junk.zzn", 16), QORVEL_STATUS_READ_PAST_END},
        {"NUL as last non-blank: word view of run.zzl", std::string("run.zzl\0", 8), 0},
    };
    // "run.zzl\0junk.zzn" ends at its NUL and still ends in l, so it takes the 128-byte view and
    // fails. "run.zzl\0" ends in the NUL itself, so it takes the word view, which 420 bytes
    // satisfy.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(query(c.name, 0).status, c.status);
    }
}

// Hosts that pass the hidden lengths of their text arguments get the same.
using process_zzl_with_lengths = void(QORVEL_CALL*)(const char*, char*, std::int32_t*, std::int32_t*, float*,
                                                    std::int32_t*, std::int32_t*, float*, const std::int32_t*,
                                                    std::int32_t*, std::int32_t*, std::int32_t*, std::size_t,
                                                    std::size_t);

TEST(header_query, trailing_text_lengths_are_ignored) {
    scratch_directory dir;
    write_file("run.zzl", classic_zzl(sample_header()));
    const header_outputs plain = query("run.zzl", 0);
    header_outputs out;
    const std::string argument = name_argument("run.zzl");
    const std::int32_t combined = 0;
    // The exported function is called through a type with two extra size_t arguments, passing 255
    // and 128 as the name and title lengths.
    auto entry = reinterpret_cast<process_zzl_with_lengths>(reinterpret_cast<void (*)()>(&PROCESS_ZZL));
    entry(argument.data(), out.title, &out.node_count, &out.label_length, &out.time_step, &out.first_step,
          &out.last_step, &out.save_interval, &combined, &out.variable_count, out.extra_words, &out.status, 255,
          128);
    // Every output, status included, must equal the call without lengths.
    EXPECT_TRUE(out == plain);
}

}  // namespace
