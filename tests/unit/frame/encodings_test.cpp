// The argument encodings: the logical is decided by bit 0 of its first byte.
#include <gtest/gtest.h>

#include <cstdint>

#include "frame/encodings.h"

namespace {

TEST(flag32, only_bit_zero_of_the_first_byte_counts) {
    const struct {
        std::int32_t stored;
        bool expected;
    } cases[] = {{1, true}, {-1, true}, {3, true}, {0, false}, {2, false}, {256, false}, {0x7FFFFFFE, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        EXPECT_EQ(qorvel::load_flag32(&c.stored), c.expected);
    }
}

TEST(flag32, true_is_written_with_every_bit_set) {
    std::int32_t cell = 0;
    qorvel::store_flag32(&cell, true);
    // True is stored as -1, not 1.
    EXPECT_EQ(cell, -1);
    qorvel::store_flag32(&cell, false);
    EXPECT_EQ(cell, 0);
}

TEST(encodings, values_are_read_from_unaligned_addresses) {
    // The array is 8-aligned, so bytes + 1 and bytes + 5 are not multiples of 4, and each load
    // must cope with that.
    alignas(8) unsigned char bytes[9] = {0, 0x78, 0x56, 0x34, 0x12, 0x00, 0x00, 0x80, 0x3F};
    EXPECT_EQ(qorvel::load_int32(bytes + 1), 0x12345678);
    EXPECT_EQ(qorvel::load_real32(bytes + 5), 1.0f);
}

}  // namespace
