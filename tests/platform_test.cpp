// The CPU and compiler tricks give the values of their plain forms; built
// once with LZSS_PORTABLE, the plain forms themselves are what runs.
#include <cstdint>

#include <gtest/gtest.h>

#include "lzss/platform.hpp"

namespace {

using lzss::platform::choose;
using lzss::platform::common_prefix_bytes;
using lzss::platform::load_be64;
using lzss::platform::pick_if_greater;

TEST(Platform, LoadsEightBytesInOrderFromAnyAddress) {
    const std::uint8_t bytes[] = {0xF0, 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0x80};
    EXPECT_EQ(load_be64(bytes), 0xF00123456789ABCDu);
    EXPECT_EQ(load_be64(bytes + 1), 0x0123456789ABCDEFu);  // not 8-byte aligned
    EXPECT_EQ(load_be64(bytes + 2), 0x23456789ABCDEF80u);
    // Bytes are compared as unsigned values: 0x80 sorts after 0x7F.
    const std::uint8_t high[8] = {0x80};
    const std::uint8_t low[8] = {0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_GT(load_be64(high), load_be64(low));
}

TEST(Platform, CountsTheLeadingBytesTwoKeysShare) {
    struct Case {
        std::uint64_t a;
        std::uint64_t b;
        int shared;
    };
    for (const Case& c : {Case{0x0102030405060708u, 0x0102030405060709u, 7},
                          Case{0x0102030405060708u, 0x0102030405068708u, 6},
                          Case{0x8000000000000000u, 0x0000000000000000u, 0},
                          Case{0x00FF000000000000u, 0x0000000000000000u, 1},
                          Case{0x0000000000000001u, 0x0000000000000000u, 7}}) {
        EXPECT_EQ(common_prefix_bytes(c.a, c.b), c.shared) << std::hex << c.a << " " << c.b;
        EXPECT_EQ(common_prefix_bytes(c.b, c.a), c.shared);
    }
}

TEST(Platform, ConditionalMovesPickByUnsignedOrder) {
    // A signed comparison would put keys with the top bit set below the rest.
    EXPECT_EQ(pick_if_greater(0x8000000000000000u, 1, 10, 20), 20);
    EXPECT_EQ(pick_if_greater(1, 0x8000000000000000u, 10, 20), 10);
    EXPECT_EQ(pick_if_greater(5, 5, 10, 20), 10);
    EXPECT_EQ(choose(true, 3, 4), 3);
    EXPECT_EQ(choose(false, 3, 4), 4);
    int left[1];
    int right[1];
    EXPECT_EQ(choose(true, right, left), right);
    EXPECT_EQ(choose(false, right, left), left);
}

}  // namespace
