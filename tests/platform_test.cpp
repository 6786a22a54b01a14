// The same results on every machine: the CPU and compiler tricks give the
// values of their plain forms (built with LZSS_PORTABLE, the plain forms are
// what runs), and packing gives the bytes of the x86-64 build.
#include <cstdint>

#include <gtest/gtest.h>

#include "bytes.hpp"
#include "core/platform.hpp"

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

// FNV-1a: enough to tell two byte strings apart, and the same everywhere.
std::uint64_t digest(const test::Bytes& bytes) {
    std::uint64_t h = 0xCBF29CE484222325u;
    for (const std::uint8_t b : bytes) h = (h ^ b) * 0x100000001B3u;
    return h;
}

struct Packed {
    const char* name;
    test::Bytes input;
    std::uint64_t input_digest;
    std::size_t stream_size;
    std::uint64_t stream_digest;
};

// Inputs of a megabyte or so and their streams, pinned as the x86-64 build
// makes them: a machine whose generators, loads or walks differ gives other
// bytes.
TEST(Platform, PacksTheBytesOfTheX86Build) {
    const Packed cases[] = {
        {"prose", test::prose(1 << 20, 41), 0x0EB69EBC250B97DBu, 315708, 0xCDCD3AF863FDEE32u},
        {"machine code", test::machine_code(1 << 20, 42), 0xF92D5B49FA8C5599u, 615590,
         0x72216DB5C3BE4768u},
        {"four letters", test::alphabet_bytes(500000, 4, 43), 0x2476A111F1A423A8u, 179901,
         0xB2AE6C28943E1EB2u},
        {"random", test::random_bytes(100000, 44), 0x1F1170ECDCF333CDu, 112469,
         0xFE7694166E0C7800u},
    };
    for (const Packed& c : cases) {
        const test::Bytes stream = test::pack(c.input);
        EXPECT_EQ(digest(c.input), c.input_digest) << c.name;
        EXPECT_EQ(stream.size(), c.stream_size) << c.name;
        EXPECT_EQ(digest(stream), c.stream_digest) << c.name;
    }
}

}  // namespace
