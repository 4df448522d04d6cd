// fixed_value_probes_routine_test.cpp - the five probes' exact bytes, through
// the exported entry points.
#include <qorvel_results.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

using byte_row = std::vector<unsigned char>;

// Calls `probe` on bytes 3 to 3+width of a 24-byte buffer prefilled with
// `fill`, at an odd address on purpose (hosts may pass unaligned cells),
// and returns the whole buffer so that neighbours show too.
template <typename Probe>
byte_row around(Probe probe, unsigned char fill) {
    byte_row buffer(24, fill);
    probe(buffer.data() + 3);
    return buffer;
}

byte_row expected(unsigned char fill, const byte_row& written) {
    byte_row buffer(24, fill);
    std::memcpy(buffer.data() + 3, written.data(), written.size());
    return buffer;
}

byte_row int32_bytes(std::initializer_list<std::int32_t> values) {
    byte_row out;
    for (std::int32_t v : values) {
        unsigned char b[4];
        std::memcpy(b, &v, 4);
        out.insert(out.end(), b, b + 4);
    }
    return out;
}

TEST(fixed_value_probes, write_exactly_their_bytes_whatever_the_argument_held) {
    struct probe_case {
        const char* what;
        void (*call)(unsigned char*);
        byte_row written;
    };
    const probe_case cases[] = {
        {"DUMMY_INTEGER: 73", [](unsigned char* p) { DUMMY_INTEGER(reinterpret_cast<std::int32_t*>(p)); },
         int32_bytes({73})},
        {"DUMMY_REAL: 73.0 (0x42920000)", [](unsigned char* p) { DUMMY_REAL(reinterpret_cast<float*>(p)); },
         byte_row{0x00, 0x00, 0x92, 0x42}},
        {"DUMMY_LOGICAL: -1, all bits", [](unsigned char* p) { DUMMY_LOGICAL(reinterpret_cast<qorvel_flag32*>(p)); },
         byte_row{0xFF, 0xFF, 0xFF, 0xFF}},
        {"DUMMY_CHAR: one X", [](unsigned char* p) { DUMMY_CHAR(reinterpret_cast<char*>(p)); }, byte_row{'X'}},
        {"DUMMY_ARRAY: 11, 21, 12, 22", [](unsigned char* p) { DUMMY_ARRAY(reinterpret_cast<std::int32_t*>(p)); },
         int32_bytes({11, 21, 12, 22})},
    };
    for (const probe_case& c : cases)
        for (unsigned char fill : {0x00, 0xFF, 0x5A}) {
            SCOPED_TRACE(testing::Message() << c.what << ", buffer of " << int{fill});
            EXPECT_EQ(around(c.call, fill), expected(fill, c.written));
        }
}

TEST(fixed_value_probes, logical_is_true_by_bit_0_and_unequal_to_1) {
    qorvel_flag32 flag = 1;
    DUMMY_LOGICAL(&flag);
    EXPECT_EQ(flag, -1);
    EXPECT_NE(flag, 1);
    EXPECT_EQ(flag & 1, 1);
}

TEST(fixed_value_probes, char_writes_one_byte_whatever_length_follows) {
    using with_length = void(QORVEL_CALL*)(char*, std::size_t);
    const auto probe = reinterpret_cast<with_length>(reinterpret_cast<void (*)()>(&DUMMY_CHAR));
    std::string text = "abcdefghij";
    DUMMY_CHAR(text.data());
    EXPECT_EQ(text, "Xbcdefghij");
    for (std::size_t length : {std::size_t{1}, std::size_t{10}, std::size_t{0}, SIZE_MAX}) {
        text = "abcdefghij";
        probe(text.data(), length);
        EXPECT_EQ(text, "Xbcdefghij") << "length " << length;
    }
}

TEST(fixed_value_probes, array_is_column_ordered) {
    std::int32_t a[2][2] = {};  // a[j-1][i-1] = element (i, j) in column order
    DUMMY_ARRAY(&a[0][0]);
    for (int i = 1; i <= 2; ++i)
        for (int j = 1; j <= 2; ++j) EXPECT_EQ(a[j - 1][i - 1], 10 * i + j) << "element (" << i << ", " << j << ")";
    EXPECT_EQ(a[0][1], 21);  // the second word: a row-order host would expect 12 here
}

}  // namespace
