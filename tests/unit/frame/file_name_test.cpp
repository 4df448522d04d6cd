// Normalised file names and the record length they choose.
#include <gtest/gtest.h>

#include <string>

#include "frame/file_name.h"

namespace {

using qorvel::normalised_name_length;
using qorvel::path_for_name;
using qorvel::record_length_for_name;

// Pads with blanks to file_name_width, the fixed width the name functions read.
std::string padded(const std::string& name) {
    std::string argument = name;
    argument.resize(qorvel::file_name_width, ' ');
    return argument;
}

// A record length of 32 words is 128 bytes; 1 is one word.
struct name_case {
    const char* why;
    std::string argument;  // padded to 255 with blanks
    std::size_t length;
    std::int32_t record_length;
    std::string path;
};

TEST(normalised_name, length_record_length_and_path) {
    // Trailing blanks are dropped. A NUL followed by other characters ends the name there. A name
    // whose last non-blank is a NUL keeps it in the length (8), but its path text stops before it,
    // and because a NUL is not l its records are single words.
    const name_case cases[] = {
        {"upper-case L picks 128-byte records", padded("RUN.ZZL"), 7, 32, "RUN.ZZL"},
        {"lower-case l as well", padded("run.zzl"), 7, 32, "run.zzl"},
        {"any other letter picks words", padded("run.zzn"), 7, 1, "run.zzn"},
        {"a digit too", padded("run.dat"), 7, 1, "run.dat"},
        {"a NUL inside ends the name", padded(std::string("RUN.ZZL\0garbage", 15)), 7, 32, "RUN.ZZL"},
        {"a NUL as last non-blank stays in it", padded(std::string("run.zzl\0", 8)), 8, 1, "run.zzl"},
        {"a NUL at the start leaves nothing", padded(std::string("\0abc", 4)), 0, 1, ""},
        {"all blanks are an empty name", padded(""), 0, 1, ""},
        {"leading blanks are part of the name", padded("  a.zzl"), 7, 32, "  a.zzl"},
        {"a blank inside is part of the name", padded("my run.ZZL"), 10, 32, "my run.ZZL"},
        {"a name of 255 non-blanks is whole", std::string(254, 'a') + "l", 255, 32, std::string(254, 'a') + "l"},
    };
    for (const name_case& c : cases) {
        SCOPED_TRACE(c.why);
        // The size is checked first, so no case can pass with a short argument.
        ASSERT_EQ(c.argument.size(), qorvel::file_name_width);
        EXPECT_EQ(normalised_name_length(c.argument.data()), c.length);
        EXPECT_EQ(record_length_for_name(c.argument.data()), c.record_length);
        EXPECT_EQ(std::string(path_for_name(c.argument.data()).text), c.path);
    }
}

TEST(normalised_name, reads_no_further_than_255_characters) {
    // A name in a buffer of exactly 255 bytes with no terminator anywhere.
    std::string buffer(300, 'x');
    buffer.replace(0, 255, padded("exact.zzn"));
    // Byte 255 lies just past the name's width.
    buffer[255] = 'L';  // must not be taken for the last character
    // A record length of 1 shows that the last character came from the first 255 bytes, where only
    // blanks follow exact.zzn, and not from the L.
    EXPECT_EQ(record_length_for_name(buffer.data()), 1);
}

}  // namespace
