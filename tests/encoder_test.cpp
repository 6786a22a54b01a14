#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "byte_callbacks.hpp"
#include "bytes.hpp"
#include "core/codec.hpp"
#include "core/decoder.hpp"
#include "core/memory_streams.hpp"
#include "reference_packer.hpp"

namespace {

using test::Bytes;
using test::hex;
using test::text;

Bytes repeat(const Bytes& unit, std::size_t times) {
    Bytes out;
    for (std::size_t i = 0; i < times; ++i) out.insert(out.end(), unit.begin(), unit.end());
    return out;
}

struct PackCase {
    const char* name;
    Bytes input;
    const char* stream;
};

void PrintTo(const PackCase& c, std::ostream* os) {
    *os << c.name;
}

class PackVector : public ::testing::TestWithParam<PackCase> {};

TEST_P(PackVector, GivesExactStream) {
    const PackCase& c = GetParam();
    std::int64_t packed_size = -1;
    const Bytes stream = test::pack(c.input, &packed_size);
    EXPECT_EQ(test::to_hex(stream), test::to_hex(hex(c.stream)));
    EXPECT_EQ(packed_size, static_cast<std::int64_t>(stream.size()));
    EXPECT_EQ(test::unpack(stream), c.input);
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, PackVector,
    ::testing::Values(PackCase{"empty", {}, ""}, PackCase{"A", text("A"), "01 41"},
                      PackCase{"ab", text("ab"), "03 61 62"},
                      PackCase{"abc", text("abc"), "07 61 62 63"},
                      PackCase{"ten_a", Bytes(10, 'a'), "01 61 00 60"},
                      PackCase{"abc_four_times", repeat(text("abc"), 4), "07 61 62 63 00 60"},
                      // Matches into the zeros the window starts with.
                      PackCase{"eighteen_zeros", Bytes(18, 0), "00 EE FF"},
                      // The last two bytes are too few for a pair.
                      PackCase{"twenty_zeros", Bytes(20, 0), "06 EE FF 00 00"},
                      // The final pair is the match the tree walk meets first.
                      PackCase{"forty_ff", Bytes(40, 0xFF), "01 FF 00 F0 12 F0 16 00"},
                      PackCase{"eight_literals_fill_a_group", text("abcdefgh"),
                               "FF 61 62 63 64 65 66 67 68"},
                      PackCase{"nine_literals_open_a_second_group", text("abcdefghi"),
                               "FF 61 62 63 64 65 66 67 68 01 69"}),
    [](const auto& info) { return std::string(info.param.name); });

// A unit of a parsed stream: a literal (length 0) or a pair.
struct Unit {
    int pos;
    int len;
};

std::vector<Unit> parse_units(const Bytes& stream) {
    std::vector<Unit> units;
    std::size_t i = 0;
    while (i < stream.size()) {
        const std::uint8_t flags = stream[i++];
        for (int k = 0; k < 8 && i < stream.size(); ++k) {
            if (flags & (1 << k)) {
                units.push_back({stream[i++], 0});
            } else {
                units.push_back(
                    {stream[i] | (stream[i + 1] & 0x0F) << 8, (stream[i + 1] >> 4) + 3});
                i += 2;
            }
        }
    }
    return units;
}

TEST(Pack, SentenceRepeatedPastTheWindow) {
    const Bytes sentence = text("The quick brown fox jumps over the lazy dog. ");
    ASSERT_EQ(sentence.size(), 45u);
    const Bytes input = repeat(sentence, 100);
    const Bytes stream = test::pack(input);
    EXPECT_EQ(stream.size(), 577u);
    EXPECT_EQ(test::unpack(stream), input);

    const std::vector<Unit> units = parse_units(stream);
    ASSERT_EQ(units.size(), 32u + 1 + 10 + 248);
    int out = 0;  // stream position of the unit's first byte
    for (std::size_t i = 0; i < units.size(); ++i) {
        const Unit& u = units[i];
        if (i == 32) {
            // "he " of the second "the" copies "he " of "The".
            EXPECT_EQ(u.pos, 1);
            EXPECT_EQ(u.len, 3);
        } else if (i < 43) {
            EXPECT_EQ(u.len, 0) << "unit " << i;
        } else {
            // Identical keys replace older ones, so every copy is one sentence back.
            EXPECT_EQ(u.len, i + 1 == units.size() ? 9 : 18) << "unit " << i;
            EXPECT_EQ(u.pos, (out - 45) & 0xFFF) << "unit " << i;
        }
        out += u.len == 0 ? 1 : u.len;
    }
}

TEST(Pack, RandomBytesCostAboutNineEighths) {
    const Bytes input = test::random_bytes(100000, 1);
    const Bytes stream = test::pack(input);
    EXPECT_EQ(test::unpack(stream), input);
    EXPECT_GT(stream.size(), input.size() * 9 / 8 - 500);
    EXPECT_LE(stream.size(), input.size() * 9 / 8 + 1);
}

Bytes long_runs(std::size_t size) {
    Bytes out;
    std::uint32_t x = 12345;
    while (out.size() < size) {
        x = x * 1103515245 + 12345;
        out.insert(out.end(), (x >> 8) % 300 + 1, static_cast<std::uint8_t>(x >> 24));
    }
    out.resize(size);
    return out;
}

// Copies of earlier stretches with a byte changed now and then: runs of
// equal keys that keep breaking off and starting again.
Bytes edited_repeats(std::size_t size) {
    Bytes out = test::random_bytes(600, 11);
    std::uint32_t x = 99;
    while (out.size() < size) {
        x = x * 1103515245 + 12345;
        const std::size_t back = 1 + (x >> 8) % 3000 % out.size();
        const std::size_t run = 10 + (x >> 20) % 90;
        for (std::size_t k = 0; k < run; ++k) out.push_back(out[out.size() - back]);
        out.push_back(static_cast<std::uint8_t>(x >> 24));
    }
    out.resize(size);
    return out;
}

std::vector<std::pair<std::string, Bytes>> varied_inputs() {
    std::vector<std::pair<std::string, Bytes>> inputs;
    for (std::size_t size :
         {1, 2, 3, 17, 18, 19, 34, 35, 36, 4095, 4096, 4097, 4113, 65535, 65536, 65537}) {
        inputs.emplace_back("random " + std::to_string(size), test::random_bytes(size, 3));
        inputs.emplace_back("binary alphabet " + std::to_string(size),
                            test::alphabet_bytes(size, 2, 4));
    }
    inputs.emplace_back("zeros", Bytes(100000, 0));
    inputs.emplace_back("long runs", long_runs(300000));
    inputs.emplace_back("four letters", test::alphabet_bytes(300000, 4, 5));
    inputs.emplace_back("edited repeats", edited_repeats(300000));
    for (std::size_t distance : {4076, 4077, 4078, 4079, 4095, 4096, 4097}) {
        inputs.emplace_back("repeat at " + std::to_string(distance),
                            test::repeats_at(20000, distance, 7));
    }
    inputs.emplace_back("text and code", test::text_and_code(4 << 20, 31));
    return inputs;
}

TEST(Pack, MatchesThePlainCoderByteForByte) {
    // The fast walks, the walks run side by side and the direct callbacks
    // must not change a single byte.
    for (const auto& [name, input] : varied_inputs()) {
        EXPECT_TRUE(test::pack(input) == test::reference_pack(input)) << name;
    }
}

// Counters and sorted lines grow the trees into chains of thousands of
// nodes, which the packer keeps as sorted arrays and skips along; the
// inputs change character on the way, so that trees take up chains and let
// them go again.
std::vector<std::pair<std::string, Bytes>> sorted_inputs() {
    const auto concat = [](std::initializer_list<Bytes> parts) {
        Bytes out;
        for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
        return out;
    };
    return {
        {"64-bit counters", test::counters(100000, 8, 0)},
        {"64-bit counters over a carry", test::counters(60000, 8, (1ull << 40) - 3000)},
        {"32-bit counters", test::counters(100000, 4, 0)},
        {"32-bit counters by 3", test::counters(50000, 4, 123456, 3)},
        {"16-bit counters, wrapping", test::counters(150000, 2, 60000)},
        {"32-bit counters down", test::counters(60000, 4, 1u << 20, -1)},
        {"sorted lines", test::sorted_lines(100000)},
        {"counters, text, counters",
         concat({test::counters(30000, 4, 0), test::prose(30000, 3), test::counters(40000, 8, 7)})},
        {"short counters", test::counters(4200, 8, 0)},
    };
}

TEST(Pack, SortedDataMatchesThePlainCoder) {
    // The default rules; chains kept from two nodes on, by trees that look
    // at every walk; chains let go of again and again, as never worth it;
    // and some in between.
    const lzss::tree::ChainRules rules[] = {
        {}, {2, 1, 1, 1}, {3, 2, 1, 2, 16, 1000, 2}, {5, 4, 7, 20, 64, 4, 3}};
    for (const auto& [name, input] : sorted_inputs()) {
        const Bytes expected = test::reference_pack(input);
        for (const auto& r : rules) {
            EXPECT_TRUE(test::pack(input, r) == expected) << name << ", chains from " << r.track_at;
        }
    }
}

TEST(Pack, RoundTripsVariedData) {
    const auto inputs = varied_inputs();
    for (const auto& [name, input] : inputs) {
        std::int64_t packed_size = -1;
        const Bytes stream = test::pack(input, &packed_size);
        EXPECT_EQ(packed_size, static_cast<std::int64_t>(stream.size())) << name;
        EXPECT_TRUE(test::unpack(stream) == input) << name;
    }
}

// Blocks made of byte callbacks, called through the pointers, into a
// growing vector: the same bytes must come out as through memory blocks.
Bytes code_through_pointers(const Bytes& input, bool pack) {
    lzss::MemorySource in{input.data(), input.size(), 0};
    Bytes out;
    test::ByteSource source{test::memory_read_byte, &in};
    test::ByteSink sink{test::vector_write_byte, &out};
    if (pack) {
        auto codec = std::make_unique<lzss::LzssCodec>();
        const std::int64_t packed_size = codec->encode(source.blocks(), sink.blocks());
        EXPECT_EQ(packed_size, static_cast<std::int64_t>(out.size()));
    } else {
        lzss::decode(source.blocks(), sink.blocks());
    }
    return out;
}

TEST(Pack, AnyCallbacksGiveTheSameBytes) {
    for (const Bytes& input :
         {Bytes{}, text("abc"), Bytes(40, 0xFF), test::text_and_code(300000, 31),
          test::alphabet_bytes(50000, 3, 8)}) {
        const Bytes stream = test::pack(input);
        EXPECT_EQ(code_through_pointers(input, true), stream);
        EXPECT_EQ(code_through_pointers(stream, false), input);
    }
}

TEST(Pack, StopsReadingAtTheFirstFailedWrite) {
    const Bytes input = test::random_bytes(1 << 20, 12);
    const Bytes full = test::pack(input);
    for (const bool blocks : {true, false}) {
        lzss::MemorySource in{input.data(), input.size(), 0};
        Bytes out(100);
        lzss::MemorySink sink{out.data(), out.size(), 0};
        test::ByteSource bytes_in{test::memory_read_byte, &in};
        test::ByteSink bytes_out{test::memory_write_byte, &sink};
        auto codec = std::make_unique<lzss::LzssCodec>();
        codec->encode(blocks ? lzss::block_source(in) : bytes_in.blocks(),
                      blocks ? lzss::block_sink(sink) : bytes_out.blocks());
        // What did reach the sink is the stream's start, and packing gave up
        // long before the end of the input.
        EXPECT_EQ(out, Bytes(full.begin(), full.begin() + 100)) << blocks;
        EXPECT_LT(in.pos, 100000u) << blocks;
    }
}

}  // namespace
