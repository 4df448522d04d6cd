// variable_names_routine_test.cpp - PROCESS_VARS called as a host calls it.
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

// Six blank-padded 32-character names, which a clear flag writes in place of names from the file.
const std::string default_names =
    "Flow                            "
    "Stage                           "
    "Velocity                        "
    "Froude number                   "
    "Unit Mode                       "
    "Unit State                      ";

// The host's names argument: `slots` slots of '#', so every unwritten
// character shows.
std::string canary_slots(std::size_t slots) { return std::string(32 * slots, '#'); }

// Three names of 32 characters: blank-padded, NUL-padded, full width.
const std::vector<std::string> stored_names = {
    std::string("Depth") + std::string(27, ' '),
    std::string("Discharge") + std::string(23, '\0'),
    "Thirty-two characters exactly!!!",
};

// The first count stored names end to end, with their NUL padding, which is exactly what count
// slots should hold. The count can be at most 3.
std::string joined(std::size_t count) {
    std::string all;
    for (std::size_t f = 0; f < count; ++f) all += stored_names[f];
    return all;
}

// A combined file read in 128-byte records: piece g of name f is the first
// word of record 8f+11+g; the other 124 bytes of each record are junk that
// must never reach a slot.
bytes combined_in_whole_records(std::size_t names) {
    // The file is sized to 8 * names + 19 records so the last piece fits. For 3 names, piece 8 of
    // name 3 starts 128 * 42 bytes in, which is record 43, the last record of the file.
    bytes file(128 * (8 * names + 19), '!');
    for (std::size_t f = 1; f <= names; ++f)
        for (std::size_t g = 1; g <= 8; ++g)
            put_text(file, 128 * (8 * f + 10 + g), stored_names[f - 1].substr(4 * (g - 1), 4), 4);
    return file;
}

// The same names in a file that is read 4 bytes at a time. No more than 3 names exist to store.
bytes combined_in_words(std::size_t names) {
    run_header header;
    header.variable_count = static_cast<std::int32_t>(names);
    return combined_file(header, std::vector<std::string>(stored_names.begin(), stored_names.begin() + names), 2);
}

struct vars_call {
    std::string names;
    std::int32_t status = 12345;
};

// Returns the names buffer and status as the host would see them; the status starts at 12345 so an
// unset status shows.
vars_call call_vars(const std::string& file, std::int32_t count, qorvel_flag32 combined, std::size_t slots) {
    vars_call out;
    out.names = canary_slots(slots);
    const std::string name = name_argument(file);
    PROCESS_VARS(name.c_str(), &count, out.names.data(), &combined, &out.status);
    return out;
}

TEST(process_vars, flag_clear_writes_exactly_the_six_defaults_and_touches_no_file) {
    scratch_directory dir;
    write_file("run.cmb", combined_in_words(3));
    // A flag counts as set only by bit 0 of its first byte.
    for (qorvel_flag32 flag : {0, 2, 256}) {
        for (std::int32_t count : {0, -1, 3, 6, 100}) {
            for (const char* file : {"", "missing.dat", "run.cmb"}) {
                SCOPED_TRACE(testing::Message() << "flag " << flag << " count " << count << " file '" << file << "'");
                const vars_call got = call_vars(file, count, flag, 8);
                EXPECT_EQ(got.status, 0);
                // Exactly six slots are written whatever the count (0, -1 or 100) and whatever the
                // file name, whether empty, missing or present. Slots 7 and 8 stay '#'.
                EXPECT_EQ(got.names, default_names + canary_slots(2));
                EXPECT_FALSE(dir.log_exists());
            }
        }
    }
}

TEST(process_vars, flag_clear_reads_neither_name_nor_count) {
    std::string names = canary_slots(6);
    const qorvel_flag32 clear = 0;
    std::int32_t status = 1;
    // Null name and count pointers show that a clear flag reads neither of them. The six-slot
    // buffer is filled exactly.
    PROCESS_VARS(nullptr, nullptr, names.data(), &clear, &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(names, default_names);
}

struct stored_case {
    const char* what;
    const char* file;
    bool whole_records;
    qorvel_flag32 flag;
    std::int32_t count;
};

TEST(process_vars, combined_names_come_from_the_file_in_either_record_length) {
    // Flags -1 and 3 count as set because bit 0 is on. A name ending in L, in either case, selects
    // 128-byte records, where only the first word of each record is used.
    const stored_case cases[] = {
        {"4-byte records, one name", "run.cmb", false, 1, 1},
        {"4-byte records, all names, flag -1", "run.cmb", false, -1, 3},
        {"4-byte records, flag 3", "run.cmb", false, 3, 2},
        {"128-byte records", "run.cmbl", true, 1, 3},
        {"128-byte records, upper-case L", "RUN.CMBL", true, 1, 2},
    };
    for (const stored_case& c : cases) {
        SCOPED_TRACE(c.what);
        scratch_directory dir;
        write_file(c.file, c.whole_records ? combined_in_whole_records(3) : combined_in_words(3));
        const vars_call got = call_vars(c.file, c.count, c.flag, 4);
        EXPECT_EQ(got.status, 0);
        const std::size_t n = static_cast<std::size_t>(c.count);
        // The count's names are followed by 4 - count untouched slots, so count 2 leaves 64 '#'
        // characters.
        EXPECT_EQ(got.names, joined(n) + canary_slots(4 - n));
        EXPECT_FALSE(dir.log_exists());
    }
}

TEST(process_vars, count_of_zero_or_less_opens_the_file_but_writes_nothing) {
    scratch_directory dir;
    write_file("run.cmb", combined_in_words(3));
    // Counts of 0, -1 and the most negative int32 all write nothing and log nothing.
    for (std::int32_t count : {0, -1, -2147483647 - 1}) {
        const vars_call got = call_vars("run.cmb", count, 1, 2);
        EXPECT_EQ(got.status, 0);
        EXPECT_EQ(got.names, canary_slots(2));
        EXPECT_FALSE(dir.log_exists());
    }
    // The open still happens, so a missing file is still a failure.
    const vars_call missing = call_vars("missing.cmb", 0, 1, 2);
    EXPECT_NE(missing.status, 0);
    EXPECT_EQ(missing.names, canary_slots(2));
    ASSERT_EQ(dir.log_lines().size(), 3u);
    EXPECT_EQ(dir.log_lines()[0], "i/o error reading missing.cmb");
    EXPECT_EQ(dir.log_lines()[2], record_line(0));
}

struct truncation_case {
    const char* what;
    const char* file;
    bool whole_records;
    std::size_t keep_bytes;
    long long failing_record;
    std::size_t written;  // characters of the names argument that hold names
};

TEST(process_vars, file_ending_inside_the_names_fails_at_the_first_missing_record) {
    // Word reading puts name 1 in words 20 to 27, name 2 in words 28 to 35 and name 3 in words 36
    // to 43. With 76 bytes (19 words), word 20 fails and nothing is written. With 4 * 29 bytes,
    // words 28 and 29 give 8 characters of name 2 and word 30 fails; a half word fails the same
    // way. With 4 * 42 bytes, 7 pieces of name 3 arrive. In 128-byte reading a record must be
    // whole, so 4 bytes of record 22 fail, and 27 records end before name 2 at record 28.
    const truncation_case cases[] = {
        {"no name at all", "run.cmb", false, 76, 20, 0},
        {"second name, third piece missing", "run.cmb", false, 4 * 29, 30, 32 + 8},
        {"second name, third piece half there", "run.cmb", false, 4 * 29 + 2, 30, 32 + 8},
        {"last piece of the last name", "run.cmb", false, 4 * 42, 43, 64 + 28},
        {"128-byte records, record 22 cut short", "run.cmbl", true, 128 * 21 + 4, 22, 8},
        {"128-byte records, second name missing", "run.cmbl", true, 128 * 27, 28, 32},
    };
    for (const truncation_case& c : cases) {
        SCOPED_TRACE(c.what);
        scratch_directory dir;
        bytes file = c.whole_records ? combined_in_whole_records(3) : combined_in_words(3);
        file.resize(c.keep_bytes);
        write_file(c.file, file);
        const vars_call got = call_vars(c.file, 3, 1, 3);
        EXPECT_NE(got.status, 0);
        // Names arrive piece by piece: pieces read before the failure stay in place and everything
        // after them is still '#'.
        EXPECT_EQ(got.names.substr(0, c.written), joined(3).substr(0, c.written));
        EXPECT_EQ(got.names.substr(c.written), std::string(96 - c.written, '#'));
        const std::vector<std::string> log = dir.log_lines();
        ASSERT_EQ(log.size(), 3u);
        EXPECT_EQ(log[0], std::string("i/o error reading ") + c.file);
        EXPECT_EQ(log[2], record_line(c.failing_record));
    }
}

// A host may pass character lengths after the arguments. Calling with two extra size_t values (255
// and the buffer size) must give the same result as calling without them.
TEST(process_vars, trailing_length_arguments_change_nothing) {
    using with_lengths = void(QORVEL_CALL*)(const char*, const std::int32_t*, char*, const qorvel_flag32*,
                                            std::int32_t*, std::size_t, std::size_t);
    // The address is cast through a plain function pointer type to reach the wider signature.
    const auto routine = reinterpret_cast<with_lengths>(reinterpret_cast<void (*)()>(&PROCESS_VARS));
    scratch_directory dir;
    write_file("run.cmb", combined_in_words(3));
    const std::string name = name_argument("run.cmb");
    for (qorvel_flag32 flag : {0, 1}) {
        const std::int32_t count = 3;
        std::string names = canary_slots(7);
        std::int32_t status = 99;
        routine(name.c_str(), &count, names.data(), &flag, &status, 255, 32 * 7);
        EXPECT_EQ(status, 0);
        // With seven slots, a clear flag fills six defaults and leaves one slot. A set flag fills
        // the three stored names and leaves four.
        EXPECT_EQ(names, flag ? joined(3) + canary_slots(4) : default_names + canary_slots(1));
    }
}

}  // namespace
