// The in-process API gives exactly the bytes of the matching commands.

#include "cli_preamble.hpp"

namespace {

using namespace cli_test;

TEST(Library, PackGivesTheBytesOfEachCommand) {
    // Edge sizes: nothing at all, a few literals, 18 zeros (the longest match length), and 70001
    // bytes, more than the 65535 a two-byte header can state.
    const Bytes inputs[] = {{},
                            text("ab"),
                            text("abc"),
                            Bytes(18, 0),
                            test::alphabet_bytes(20000, 5, 3),
                            test::random_bytes(70001, 4)};
    for (const Bytes& input : inputs) {
        for (const test::Packing& c : test::PACKINGS) {
            std::string warning;  // the largest input overflows the headers
            EXPECT_EQ(lzss::pack(input, c.same, c.even != 0).bytes,
                      test::run_command(c.word, input, &warning))
                << c.word << " on " << input.size() << " bytes";
        }
    }
    // The length 5 counts its own two bytes and the three of the stream, but not the final pad
    // byte that makes the total even.
    EXPECT_EQ(lzss::pack(text("ab"), Framing::packed_length, true).bytes, hex("00 05 03 61 62 03"));
    EXPECT_EQ(lzss::pack(text("ab")).bytes, hex("03 61 62"));
}

TEST(Library, UnpackRestoresBareStreams) {
    // Flag byte 01 marks one literal, 61; the match after it has length 6 + 3 = 9 and reads bytes
    // it has just written, giving ten in all.
    EXPECT_EQ(lzss::unpack(hex("01 61 00 60")).bytes, Bytes(10, 'a'));
    EXPECT_EQ(lzss::unpack({}).bytes, Bytes{});
    // Cut streams and pad bytes give what decoding gives, nothing more.
    for (const char* stream : {"FF", "61 62 63", "05 41 00 00 42 00", "03 61 62 03",
                               "FF 31 32 33 34 35 36 37 38 09", "07 41 42 43 FF FF"}) {
        EXPECT_EQ(lzss::unpack(hex(stream)).bytes, test::unpack(hex(stream))) << stream;
    }
    const Bytes input = test::alphabet_bytes(100000, 7, 9);
    EXPECT_EQ(lzss::unpack(lzss::pack(input).bytes).bytes, input);
    EXPECT_EQ(lzss::unpack(lzss::pack(input, Framing::bare, true).bytes).bytes, input);
    const Bytes framed = lzss::pack(input, Framing::input_size).bytes;
    // unpack takes a bare stream, so the two header bytes must be dropped first or they would be
    // decoded as data.
    EXPECT_EQ(lzss::unpack(std::span(framed).subspan(2)).bytes, input);
}

}  // namespace
