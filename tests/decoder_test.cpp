#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "byte_callbacks.hpp"
#include "bytes.hpp"
#include "core/block_decoder.hpp"
#include "core/decoder.hpp"
#include "core/memory_streams.hpp"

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
    lzss::decode(lzss::block_source(in), lzss::block_sink(sink));
    EXPECT_EQ(sink.size, 4u);
    // Decoding stopped in the pair: its second byte was read, nothing after.
    EXPECT_EQ(in.pos, 4u);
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

// The stream format decoded the plainest way: a 4096-byte ring of zeros,
// one flag bit and one byte at a time, stopping where a unit is cut short.
Bytes reference_decode(const Bytes& stream) {
    std::vector<std::uint8_t> ring(4096, 0);
    Bytes out;
    std::size_t w = 0;
    std::size_t i = 0;
    while (i < stream.size()) {
        const unsigned flags = stream[i++];
        for (int unit = 0; unit < 8; ++unit) {
            if (flags >> unit & 1) {
                if (i + 1 > stream.size()) return out;
                out.push_back(stream[i]);
                ring[w++ % 4096] = stream[i++];
            } else {
                if (i + 2 > stream.size()) return out;
                const unsigned pos = stream[i] | (stream[i + 1] & 0x0F) << 8;
                const unsigned len = (stream[i + 1] >> 4) + 3;
                i += 2;
                for (unsigned k = 0; k < len; ++k) {
                    const std::uint8_t c = ring[(pos + k) % 4096];
                    out.push_back(c);
                    ring[w++ % 4096] = c;
                }
            }
        }
    }
    return out;
}

// A stream made unit by unit to reach every case of the block decoder:
// stretches of groups whose flag bytes vary, repeat one value, or are all
// literals, all pairs or all pairs of 18 bytes (long enough to fill whole
// input blocks, so that both of its loops run and switch, and to end a
// group at the very end of the output buffer); literal runs of every
// length; pairs 1..18 bytes back (overlapping their own output), far back,
// exactly the whole window back, and into the never-written zeros, of every
// length with the longest ones frequent.
Bytes crafted_stream(std::size_t groups, std::uint32_t seed) {
    std::mt19937 rng(seed);
    static const unsigned DISTANCES[] = {1,  2,  3,  4,  5,  7,  8,    9,
                                         15, 16, 17, 18, 19, 32, 4095, 4096};
    Bytes stream;
    std::size_t w = 0;
    unsigned mode = 0;
    unsigned fixed = 0;
    std::size_t stretch = 0;
    for (std::size_t g = 0; g < groups; ++g) {
        if (stretch == 0) {
            mode = rng() % 5;
            fixed = rng() % 256;
            stretch = 1 + rng() % 12000;
        }
        --stretch;
        const unsigned flags = mode == 0   ? rng() % 256
                               : mode == 1 ? fixed
                               : mode == 2 ? 0xFF
                                           : 0x00;
        stream.push_back(static_cast<std::uint8_t>(flags));
        for (int unit = 0; unit < 8; ++unit) {
            if (flags >> unit & 1) {
                stream.push_back(static_cast<std::uint8_t>(rng()));
                ++w;
                continue;
            }
            const unsigned pick = rng() % 24;
            unsigned pos;
            if (pick < 16) {
                pos = static_cast<unsigned>(w - DISTANCES[pick]) & 0xFFF;
            } else {
                // Anywhere in the window; while fewer than 4096 bytes have
                // been made, often a position never written.
                pos = rng() % 4096;
            }
            const unsigned r = rng() % 8;
            const unsigned len = mode == 4 ? 18 : r < 3 ? 16 + r : 3 + rng() % 16;
            stream.push_back(static_cast<std::uint8_t>(pos & 0xFF));
            stream.push_back(static_cast<std::uint8_t>(pos >> 8 | (len - 3) << 4));
            w += len;
        }
    }
    return stream;
}

// Decodes `stream` into a sink of `capacity` bytes, through the codec's
// decode, byte by byte through the plain decoder of the byte callbacks, or
// straight through one of the two block decoders.
enum class Path { codec_blocks, codec_bytes, decoder_blocks, small_blocks };

Bytes decode_by(Path path, const Bytes& stream, std::size_t capacity) {
    lzss::MemorySource in{stream.data(), stream.size(), 0};
    Bytes out(capacity);
    lzss::MemorySink sink{out.data(), out.size(), 0};
    switch (path) {
        case Path::codec_blocks:
            lzss::decode(lzss::block_source(in), lzss::block_sink(sink));
            break;
        case Path::codec_bytes:
            test::decode_bytes(test::memory_read_byte, &in, test::memory_write_byte, &sink);
            break;
        case Path::decoder_blocks: {
            // One record for two decodes: nothing carries over.
            static const auto blocks = std::make_unique<lzss::DecoderBlocks>();
            lzss::decode_blocks(*blocks, lzss::memory_read_block, lzss::memory_write_block, &in,
                                &sink);
            break;
        }
        case Path::small_blocks:
            lzss::decode_small_blocks(lzss::memory_read_block, lzss::memory_write_block, &in,
                                      &sink);
            break;
    }
    out.resize(sink.size);
    return out;
}

constexpr Path ALL_PATHS[] = {Path::codec_blocks, Path::codec_bytes, Path::decoder_blocks,
                              Path::small_blocks};

// Cut points on, just before and just after the first input block boundary
// of both block decoders, near later ones, at the start and at the end.
std::vector<std::size_t> cuts_of(std::size_t size) {
    std::vector<std::size_t> cuts = {0, 1, 2, 3, 17, 18, 35};
    for (std::size_t block : {std::size_t{16 * 1024}, lzss::DecoderBlocks::IN_BLOCK}) {
        // Later blocks start where the kept part of a group shifts them.
        for (std::size_t d = 0; d <= 18; ++d) cuts.push_back(block + d - 9);
        for (std::size_t k = 2; k <= 3; ++k) {
            for (std::size_t d : {0, 9, 18}) cuts.push_back(k * block + d - 9);
        }
    }
    for (std::size_t d = 1; d <= 2; ++d) cuts.push_back(size - d);
    std::erase_if(cuts, [size](std::size_t c) { return c >= size; });
    return cuts;
}

TEST(Decode, EveryPathGivesWhatThePlainDecoderGives) {
    std::vector<std::pair<std::string, Bytes>> streams;
    // The longer streams make a megabyte or so, over several input and
    // output blocks.
    for (std::uint32_t seed : {1u, 2u}) {
        streams.emplace_back("crafted " + std::to_string(seed), crafted_stream(16000, seed));
    }
    streams.emplace_back("crafted short", crafted_stream(40, 4));
    streams.emplace_back("random", test::random_bytes(100000, 5));
    streams.emplace_back("packed", test::pack(test::text_and_code(300000, 6)));
    for (const auto& [name, stream] : streams) {
        std::vector<Bytes> cut_streams = {stream};
        for (std::size_t cut : cuts_of(stream.size())) {
            cut_streams.emplace_back(stream.begin(), stream.begin() + cut);
        }
        Bytes padded = stream;
        padded.push_back(0x5A);
        cut_streams.push_back(padded);
        for (const Bytes& s : cut_streams) {
            const Bytes expected = reference_decode(s);
            for (Path path : ALL_PATHS) {
                // No check per byte: a vector's difference would fill the log.
                EXPECT_TRUE(decode_by(path, s, 9 * s.size()) == expected)
                    << name << ", " << s.size() << " bytes, path " << static_cast<int>(path);
            }
        }
    }
}

// A stream whose every group opens with a pair `first` bytes back and goes
// on with literals and pairs 4079..4096 bytes back (distances the standard
// packer never uses), for `output_size` bytes. The block decoders hand
// their output over between groups, so the first bytes after every block
// boundary are copied from the far end of the window carried over; the
// pairs of the first 4096 bytes copy the window's initial zeros.
Bytes far_pairs_stream(unsigned first, std::size_t output_size, std::uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes stream;
    std::size_t w = 0;
    while (w < output_size) {
        const unsigned flags = rng() & 0xFE;
        stream.push_back(static_cast<std::uint8_t>(flags));
        for (int unit = 0; unit < 8; ++unit) {
            if (flags >> unit & 1) {
                stream.push_back(static_cast<std::uint8_t>(rng()));
                ++w;
                continue;
            }
            const unsigned back = unit == 0 ? first : 4079 + rng() % 18;
            const unsigned pos = static_cast<unsigned>(w - back) & 0xFFF;
            const unsigned len = rng() % 4 == 0 ? 18 : 3 + rng() % 16;
            stream.push_back(static_cast<std::uint8_t>(pos & 0xFF));
            stream.push_back(static_cast<std::uint8_t>(pos >> 8 | (len - 3) << 4));
            w += len;
        }
    }
    return stream;
}

TEST(Decode, PairsFromTheWindowsFarEndCrossEveryBlockBoundary) {
    // Past three of the large decoder's output blocks, and many more of the
    // small one's.
    const std::size_t output_size = 3 * lzss::DecoderBlocks::OUT_BLOCK + 8192;
    for (unsigned first = 4079; first <= 4096; ++first) {
        const Bytes stream = far_pairs_stream(first, output_size, first);
        const Bytes expected = reference_decode(stream);
        // The first window's worth is mostly copied zeros.
        ASSERT_GT(std::count(expected.begin(), expected.begin() + 4096, 0), 1000);
        for (Path path : ALL_PATHS) {
            EXPECT_TRUE(decode_by(path, stream, expected.size() + 64) == expected)
                << first << " back, path " << static_cast<int>(path);
        }
    }
}

// Records the size of every block handed to it, accepting all.
struct RecordingSink {
    std::vector<std::size_t> blocks;
    static std::size_t write(void* sink, const std::uint8_t*, std::size_t n) {
        static_cast<RecordingSink*>(sink)->blocks.push_back(n);
        return n;
    }
};

// Takes all of every block but its `fail_at`-th, of which it takes only
// half, and would take all again after that.
struct FailingSink {
    Bytes taken;
    std::size_t calls;
    std::size_t fail_at;
    static std::size_t write(void* sink, const std::uint8_t* from, std::size_t n) {
        auto* self = static_cast<FailingSink*>(sink);
        const std::size_t take = self->calls++ == self->fail_at ? n / 2 : n;
        self->taken.insert(self->taken.end(), from, from + take);
        return take;
    }
};

TEST(Decode, SinksThatStopAnywhereGetWhatCameBefore) {
    const Bytes stream = crafted_stream(12000, 7);
    const Bytes expected = reference_decode(stream);
    ASSERT_GT(expected.size(), 2 * lzss::DecoderBlocks::OUT_BLOCK);
    // Capacities at, just before and just after each block boundary the
    // block decoders hand over, and in between.
    std::vector<std::size_t> capacities = {
        0, 1, 2, 17, 18, 19, 1000, expected.size() - 1, expected.size()};
    for (bool small : {false, true}) {
        lzss::MemorySource in{stream.data(), stream.size(), 0};
        RecordingSink recorder;
        if (small) {
            lzss::decode_small_blocks(lzss::memory_read_block, RecordingSink::write, &in,
                                      &recorder);
        } else {
            auto blocks = std::make_unique<lzss::DecoderBlocks>();
            lzss::decode_blocks(*blocks, lzss::memory_read_block, RecordingSink::write, &in,
                                &recorder);
        }
        // The first few boundaries and the last stand for the others.
        std::size_t boundary = 0;
        for (std::size_t b = 0; b < recorder.blocks.size(); ++b) {
            const std::size_t n = recorder.blocks[b];
            boundary += n;
            if (b >= 3 && b + 2 < recorder.blocks.size()) continue;
            for (std::size_t d : {boundary - 1, boundary, boundary + 1, boundary - n / 2}) {
                capacities.push_back(d);
            }
        }
        EXPECT_EQ(boundary, expected.size());
        // A write that fails part way is the last, even to a sink that
        // would take more.
        for (std::size_t fail_at = 0; fail_at < std::min<std::size_t>(recorder.blocks.size(), 4);
             ++fail_at) {
            lzss::MemorySource again{stream.data(), stream.size(), 0};
            FailingSink failing{{}, 0, fail_at};
            if (small) {
                lzss::decode_small_blocks(lzss::memory_read_block, FailingSink::write, &again,
                                          &failing);
            } else {
                auto blocks = std::make_unique<lzss::DecoderBlocks>();
                lzss::decode_blocks(*blocks, lzss::memory_read_block, FailingSink::write, &again,
                                    &failing);
            }
            EXPECT_EQ(failing.calls, fail_at + 1);
            EXPECT_TRUE(failing.taken ==
                        Bytes(expected.begin(), expected.begin() + failing.taken.size()));
        }
    }
    for (std::size_t capacity : capacities) {
        const std::size_t kept = std::min(capacity, expected.size());
        const Bytes prefix(expected.begin(), expected.begin() + kept);
        for (Path path : ALL_PATHS) {
            EXPECT_TRUE(decode_by(path, stream, capacity) == prefix)
                << "capacity " << capacity << ", path " << static_cast<int>(path);
        }
    }
}

}  // namespace
