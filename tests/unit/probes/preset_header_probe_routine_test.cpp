// preset_header_probe_routine_test.cpp - DUMMY_STRING against PROCESS_ZZL,
// through the exported entry points.
#include <qorvel_results.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "support/expected_log.h"
#include "support/header_calls.h"
#include "support/run_files.h"
#include "support/scratch_directory.h"

namespace {

using namespace qorvel::testing;

// Both wrappers hand the same file name and combined flag to call_header_routine, so a test can
// set the probe's outputs against PROCESS_ZZL's for identical input.
header_outputs dummy_string(const std::string& file, qorvel_flag32 combined) {
    return call_header_routine(&DUMMY_STRING, file, combined);
}
header_outputs process_zzl(const std::string& file, qorvel_flag32 combined) {
    return call_header_routine(&PROCESS_ZZL, file, combined);
}

// Thirteen letters padded with 115 spaces, 128 characters in all: the title the probe is expected
// to leave in place when no title is read.
const std::string preset_title = "KLMNOPQRSTUVW" + std::string(115, ' ');

// For both flag values a missing file must leave every preset output as it was and give a
// three-line log whose third line names record 0; PROCESS_ZZL on the same name must then give the
// same status and exactly the same log lines.
TEST(dummy_string, missing_file_keeps_every_preset_and_logs_like_process_zzl) {
    scratch_directory dir;
    for (qorvel_flag32 combined : {0, 1}) {
        const header_outputs got = dummy_string("missing.zzl", combined);
        const std::vector<std::string> log = dir.log_lines();
        EXPECT_NE(got.status, 0);
        EXPECT_EQ(got.title_text(), preset_title);
        EXPECT_EQ(got.node_count, 40);
        EXPECT_EQ(got.time_step, 5.0f);
        EXPECT_EQ(got.first_step, 1);
        EXPECT_EQ(got.last_step, 121);
        EXPECT_EQ(got.save_interval, 300.0f);
        EXPECT_EQ(got.variable_count, 10);
        EXPECT_EQ(got.label_length, -7);
        for (std::int32_t w : got.extra_words) EXPECT_EQ(w, -7);
        ASSERT_EQ(log.size(), 3u);
        EXPECT_EQ(log[2], record_line(0));

        // Deleting the log first makes the later comparison see only what the PROCESS_ZZL call
        // wrote.
        dir.remove_log();
        const header_outputs plain = process_zzl("missing.zzl", combined);
        EXPECT_EQ(plain.status, got.status);
        EXPECT_EQ(dir.log_lines(), log);
    }
}

TEST(dummy_string, truncated_classic_file_keeps_title_and_save_interval_presets) {
    // Three 128-byte records: record 4 (word 97) is missing.
    bytes file = classic_zzl(sample_header());
    // 384 bytes are exactly three 128-byte records.
    file.resize(384);
    struct view {
        const char* file;
        long long logged;
    };
    // The same truncated bytes are written under two names, and the expected logged record depends
    // only on the name: 4 for the .zzl name, 105 for the .zzw name.
    for (const view v : {view{"run.zzl", 4}, view{"run.zzw", 105}}) {
        SCOPED_TRACE(v.file);
        scratch_directory dir;
        write_file(v.file, file);
        const header_outputs got = dummy_string(v.file, 0);
        EXPECT_NE(got.status, 0);
        // Variable count, time step and first step are expected from the file's first records,
        // while the title and save interval keep their presets.
        EXPECT_EQ(got.variable_count, 6);
        EXPECT_EQ(got.time_step, 0.5f);
        EXPECT_EQ(got.first_step, 3);
        EXPECT_EQ(got.last_step, 121);
        EXPECT_EQ(got.node_count, 40);
        EXPECT_EQ(got.save_interval, 300.0f);
        EXPECT_EQ(got.title_text(), preset_title);
        EXPECT_EQ(dir.log_lines().at(2), record_line(v.logged));
    }
}

TEST(dummy_string, truncated_combined_file_fills_all_but_last_step) {
    scratch_directory dir;
    bytes file = combined_file(sample_header(), {}, 0);
    // Cutting to 72 bytes keeps words 1 to 18, so the log must name word 19, the first one
    // missing.
    file.resize(18 * 4);
    write_file("run.cmb", file);
    const header_outputs got = dummy_string("run.cmb", 1);
    const std::vector<std::string> log = dir.log_lines();
    EXPECT_NE(got.status, 0);
    EXPECT_EQ(got.last_step, 121);
    EXPECT_EQ(log.at(2), record_line(19));

    // Everything else is what PROCESS_ZZL gives for the same file.
    header_outputs plain = process_zzl("run.cmb", 1);
    // The plain routine must log exactly what the probe logged for the same cut file.
    EXPECT_EQ(dir.log_lines(), log);
    // last_step is the one field allowed to differ; overriding it lets the whole structs be
    // compared at once.
    plain.last_step = 121;
    EXPECT_EQ(got, plain);
    EXPECT_EQ(got.node_count, 412);
    EXPECT_EQ(got.save_interval, 1.5f);
}

TEST(dummy_string, readable_files_give_exactly_what_process_zzl_gives) {
    scratch_directory dir;
    const bytes classic = classic_zzl(sample_header(), {"N1", "N2"});
    write_file("RUN.ZZL", classic);
    write_file("run.dat", classic);
    write_file("run.cmb", combined_file(sample_header(), {"Flow", "Stage", "Depth", "Speed"}, 2));
    struct source {
        const char* file;
        qorvel_flag32 combined;
    };
    // A flag of -1 as well as 1 selects the combined reading; the second PROCESS_ZZL call must
    // match the first.
    for (const source s : {source{"RUN.ZZL", 0}, source{"run.dat", 0}, source{"run.cmb", 1}, source{"run.cmb", -1}}) {
        SCOPED_TRACE(s.file);
        const header_outputs plain = process_zzl(s.file, s.combined);
        const header_outputs probed = dummy_string(s.file, s.combined);
        EXPECT_EQ(probed.status, 0);
        EXPECT_EQ(probed, plain);
        // And it leaves nothing behind that a later header query would see.
        EXPECT_EQ(process_zzl(s.file, s.combined), plain);
    }
    // Successful reads, by either routine, must create no error log.
    EXPECT_FALSE(dir.log_exists());
}

// The five fixed-value probes run between two identical header queries, and the second query must
// return exactly what the first did.
TEST(dummy_string, probes_between_header_queries_change_nothing) {
    scratch_directory dir;
    write_file("run.cmb", combined_file(sample_header(), {}, 0));
    const header_outputs before = process_zzl("run.cmb", 1);
    std::int32_t i = 0, a[4] = {};
    float r = 0;
    qorvel_flag32 l = 0;
    char c[4] = "abc";
    DUMMY_INTEGER(&i);
    DUMMY_REAL(&r);
    DUMMY_LOGICAL(&l);
    DUMMY_CHAR(c);
    DUMMY_ARRAY(a);
    EXPECT_EQ(process_zzl("run.cmb", 1), before);
}

}  // namespace
