#include <gtest/gtest.h>

#include "adapters/memory_callbacks.hpp"
#include "bytes.hpp"
#include "core/codec.hpp"

namespace {

using test::Bytes;
using test::hex;

struct StreamCase {
    const char* name;
    const char* stream;
    const char* expected;
};

void PrintTo(const StreamCase& c, std::ostream* os) {
    *os << c.stream;
}

class DecodeVector : public ::testing::TestWithParam<StreamCase> {};

TEST_P(DecodeVector, GivesExactBytes) {
    const StreamCase& c = GetParam();
    EXPECT_EQ(test::to_hex(test::unpack(hex(c.stream))), test::to_hex(hex(c.expected)));
}

INSTANTIATE_TEST_SUITE_P(
    Streams, DecodeVector,
    ::testing::Values(
        StreamCase{"empty", "", ""}, StreamCase{"one_literal", "01 41", "41"},
        StreamCase{"three_literals", "07 61 62 63", "61 62 63"},
        StreamCase{"pair_overlapping_its_output", "01 61 00 60", "61 61 61 61 61 61 61 61 61 61"},
        StreamCase{"pair_into_initial_zeros", "00 EE FF",
                   "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
        StreamCase{"single_literal_then_longest_pair", "01 41 00 F0",
                   "41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41"},
        StreamCase{"pair_wrapping_past_the_window_end", "07 41 42 43 FF FF",
                   "41 42 43 00 41 42 43 00 41 42 43 00 41 42 43 00 41 42 43 00 41"},
        StreamCase{"pair_from_unwritten_window", "00 34 12", "00 00 00 00"},
        // Truncated streams end silently with what was complete.
        StreamCase{"flag_byte_alone", "FF", ""},
        StreamCase{"missing_second_pair_byte", "61 62 63", "62"},
        StreamCase{"cut_after_first_pair_byte", "05 41 00 00 42 00", "41 41 41 41 42"},
        // A pad byte after a full group reads as a flag byte with no literal.
        StreamCase{"pad_after_full_group", "FF 31 32 33 34 35 36 37 38 09",
                   "31 32 33 34 35 36 37 38"},
        // A pad byte after a short group reads as half a pair.
        StreamCase{"pad_after_short_group", "03 61 62 03", "61 62"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Decode, PairsReachBackAcrossTheWholeWindow) {
    // After 4096 literals the write position is back at 0, which still holds
    // the oldest byte: the pair P = 0, L = 18 copies the first 18 bytes.
    Bytes stream;
    Bytes expected;
    for (int group = 0; group < 512; ++group) {
        stream.push_back(0xFF);
        for (int k = 0; k < 8; ++k) {
            const auto b = static_cast<std::uint8_t>((group * 8 + k) * 7 + group);
            stream.push_back(b);
            expected.push_back(b);
        }
    }
    stream.insert(stream.end(), {0x00, 0x00, 0xF0});
    for (std::size_t k = 0; k < 18; ++k) expected.push_back(expected[k]);
    EXPECT_EQ(test::unpack(stream), expected);
}

TEST(Decode, StopsAtTheFirstFailedWrite) {
    const Bytes stream = hex("01 61 00 60");  // ten letters a
    lzss::MemorySource in{stream.data(), stream.size(), 0};
    std::uint8_t out[4];
    lzss::MemorySink sink{out, sizeof out, 0};
    lzss::LzssCodec codec{};
    codec.source = &in;
    codec.sink = &sink;
    codec.read_byte = lzss::memory_read_byte;
    codec.write_byte = lzss::memory_write_byte;
    codec.decode();
    EXPECT_EQ(sink.size, 4u);
    // Decoding stopped in the pair: its second byte was read, nothing after.
    EXPECT_EQ(in.pos, 4u);
    EXPECT_EQ(codec.packed_size, 0);
}

TEST(Decode, BlocksGiveWhatByteByByteGives) {
    // Random bytes as a stream: pairs at every distance, overlapping and
    // into the initial zeros, over several input and output blocks, cut
    // anywhere; then the same with a sink that fills up part way.
    for (std::size_t size : {1, 2, 16, 17, 18, 35, 5000, 70000, 300000}) {
        const Bytes stream = test::random_bytes(size, static_cast<std::uint32_t>(size));
        const Bytes whole = test::unpack_into(stream, 9 * size, true);
        EXPECT_TRUE(test::unpack_into(stream, 9 * size, false) == whole) << size;
        const std::size_t part = whole.size() / 3;
        EXPECT_TRUE(test::unpack_into(stream, part, false) ==
                    Bytes(whole.begin(), whole.begin() + part))
            << size;
    }
}

}  // namespace
