// Records of a data file: numbering, bounds, the block buffer and real files.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "frame/data_file.h"
#include "frame/file_system.h"
#include "memory_file_system.h"
#include "run_files.h"
#include "scratch_directory.h"

namespace {

using qorvel::close_channel;
using qorvel::read_record;
using qorvel::read_records;
using qorvel::status;
using qorvel::testing::bytes;
using qorvel::testing::name_argument;

// Word w (from 1) of the test files holds w.
bytes counting_words(std::int32_t count) {
    bytes file;
    // Each word is appended at the current end, so word w lands at byte 4 × (w - 1). For example,
    // counting_words(3) gives 12 bytes holding 1, 2 and 3.
    for (std::int32_t w = 1; w <= count; ++w) qorvel::testing::put_int32(file, file.size(), w);
    return file;
}

// The four bytes are copied rather than read through a cast, so p may point anywhere inside a byte
// buffer.
std::int32_t word_of(const unsigned char* p) {
    std::int32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

class data_file : public ::testing::Test {
protected:
    // A record_length of 0 picks the open that takes the length from the name; any other value is
    // passed as an explicit length in words. The channel is pushed even if the open fails, and
    // TearDown closes it.
    std::int32_t open(const std::string& name, std::int64_t record_length = 0) {
        const std::string argument = name_argument(name);
        std::int32_t channel = 0;
        const status s = record_length == 0 ? qorvel::open_data_file(argument.data(), &channel)
                                            : qorvel::open_data_file(argument.data(), record_length, &channel);
        EXPECT_EQ(s, status::ok);
        opened.push_back(channel);
        return channel;
    }
    void TearDown() override {
        for (std::int32_t channel : opened) close_channel(channel);
    }
    qorvel::testing::memory_file_system files;
    std::vector<std::int32_t> opened;
};

TEST_F(data_file, record_k_starts_at_byte_k_minus_1_times_the_record_bytes) {
    files.add("run.zzl", counting_words(200));
    files.add("run.zzn", counting_words(200));
    unsigned char item[8];
    const std::int32_t whole = open("run.zzl");
    EXPECT_EQ(qorvel::record_length_of(whole), 32);
    // A name ending in l gives 32-word, 128-byte records. Record 3 starts at byte 256, which is
    // word 65, so the item holds 65 and then 66.
    ASSERT_EQ(read_record(whole, 3, item, 8), status::ok);
    EXPECT_EQ(word_of(item), 65);
    EXPECT_EQ(word_of(item + 4), 66);

    const std::int32_t words = open("run.zzn");
    EXPECT_EQ(qorvel::record_length_of(words), 1);
    // One-word records: record 97 starts at byte 384, which is word 97.
    ASSERT_EQ(read_record(words, 97, item, 4), status::ok);
    EXPECT_EQ(word_of(item), 97);

    const std::int32_t explicit_length = open("run.zzl", 6);  // the name's 'l' does not count
    EXPECT_EQ(qorvel::record_length_of(explicit_length), 6);
    // With 6-word records, record 2 starts at byte 24, the seventh word.
    ASSERT_EQ(read_record(explicit_length, 2, item, 8), status::ok);
    EXPECT_EQ(word_of(item), 7);
}

TEST_F(data_file, reads_fail_outside_the_file_or_the_record) {
    files.add("short.zzl", counting_words(32 * 3 + 10));  // three records and a piece of the fourth
    // 106 words make 424 bytes. Record 3 covers bytes 256 to 383. Record 4 would need bytes up to
    // 511, so even its first word is refused, although that word exists.
    const std::int32_t channel = open("short.zzl");
    // item holds 132 bytes, so the too-long case can ask for 4 bytes more than a 128-byte record.
    unsigned char item[132] = {};
    const struct {
        const char* why;
        std::int64_t record;
        std::size_t bytes;
        status expected;
    } cases[] = {
        {"the last whole record", 3, 128, status::ok},
        {"a record that is only partly there, even for one word", 4, 4, status::read_past_end},
        {"a record beyond the end", 9, 4, status::read_past_end},
        {"record 0", 0, 4, status::read_record_below_one},
        {"a negative record", -1, 4, status::read_record_below_one},
        {"items longer than the record", 1, 132, status::read_beyond_record},
        {"a record number beyond 32 bits", std::int64_t{1} << 31, 4, status::read_out_of_range},
        {"the largest 32-bit record, beyond the end", std::numeric_limits<std::int32_t>::max(), 4,
         status::read_past_end},
    };
    // Each case tests one limit on its own. The int32 maximum is still a valid record number, so
    // it fails only at the file's end, while 2^31 no longer fits in 32 bits.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(read_record(channel, c.record, item, c.bytes), c.expected);
    }
}

TEST_F(data_file, a_record_is_read_in_pieces_only_while_it_is_whole) {
    // 199999 words in 100000-word records: record 1 is words 1 to 100000, and record 2 is words
    // 100001 to 199999, one word short.
    files.add("run.zzn", counting_words(2 * 100000 - 1));  // the second record lacks a word
    const std::int32_t channel = open("run.zzn", 100000);
    std::vector<unsigned char> piece(4 * 70000);
    // A byte offset of 4 × 99990 in record 1 starts at word 99991. Its 40 bytes reach exactly to
    // the record's end at byte 400000.
    ASSERT_EQ(qorvel::read_record_part(channel, 1, 4 * 99990, piece.data(), 40), status::ok);
    EXPECT_EQ(word_of(piece.data()), 99991);
    // 280000 bytes from offset 40000 are words 10001 to 80000, so the word at index 69999 is
    // 80000.
    ASSERT_EQ(qorvel::read_record_part(channel, 1, 4 * 10000, piece.data(), piece.size()), status::ok);
    EXPECT_EQ(word_of(piece.data() + 4 * 69999), 80000);
    // 44 bytes from the same offset would end at byte 400004, four bytes past the record.
    EXPECT_EQ(qorvel::read_record_part(channel, 1, 4 * 99990, piece.data(), 44), status::read_beyond_record);
    // An offset of 2^62 is still reported as beyond the record.
    EXPECT_EQ(qorvel::read_record_part(channel, 1, std::uint64_t{1} << 62, piece.data(), 4),
              status::read_beyond_record);
    // The first words of record 2 are there, but the record is not whole.
    EXPECT_EQ(qorvel::read_record_part(channel, 2, 0, piece.data(), 4), status::read_past_end);
    // The size of the piece asked for makes no difference; a record that is not whole is refused
    // either way.
    EXPECT_EQ(qorvel::read_record_part(channel, 2, 0, piece.data(), piece.size()), status::read_past_end);
}

TEST_F(data_file, a_failed_read_leaves_the_items_alone) {
    files.add("run.zzn", counting_words(4));
    const std::int32_t channel = open("run.zzn");
    // The 9s show whether a failed read wrote anything into the items.
    unsigned char item[4] = {9, 9, 9, 9};
    EXPECT_EQ(read_record(channel, 5, item, 4), status::read_past_end);
    EXPECT_EQ(item[0], 9);
    files.fail_read(1);
    // After fail_read(1), the read of record 50 reports read_failed rather than read_past_end,
    // though record 50 also lies beyond the 4-word file.
    EXPECT_EQ(read_record(channel, 50, item, 4), status::read_failed);
    EXPECT_EQ(item[0], 9);
}

TEST_F(data_file, offsets_too_large_for_the_file_system_fail_without_wrapping) {
    files.add("run.zzn", counting_words(4));
    // Records of 2^31 - 1 words are about 8 GiB each.
    const std::int32_t channel = open("run.zzn", std::numeric_limits<std::int32_t>::max());
    unsigned char item[4];
    // Record 2^31 - 1 of 8 GiB records lies beyond 2^63 bytes.
    EXPECT_EQ(read_record(channel, std::numeric_limits<std::int32_t>::max(), item, 4), status::read_out_of_range);
    // Record 2 starts about 8 GiB in. That is within range but past the 16-byte file, so the end
    // check answers.
    EXPECT_EQ(read_record(channel, 2, item, 4), status::read_past_end);
}

TEST_F(data_file, word_reads_are_served_from_the_block_buffer) {
    // 200000 bytes, read one word at a time below.
    files.add("run.zzn", counting_words(50000));
    const std::int32_t channel = open("run.zzn");
    unsigned char item[4];
    for (std::int64_t w = 1; w <= 50000; ++w) {
        ASSERT_EQ(read_record(channel, w, item, 4), status::ok);
        ASSERT_EQ(word_of(item), w);
    }
    // Fewer than 20 reads for 50000 single-word reads means each file-system read served more than
    // 2500 of them on average.
    EXPECT_LT(files.reads(), 20);
    // Reading backwards works as well, and a jump costs one small fill.
    for (std::int64_t w = 50000; w >= 49000; --w) {
        ASSERT_EQ(read_record(channel, w, item, 4), status::ok);
        ASSERT_EQ(word_of(item), w);
    }
}

TEST_F(data_file, bulk_reads_tell_how_many_records_came_whole) {
    for (const std::int32_t words : {40, 40000}) {  // through the buffer, and in place
        SCOPED_TRACE(words);
        files.add("run.zzn", counting_words(words));
        const std::int32_t channel = open("run.zzn", 3);
        // out holds the whole file plus one record, which is room for every record the file can
        // supply.
        std::vector<unsigned char> out(static_cast<std::size_t>(words) * 4 + 12);
        std::int64_t done = -1;
        // Records of 3 words from record 2 on: the file ends inside record words / 3 + 1.
        EXPECT_EQ(read_records(channel, 2, words, out.data(), &done), status::read_past_end);
        // With 40 words, records 1 to 13 are whole (words 1 to 39) and record 14 is cut, so
        // starting at 2 gives 12 whole records. With 40000 words it gives 13332.
        EXPECT_EQ(done, words / 3 - 1);
        // Record k begins at out offset 12 × (k - 2) and holds word 3k - 2. The last of the 12
        // records, record 13, therefore starts with 37.
        EXPECT_EQ(word_of(out.data()), 4);
        EXPECT_EQ(word_of(out.data() + 4 * 3 * (done - 1)), 4 + 3 * (done - 1));
        EXPECT_EQ(read_records(channel, 1, words / 3, out.data(), &done), status::ok);
        EXPECT_EQ(done, words / 3);
        // A start below one sets done to 0 and does not leave the count from the call before.
        EXPECT_EQ(read_records(channel, 0, 1, out.data(), &done), status::read_record_below_one);
        EXPECT_EQ(done, 0);
        // Record 2^31 - 1 is a valid number but far past the end.
        EXPECT_EQ(read_records(channel, std::numeric_limits<std::int32_t>::max(), 2, out.data(), &done),
                  status::read_past_end);
        EXPECT_EQ(read_records(channel, std::int64_t{1} << 31, 1, out.data(), &done), status::read_out_of_range);
        // Each pass closes its own channel and empties opened, so TearDown does not close it
        // again.
        close_channel(channel);
        opened.clear();
    }
}

TEST_F(data_file, a_refused_bulk_read_is_reported_not_retried) {
    for (const std::int32_t words : {40, 40000}) {  // through the buffer, and in place
        SCOPED_TRACE(words);
        files.add("run.zzn", counting_words(words));
        const std::int32_t channel = open("run.zzn");
        std::vector<unsigned char> out(static_cast<std::size_t>(words) * 4);
        std::int64_t done = -1;
        files.fail_read(1);
        // done is 0 after the refused call and equals words after the next one, so the single
        // failure reached the caller instead of being absorbed by a second attempt inside
        // read_records.
        EXPECT_EQ(read_records(channel, 1, words, out.data(), &done), status::read_failed);
        EXPECT_EQ(done, 0);
        EXPECT_EQ(read_records(channel, 1, words, out.data(), &done), status::ok);
        EXPECT_EQ(done, words);
    }
}

TEST_F(data_file, opens_fail_with_a_status_per_cause) {
    files.add("run.zzn", counting_words(4));
    const struct {
        const char* why;
        std::string name;
        status expected;
    } cases[] = {
        {"missing file", "nothing.zzn", status::open_not_found},
        {"all blanks", "", status::open_empty_name},
        {"a NUL first", std::string("\0run.zzn", 8), status::open_empty_name},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const std::string argument = name_argument(c.name);
        std::int32_t channel = 0;
        // record_length_of gives 0 for a channel with nothing open on it.
        EXPECT_EQ(qorvel::open_data_file(argument.data(), &channel), c.expected);
        EXPECT_EQ(channel, 15);  // named, but nothing stays open on it
        EXPECT_EQ(qorvel::record_length_of(channel), 0);
    }
    const std::string argument = name_argument("run.zzn");
    // 0 and -6 are below one word, and 2^31 does not fit in 32 bits.
    for (const std::int64_t bad : {std::int64_t{0}, std::int64_t{-6}, std::int64_t{1} << 31}) {
        SCOPED_TRACE(bad);
        std::int32_t channel = 0;
        EXPECT_EQ(qorvel::open_data_file(argument.data(), bad, &channel), status::open_bad_record_length);
        EXPECT_EQ(qorvel::record_length_of(channel), 0);
    }
    files.fail_open(1);
    std::int32_t channel = 0;
    // fail_open(1) makes the memory file system refuse this open.
    EXPECT_EQ(qorvel::open_data_file(argument.data(), &channel), status::open_failed);
    // The refused open left no handle behind.
    EXPECT_EQ(files.open_handles(), 0);
    // The two that did were nothing.zzn and the refused open.
    EXPECT_EQ(files.opens(), 2);  // empty names and refused lengths never reach the file system
}

// The rest runs against the operating system's own files.
class native_data_file : public ::testing::Test {
protected:
    void TearDown() override {
        for (std::int32_t channel : opened) close_channel(channel);
    }
    // This fixture always passes an explicit record length.
    std::int32_t open(const std::string& name, std::int64_t record_length) {
        const std::string argument = name_argument(name);
        std::int32_t channel = 0;
        EXPECT_EQ(qorvel::open_data_file(argument.data(), record_length, &channel), status::ok);
        opened.push_back(channel);
        return channel;
    }
    qorvel::testing::scratch_directory dir;
    std::vector<std::int32_t> opened;
};

TEST_F(native_data_file, directories_and_missing_files_do_not_open) {
    std::filesystem::create_directory("folder");
    const struct {
        std::string name;
        status expected;
    } cases[] = {{"folder", status::open_not_a_file},
                 {"missing.zzn", status::open_not_found},
                 {"no_such_dir/run.zzn", status::open_not_found}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string argument = name_argument(c.name);
        std::int32_t channel = 0;
        EXPECT_EQ(qorvel::open_data_file(argument.data(), &channel), c.expected);
        // The same answer from both opens of the file layer: Windows refuses
        // a directory as access denied, and each open names it the same.
        const qorvel::file_system& native = qorvel::native_file_system();
        // Both native open functions are also called with the bare name. Each must give the same
        // status as open_data_file, and a successful handle is closed at once.
        for (const auto open : {native.open_for_reading, native.open_path_for_reading}) {
            qorvel::file_handle handle = -1;
            const status s = open(c.name.c_str(), &handle);
            // On a mismatch, status_value prints the raw number of the status.
            EXPECT_EQ(s, c.expected) << qorvel::status_value(s);
            if (s == status::ok) native.close(handle);
        }
    }
}

TEST_F(native_data_file, a_record_beyond_4_gib_is_read_from_a_sparse_file) {
    // The offset is 4 GiB plus 12296 bytes and divides by 4 exactly.
    const std::uint64_t offset = (std::uint64_t{4} << 30) + 4096 * 3 + 8;  // past 4 GiB, word-aligned
    {
        std::ofstream out("big.zzn", std::ios::binary);
        out.seekp(static_cast<std::streamoff>(offset));
        const std::int32_t marker = 0x5A5A1234;
        out.write(reinterpret_cast<const char*>(&marker), 4);
        ASSERT_TRUE(out.good());
    }
    // Seeking past the end and writing 4 bytes makes the file offset + 4 bytes long.
    ASSERT_EQ(std::filesystem::file_size("big.zzn"), offset + 4);
    const std::int32_t channel = open("big.zzn", 1);
    unsigned char item[4];
    // offset / 4 is 2^30 + 3074, so the marker is one-word record 2^30 + 3075, still below 2^31.
    const std::int64_t record = static_cast<std::int64_t>(offset / 4) + 1;
    ASSERT_EQ(read_record(channel, record, item, 4), status::ok);
    EXPECT_EQ(word_of(item), 0x5A5A1234);
    EXPECT_EQ(read_record(channel, record + 1, item, 4), status::read_past_end);
    // Counted in 12-byte records: the last whole one, and the one the end cuts.
    const std::int32_t three = open("big.zzn", 3);
    // offset is exactly 12 × 357914966, so last_whole is 357914966. The marker is the first word
    // of record 357914967, which the end cuts after 4 bytes.
    const std::int64_t last_whole = static_cast<std::int64_t>((offset + 4) / 12);
    EXPECT_EQ(read_record(three, last_whole, item, 4), status::ok);
    EXPECT_EQ(read_record(three, last_whole + 1, item, 4), status::read_past_end);
}

TEST_F(native_data_file, reads_see_the_file_as_it_is_now) {
    qorvel::testing::write_file("live.zzn", counting_words(8));
    const std::int32_t channel = open("live.zzn", 1);
    unsigned char item[4];
    // The file holds 8 words, so record 9 is one past the end.
    ASSERT_EQ(read_record(channel, 8, item, 4), status::ok);
    EXPECT_EQ(read_record(channel, 9, item, 4), status::read_past_end);

    // A simulation appends another word while we hold the file open.
    {
        std::ofstream out("live.zzn", std::ios::binary | std::ios::app);
        const std::int32_t next = 9;
        out.write(reinterpret_cast<const char*>(&next), 4);
    }
    // Without reopening, the same channel now reads the appended word 9.
    ASSERT_EQ(read_record(channel, 9, item, 4), status::ok);
    EXPECT_EQ(word_of(item), 9);

    // And then starts again with a shorter file.
    std::filesystem::resize_file("live.zzn", 8);
    // The first channel is still open while the same file is opened on a second one; record 3 is
    // past the shortened end.
    const std::int32_t again = open("live.zzn", 1);
    EXPECT_EQ(read_record(again, 3, item, 4), status::read_past_end);
}

TEST_F(native_data_file, an_open_file_may_still_be_written_and_deleted_by_others) {
    qorvel::testing::write_file("shared.zzn", counting_words(4));
    const std::int32_t channel = open("shared.zzn", 1);
    {
        // The writer opens the file for update while the channel holds it, and then writes over
        // word 1.
        std::ofstream writer("shared.zzn", std::ios::binary | std::ios::in | std::ios::out);
        ASSERT_TRUE(writer.is_open());
        writer.seekp(0);
        const std::int32_t changed = 77;
        writer.write(reinterpret_cast<const char*>(&changed), 4);
        ASSERT_TRUE(writer.good());
    }
    std::error_code error;
    // Removal must succeed while the channel is still open; if it fails, the error message is
    // printed.
    EXPECT_TRUE(std::filesystem::remove("shared.zzn", error)) << error.message();
    close_channel(channel);
    // The channel was closed just above, so opened is emptied for TearDown.
    opened.clear();
}

}  // namespace
