// names_file_use_test.cpp - what PROCESS_VARS and PROCESS_LABELS do with the
// file system: which opens happen, that every path closes what it opened,
// and failures that a real disk will not produce on demand.
#include <qorvel_results.h>

#include <gtest/gtest.h>

#include <string>

#include "support/memory_file_system.h"
#include "support/run_files.h"

namespace {

using namespace qorvel::testing;

// Calls PROCESS_LABELS with 40 slots of 12 characters, which is more than the 30 labels any path
// asks for. It returns only the status, because these tests look at opens, handles and logs rather
// than at the labels.
std::int32_t labels(const std::string& file, std::int32_t e, std::int32_t d) {
    const std::string name = name_argument(file);
    std::string slots(12 * 40, '#');
    // The status starts at 12345, a value none of the checks accept, so a call that never sets the
    // status cannot pass as success or as an expected failure.
    std::int32_t status = 12345;
    PROCESS_LABELS(name.c_str(), &e, slots.data(), &d, &status);
    return status;
}

// Same shape for PROCESS_VARS: 8 slots of 32 characters, with the flag passed by address as a host
// would pass it.
std::int32_t vars(const std::string& file, std::int32_t count, qorvel_flag32 combined) {
    const std::string name = name_argument(file);
    std::string names(32 * 8, '#');
    std::int32_t status = 12345;
    PROCESS_VARS(name.c_str(), &count, names.data(), &combined, &status);
    return status;
}

// Labels are "L0", "L1" and so on up to count - 1, so count 30 ends with "L29". Here d only goes
// into the header's label length.
bytes zzl(int count, int d) {
    run_header header;
    header.label_length = d;
    std::vector<std::string> all;
    for (int i = 0; i < count; ++i) all.push_back(std::to_string(i).insert(0, 1, 'L'));
    return classic_zzl(header, all);
}

bytes combined(int names) {
    run_header header;
    header.variable_count = names;
    return combined_file(header, std::vector<std::string>(static_cast<std::size_t>(names), "Name"), 1);
}

// A clear flag must give status 0 without opening run.cmb or writing a log, even though the file
// exists.
TEST(names_file_use, default_names_open_nothing) {
    memory_file_system fs;
    fs.add("run.cmb", combined(3));
    EXPECT_EQ(vars("run.cmb", 3, 0), 0);
    EXPECT_EQ(fs.opens(), 0);
    EXPECT_FALSE(fs.log_written());
}

TEST(names_file_use, every_path_closes_the_file) {
    memory_file_system fs;
    fs.add("run.cmb", combined(3));
    fs.add("short.cmb", bytes(100, 0));
    fs.add("run.zzl", zzl(30, 12));
    fs.add("run.zzw", zzl(30, 12));
    fs.add("short.zzw", bytes(700, ' '));
    struct path {
        const char* what;
        std::int32_t (*call)();
        bool fails;
    };
    // Each row is one route through the two routines. They cover names read, counts of 0, files
    // cut short, refused label lengths 0 and 13, and both label readings, which the last letter of
    // the file name selects.
    const path paths[] = {
        {"names read", [] { return vars("run.cmb", 3, 1); }, false},
        {"no names wanted", [] { return vars("run.cmb", 0, 1); }, false},
        {"names cut short", [] { return vars("short.cmb", 3, 1); }, true},
        {"labels, records", [] { return labels("run.zzl", 30, 12); }, false},
        {"labels, words", [] { return labels("run.zzw", 30, 12); }, false},
        {"no labels wanted", [] { return labels("run.zzw", 0, 12); }, false},
        {"label length 0", [] { return labels("run.zzw", 30, 0); }, false},
        {"label length 13", [] { return labels("run.zzl", 30, 13); }, false},
        {"labels cut short", [] { return labels("short.zzw", 30, 8); }, true},
    };
    for (const path& p : paths) {
        SCOPED_TRACE(p.what);
        // One file system serves every row, so opens are counted against the total from before
        // each call.
        const int opens = fs.opens();
        const std::int32_t status = p.call();
        // Each call opens exactly once, even for counts of 0 and refused label lengths. No handle
        // is left open afterwards, whether the call failed or not.
        EXPECT_EQ(fs.opens(), opens + 1);
        EXPECT_EQ(fs.open_handles(), 0);
        // A refused label length is an expected result rather than a file failure, so it counts as
        // not failing here.
        EXPECT_EQ(status != 0 && status != QORVEL_STATUS_BAD_LABEL_LENGTH, p.fails);
    }
}

// A read the operating system refuses, as opposed to the end of the file.
TEST(names_file_use, refused_reads_and_opens_are_reported_with_their_record_numbers) {
    struct injected {
        const char* what;
        std::int32_t (*call)();
        bool open;
        std::int32_t status;
        const char* record_line;
    };
    // An open failure logs record 0. The 640 header bytes make the first 128-byte label record
    // number 6. In word reading the logged position lies past the refused word and depends on d,
    // hence 162 for d 8 and 164 for d 12.
    const injected cases[] = {
        {"names, first read", [] { return vars("run.cmb", 3, 1); }, false, QORVEL_STATUS_READ_FAILED,
         "record number         20"},
        {"names, open", [] { return vars("run.cmb", 3, 1); }, true, QORVEL_STATUS_OPEN_FAILED,
         "record number          0"},
        {"labels in records, first read", [] { return labels("run.zzl", 30, 12); }, false,
         QORVEL_STATUS_READ_FAILED, "record number          6"},
        {"labels in words, d 8, first read", [] { return labels("run.zzw", 30, 8); }, false,
         QORVEL_STATUS_READ_FAILED, "record number        162"},
        {"labels in words, d 12, first read", [] { return labels("run.zzw", 30, 12); }, false,
         QORVEL_STATUS_READ_FAILED, "record number        164"},
        {"labels, open, bad length", [] { return labels("run.zzw", 30, 0); }, true, QORVEL_STATUS_OPEN_FAILED,
         "record number          0"},
    };
    for (const injected& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a fresh file system, so the injected failure falls on this call's open or
        // read and not on an earlier case's.
        memory_file_system fs;
        fs.add("run.cmb", combined(3));
        fs.add("run.zzl", zzl(30, 12));
        fs.add("run.zzw", zzl(30, 12));
        if (c.open)
            fs.fail_open(1);
        else
            fs.fail_read(1);
        EXPECT_EQ(c.call(), c.status);
        EXPECT_EQ(fs.open_handles(), 0);
        // The log is searched for the record line rather than compared whole, and the full log is
        // printed on a mismatch.
        EXPECT_NE(fs.log().find(c.record_line), std::string::npos) << fs.log();
    }
}

}  // namespace
