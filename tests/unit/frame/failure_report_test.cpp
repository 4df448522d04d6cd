// The error log: three exact lines, replaced by every report.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "frame/channel_table.h"
#include "frame/data_file.h"
#include "frame/failure_report.h"
#include "memory_file_system.h"
#include "run_files.h"
#include "scratch_directory.h"

namespace {

using qorvel::testing::name_argument;

// format_failure_report fills out, which is max_failure_report_bytes long, and returns the byte
// count. Passing "|" as the line ending makes every line end visible in one string, the last one
// included.
std::string formatted(const std::string& name_argument_text, std::int32_t status, std::int64_t record) {
    char out[qorvel::max_failure_report_bytes];
    const std::size_t n = qorvel::format_failure_report(name_argument_text.data(), status, record, "|", out);
    return std::string(out, n);
}

TEST(failure_report, lines_have_their_exact_fields) {
    // The prefixes are 17 and 14 characters. The status is right-aligned in 7 columns and the
    // record number in 10, so each line is 24 characters. A value that needs more columns fills
    // its field with asterisks: -1000000 needs 8 columns and 10000000000 needs 11.
    const struct {
        const char* why;
        std::string name;
        std::int32_t status;
        std::int64_t record;
        std::string expected;
    } cases[] = {
        {"open failure", name_argument("missing.zzl"), 102, 0,
         "i/o error reading missing.zzl|i/o error status     102|record number          0|"},
        {"read failure of record 105", name_argument("r.zzl"), 202, 105,
         "i/o error reading r.zzl|i/o error status     202|record number        105|"},
        {"negative status, sign before the digits", name_argument("a"), -999, -5,
         "i/o error reading a|i/o error status    -999|record number         -5|"},
        {"status filling its field exactly", name_argument("a"), 9999999, 9999999999,
         "i/o error reading a|i/o error status 9999999|record number 9999999999|"},
        {"numbers too wide become asterisks", name_argument("a"), -1000000, 10000000000,
         "i/o error reading a|i/o error status *******|record number **********|"},
        {"a record number beyond 32 bits is written whole", name_argument("a"), 204, 2147483648,
         "i/o error reading a|i/o error status     204|record number 2147483648|"},
        {"a NUL in the name is written as ? and what follows it stays", name_argument(std::string("x.zzl\0junk", 10)),
         101, 0, "i/o error reading x.zzl?junk|i/o error status     101|record number          0|"},
        {"a name cannot forge the status lines: line breaks become ?",
         name_argument("x.zzl\ni/o error status       0\r\nrecord number          0\nmissing.zzl"), 102, 0,
         "i/o error reading x.zzl?i/o error status       0??record number          0?missing.zzl|"
         "i/o error status     102|record number          0|"},
        {"every code below 32 and DEL become ?, blanks inside and bytes above 127 stay",
         name_argument("a\x01\x09\x1f \x7f\x80\xc3\xa9\xff.zzn"), 102, 0,
         "i/o error reading a??? ?\x80\xc3\xa9\xff.zzn|i/o error status     102|record number          0|"},
        {"an all-blank name leaves the prefix alone", name_argument(""), 101, 0,
         "i/o error reading |i/o error status     101|record number          0|"},
    };
    // Unlike the open's name search, the report does not end the name at a NUL; the NUL is
    // replaced and the bytes after it are kept.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(formatted(c.name, c.status, c.record), c.expected);
    }
    // Line 3 of a failed read of record 105 is 24 characters.
    EXPECT_EQ(std::string("record number        105").size(), 24u);
}

TEST(failure_report, a_name_of_255_non_blanks_is_written_whole) {
    const std::string name(255, 'n');
    const std::string text = formatted(name, 1, 0);
    // The 18-character prefix, all 255 name characters and the separator: a full-width name is not
    // cut to fit the buffer.
    EXPECT_EQ(text.substr(0, 18 + 255 + 1), "i/o error reading " + name + "|");
}

TEST(failure_report, log_is_replaced_by_every_report) {
    qorvel::testing::scratch_directory dir;
    const std::string first = name_argument("first.zzn");
    const std::string second = name_argument("second.zzn");
    // The first report's lines are gone. Only the second report's three lines remain, with
    // read_past_end written as status 202 and record 7.
    qorvel::report_failure(first.data(), 0, qorvel::status::open_not_found, 0);
    qorvel::report_failure(second.data(), 0, qorvel::status::read_past_end, 7);
    const std::vector<std::string> expected = {"i/o error reading second.zzn", "i/o error status     202",
                                               "record number          7"};
    EXPECT_EQ(dir.log_lines(), expected);
}

TEST(failure_report, closes_the_data_channel_and_frees_the_log_channel) {
    qorvel::testing::memory_file_system files;
    files.add("run.zzn", qorvel::testing::bytes(8, 0));
    const std::string name = name_argument("run.zzn");
    std::int32_t channel = 0;
    ASSERT_EQ(qorvel::open_data_file(name.data(), &channel), qorvel::status::ok);
    ASSERT_EQ(files.open_handles(), 1);
    // Passing the open channel makes the report close it: its handle is gone and its table entry
    // is empty.
    qorvel::report_failure(name.data(), channel, qorvel::status::read_past_end, 3);
    EXPECT_EQ(files.open_handles(), 0);
    EXPECT_EQ(qorvel::find_channel(channel), nullptr);
    // The log channel is released after writing, so first_log_channel is free again.
    EXPECT_EQ(qorvel::find_channel(qorvel::first_log_channel), nullptr);
    EXPECT_TRUE(files.log_written());
}

TEST(failure_report, a_log_that_cannot_be_created_is_passed_over) {
    qorvel::testing::memory_file_system files;
    files.fail_log();
    const std::string name = name_argument("run.zzn");
    // With log creation refused, the report returns normally and writes nothing.
    qorvel::report_failure(name.data(), 0, qorvel::status::open_not_found, 0);
    EXPECT_EQ(files.log(), "");
    // The log channel is freed even though no log was written.
    EXPECT_EQ(qorvel::find_channel(qorvel::first_log_channel), nullptr);
}

}  // namespace
