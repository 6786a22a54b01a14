// The tiny C decoder gives, in each of its ways, what the library's
// unpacker gives: for hand-made vectors, cut streams and pad bytes, the fuzz
// corpus, packed data of every kind and random bytes; it refuses what the
// library refuses, with the same statuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "bytes.hpp"
#include "lzss/lzss.h"
#include "lzss/lzss.hpp"
#include "lzss_tiny.h"
#include "packings.hpp"

namespace {

using test::Bytes;
using test::hex;

// `bytes` is cut to the length the decoder reported, not to the room it was given, so a refused
// call that reports 0 gives empty bytes.
struct Outcome {
    int status;
    Bytes bytes;
};

// The whole stream into a buffer of exactly `capacity` bytes.
Outcome linear(const Bytes& stream, std::size_t capacity) {
    // Exact sizes on the heap, so that the sanitizers see any step outside.
    const std::unique_ptr<unsigned char[]> in(new unsigned char[stream.size() + 1]);
    std::copy(stream.begin(), stream.end(), in.get());
    const std::unique_ptr<unsigned char[]> out(new unsigned char[capacity + 1]);
    // An arbitrary start value that the decoder has to overwrite on every path, refusals included,
    // because the returned bytes are cut to it.
    std::size_t size = 12345;
    // An empty stream and a capacity of 0 are passed as null pointers, so null together with a
    // length of 0 has to be accepted here.
    const int status = lzss_tiny_unpack(stream.empty() ? nullptr : in.get(), stream.size(),
                                        capacity == 0 ? nullptr : out.get(), capacity, &size);
    return {status, Bytes(out.get(), out.get() + size)};
}

// In chunks of `in_chunk` input bytes into chunks of `out_chunk` output.
Bytes streamed(const Bytes& stream, std::size_t in_chunk, std::size_t out_chunk) {
    const auto state = std::make_unique<lzss_tiny_stream>();
    // One state serves the whole stream and is set up once. A chunk may end between a flag byte
    // and its units or between the two bytes of a pair, and the state has to carry the decoder
    // over that gap.
    lzss_tiny_stream_init(state.get());
    Bytes made;
    std::vector<unsigned char> out(out_chunk);
    std::size_t at = 0;
    // The body runs at least once, so an empty stream still makes one call with no input.
    do {
        const std::size_t chunk = std::min(in_chunk, stream.size() - at);
        std::size_t offset = 0;
        int status;
        // The same chunk is offered again from `offset` for as long as the output room fills up.
        // With an `out_chunk` of 1, a pair of 18 bytes takes many calls, some of which may use no
        // input at all.
        do {
            std::size_t used = 0;
            std::size_t got = 0;
            status = lzss_tiny_stream_unpack(state.get(), stream.data() + at + offset,
                                             chunk - offset, &used, out.data(), out.size(), &got);
            EXPECT_GE(status, 0);
            // EXPECT_GE does not leave the function, so an error has to end the loops here; the
            // bytes made so far then fail the caller's comparison.
            if (status < 0) return made;
            offset += used;
            made.insert(made.end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(got));
        } while (status == LZSS_TINY_OUTPUT_FULL);
        // Once the output is no longer full, the whole chunk must have been taken, half a pair
        // included. The next line steps over the chunk, so anything left unread would be lost.
        EXPECT_EQ(offset, chunk);
        at += chunk;
    } while (at < stream.size());
    return made;
}

// The stream at the end of a buffer `extra` bytes longer than its
// unpacked length.
Outcome in_place(const Bytes& stream, std::size_t unpacked, std::size_t extra) {
    const std::size_t size = unpacked + extra;
    const std::unique_ptr<unsigned char[]> buf(new unsigned char[size + 1]);
    // The stream is put flush with the end of the buffer while the output grows from its front.
    // The caller must make sure that unpacked + extra is at least the stream's size, or this would
    // start before the buffer.
    std::copy(stream.begin(), stream.end(), buf.get() + size - stream.size());
    std::size_t made = 12345;
    const int status = lzss_tiny_unpack_in_place(buf.get(), size, stream.size(), &made);
    return {status, Bytes(buf.get(), buf.get() + made)};
}

// Every way of the tiny decoder against the library's unpacker.
void check_stream(const Bytes& stream, const std::string& name) {
    SCOPED_TRACE(name);
    const lzss::Unpacked library = lzss::unpack(stream);
    // A bare stream has no header, so every sequence of bytes is expected to unpack. A failed
    // ASSERT leaves only this function, and the caller goes on with its next stream.
    ASSERT_EQ(library.status, lzss::Status::ok);
    const Bytes& want = library.bytes;

    const Outcome whole = linear(stream, want.size());
    EXPECT_EQ(whole.status, LZSS_TINY_OK);
    EXPECT_TRUE(whole.bytes == want);
    // With 100 bytes to spare the decoder must report the length it made, not the room it had.
    EXPECT_TRUE(linear(stream, want.size() + 100).bytes == want);
    if (!want.empty()) {
        // One byte too few refuses the whole output: the size comes back as 0 instead of the
        // length of what did fit.
        const Outcome short_by_one = linear(stream, want.size() - 1);
        EXPECT_EQ(short_by_one.status, LZSS_TINY_OUTPUT_TOO_SMALL);
        EXPECT_TRUE(short_by_one.bytes.empty());
        std::size_t size = 0;
        std::vector<unsigned char> out(want.size() - 1);
        // The library's C function gets the same short room and must refuse it too. For an output
        // of one byte the room is 0.
        EXPECT_EQ(
            lzss_unpack(stream.data(), stream.size(), out.data(), out.size(), &size, LZSS_BARE),
            LZSS_OUTPUT_TOO_SMALL);
    }

    // Input chunks of 1 cut the stream at every byte, so each flag byte and each pair is split.
    // Output chunks of 1 and 7 break off in the middle of longer pairs, and 18 is exactly the
    // longest pair.
    for (const auto& [in_chunk, out_chunk] : {std::pair<std::size_t, std::size_t>{1, 1},
                                              {1, 4096},
                                              {3, 7},
                                              {17, 1},
                                              {4096, 100000},
                                              {100000, 18}}) {
        EXPECT_TRUE(streamed(stream, in_chunk, out_chunk) == want) << in_chunk << " " << out_chunk;
    }

    std::size_t margin = 0;
    std::size_t size = 0;
    // The margin is the number of bytes the buffer needs beyond the unpacked length, so that the
    // output does not overtake stream bytes still to be read. The same call also gives the
    // unpacked length.
    ASSERT_EQ(lzss_tiny_margin(stream.data(), stream.size(), &margin, &size), LZSS_TINY_OK);
    EXPECT_EQ(size, want.size());
    // The library counts the same margin.
    const lzss::Result library_margin = lzss::in_place_margin(stream);
    EXPECT_EQ(library_margin.status, lzss::Status::ok);
    EXPECT_EQ(library_margin.size, margin);
    // Exactly the margin must be enough, and the next check shows that it is also the least that
    // is enough.
    const Outcome placed = in_place(stream, want.size(), margin);
    EXPECT_EQ(placed.status, LZSS_TINY_OK);
    EXPECT_TRUE(placed.bytes == want);
    // One byte less is refused, when that buffer still holds the stream.
    if (margin > 0 && want.size() + margin - 1 >= stream.size()) {
        const Outcome tight = in_place(stream, want.size(), margin - 1);
        EXPECT_EQ(tight.status, LZSS_TINY_OUTPUT_TOO_SMALL);
        EXPECT_TRUE(tight.bytes.empty());
    }
}

// Both byte strings are in hex. A flag byte rules up to eight units, lowest bit first: 1 is a
// literal byte, 0 a pair of two bytes whose length is the high half of the second byte plus 3. So
// 01 61 00 60 is the literal 61, then a pair of 6 + 3 = 9 bytes copied from the window's start,
// ten bytes of 61 in all.
struct Vector {
    const char* name;
    const char* stream;
    // A unit that is cut short gives nothing. In 61 62 63 the flags 61 have bit 0 set, which gives
    // the literal 62; bit 1 is clear, and the pair it announces has only the byte 63, so the
    // output is 62 alone.
    const char* expected;
};

// The decoder tests' vectors, cut streams and pad bytes among them, with
// the bytes they must give.
const Vector VECTORS[] = {
    {"empty", "", ""},
    {"one_literal", "01 41", "41"},
    {"three_literals", "07 61 62 63", "61 62 63"},
    {"pair_overlapping_its_output", "01 61 00 60", "61 61 61 61 61 61 61 61 61 61"},
    {"pair_into_initial_zeros", "00 EE FF",
     "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
    {"single_literal_then_longest_pair", "01 41 00 F0",
     "41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41"},
    {"pair_wrapping_past_the_window_end", "07 41 42 43 FF FF",
     "41 42 43 00 41 42 43 00 41 42 43 00 41 42 43 00 41 42 43 00 41"},
    {"pair_from_unwritten_window", "00 34 12", "00 00 00 00"},
    {"flag_byte_alone", "FF", ""},
    {"missing_second_pair_byte", "61 62 63", "62"},
    {"cut_after_first_pair_byte", "05 41 00 00 42 00", "41 41 41 41 42"},
    {"pad_after_full_group", "FF 31 32 33 34 35 36 37 38 09", "31 32 33 34 35 36 37 38"},
    {"pad_after_short_group", "03 61 62 03", "61 62"},
    {"two_flag_bytes_and_nothing_more", "FF 31 32 33 34 35 36 37 38 00", "31 32 33 34 35 36 37 38"},
};

TEST(Tiny, GivesTheVectorsBytes) {
    for (const Vector& v : VECTORS) {
        // This holds the decoder to bytes written by hand, while check_stream only holds it to the
        // library. A capacity of 64 is ample, as the longest vector gives 21 bytes, and comparing
        // hex text makes a failure readable.
        EXPECT_EQ(test::to_hex(linear(hex(v.stream), 64).bytes), test::to_hex(hex(v.expected)))
            << v.name;
        check_stream(hex(v.stream), v.name);
    }
}

TEST(Tiny, GivesWhatTheLibraryGivesForTheFuzzCorpus) {
    // Counted so that the test cannot pass on folders that are empty or nearly so.
    int files = 0;
    for (const char* folder : {"corpus", "regressions"}) {
        for (const auto& entry :
             std::filesystem::directory_iterator(std::string(LZSS_FUZZ_DIR) + "/" + folder)) {
            std::ifstream file(entry.path(), std::ios::binary);
            const Bytes bytes{std::istreambuf_iterator<char>(file), {}};
            // Each file is first taken as a bare stream just as it is, whatever it holds.
            check_stream(bytes, entry.path().filename().string());
            // Seeds are inputs to pack as much as streams.
            check_stream(test::pack(bytes), entry.path().filename().string() + " packed");
            ++files;
        }
    }
    EXPECT_GT(files, 10);
}

TEST(Tiny, UnpacksPackedDataOfEveryKind) {
    // The sizes lie at the edges of the format: 18 is the longest pair, 4095 to 4097 lie round the
    // 4096-byte window, and 70000 is more than 16 bits can count.
    for (const std::size_t size : {1, 18, 4095, 4096, 4097, 70000}) {
        // Seeding from the size keeps each input the same from run to run.
        const auto seed = static_cast<std::uint32_t>(size);
        const std::pair<const char*, Bytes> inputs[] = {
            {"prose", test::prose(size, seed)},
            {"machine code", test::machine_code(size, seed)},
            {"random", test::random_bytes(size, seed)},
            {"literals", test::all_literals(size)},
            {"zeros", Bytes(size, 0)},
            {"repeats", test::repeats_at(size, 4095, seed)},
        };
        for (const auto& [kind, input] : inputs) {
            const std::string name = std::string(kind) + " " + std::to_string(size);
            const Bytes stream = test::pack(input);
            // This compares the decoder with the library, not with `input`; a packer that lost
            // data would go unnoticed here.
            check_stream(stream, name);
            // The shortest stream uses pairs the standard packer never
            // sends.
            lzss::Options best;
            best.best = true;
            const lzss::Packed packed = lzss::pack(input, best);
            ASSERT_EQ(packed.status, lzss::Status::ok);
            check_stream(packed.bytes, name + " best");
            // Every cut of a short stream, and the pad byte of the E
            // commands.
            if (size <= 18) {
                // Cut 0 is the empty stream, and the full length is left out because it was
                // checked above. Each cut goes through every way of decoding, which is why only
                // the small sizes do this.
                for (std::size_t cut = 0; cut < stream.size(); ++cut) {
                    check_stream(Bytes(stream.begin(), stream.begin() + cut),
                                 name + " cut " + std::to_string(cut));
                }
            }
            Bytes padded = stream;
            // The pad is the low byte of the stream's length: 03 after a stream of 3 bytes, 00
            // after one of 256. It is added whether the length is odd or even.
            padded.push_back(static_cast<std::uint8_t>(stream.size()));
            check_stream(padded, name + " padded");
        }
    }
}

TEST(Tiny, GivesWhatTheLibraryGivesForRandomBytes) {
    // A flag byte with eight pairs takes 1 + 16 = 17 bytes, so 17 to 19 lie round the end of the
    // longest group. Random pairs also point at parts of the window that nothing has been written
    // to yet.
    for (const std::size_t size : {1, 2, 3, 17, 18, 19, 1000, 5000, 70000}) {
        check_stream(test::random_bytes(size, static_cast<std::uint32_t>(size) + 7),
                     "random " + std::to_string(size));
    }
}

// lzss_tiny_framed against lzss_unpack, for a file of each packing and
// its header changed.
TEST(Tiny, ChecksHeadersAsTheLibraryDoes) {
    // The last input is longer than a header of two bytes can count, so its length cannot stand
    // there in full.
    const Bytes inputs[] = {
        {}, test::text("ab"), test::text("abc"), test::prose(5000, 3), test::prose(70001, 4)};
    for (const Bytes& input : inputs) {
        for (const test::Packing& p : test::PACKINGS) {
            // A bare stream has no header to check, and lzss_tiny_framed refuses that framing as a
            // bad argument.
            if (p.framing == LZSS_BARE) continue;
            const Bytes file = test::frame(test::pack(input), input.size(), p).file;
            // The second header byte is moved by up to two either way, wrapping at 256, so 00 less
            // 2 becomes FE. A change of 0 keeps the header as it was framed.
            for (int change = -2; change <= 2; ++change) {
                Bytes changed = file;
                changed[1] = static_cast<std::uint8_t>(changed[1] + change);
                // Four files for each header: whole, without its last byte, cut inside the header
                // after one byte, and empty.
                for (const Bytes& candidate : {changed, Bytes(changed.begin(), changed.end() - 1),
                                               Bytes(1, changed[0]), Bytes()}) {
                    SCOPED_TRACE(std::string(p.word) + " " + std::to_string(input.size()) + " " +
                                 std::to_string(change) + " " + std::to_string(candidate.size()));
                    std::vector<unsigned char> library(1 << 20);
                    std::size_t library_size = 0;
                    const int library_status =
                        lzss_unpack(candidate.data(), candidate.size(), library.data(),
                                    library.size(), &library_size, p.framing);
                    library.resize(library_size);
                    const unsigned char* stream = nullptr;
                    std::size_t stream_size = 0;
                    const int status =
                        lzss_tiny_framed(candidate.empty() ? nullptr : candidate.data(),
                                         candidate.size(), p.framing, &stream, &stream_size);
                    // The two sets of status codes are compared as plain numbers, so the tiny
                    // decoder's values have to stay equal to the library's.
                    EXPECT_EQ(status, library_status);
                    if (status != LZSS_TINY_OK) continue;
                    // Nothing is copied: the stream is a pointer into the caller's file just past
                    // the two header bytes, and lives only as long as that file.
                    EXPECT_EQ(stream, candidate.data() + 2);
                    EXPECT_EQ(stream_size, candidate.size() - 2);
                    EXPECT_TRUE(linear(Bytes(stream, stream + stream_size), 1 << 20).bytes ==
                                library);
                }
            }
        }
    }
}

// The margin a packer counts as it writes is the margin of the bytes it
// wrote after the header, streaming or in memory, for every packing.
TEST(Tiny, PackersCountTheMarginOfWhatTheyWrite) {
    // Prose that packs well, then noise that does not. The output gets furthest ahead of the
    // stream before the end, which makes the margin greater than zero.
    Bytes input = test::prose(20000, 11);
    const Bytes noise = test::random_bytes(3000, 12);
    input.insert(input.end(), noise.begin(), noise.end());
    for (const test::Packing& p : test::PACKINGS) {
        for (const bool best : {false, true}) {
            lzss::Options options;
            options.framing = static_cast<lzss::Framing>(static_cast<int>(p.framing));
            options.even = p.even != 0;
            options.best = best;
            lzss::Packer packer(options);
            ASSERT_TRUE(packer);
            // A packer that has packed nothing yet reports a margin of 0.
            EXPECT_EQ(packer.in_place_margin(), 0u);
            const lzss::Packed packed = packer.pack(input);
            ASSERT_EQ(packed.status, lzss::Status::ok);
            // Worked out afresh from the finished file, this is the independent value that the
            // packer's own count must match.
            const lzss::Result file = lzss::in_place_margin(packed.bytes, options.framing);
            ASSERT_EQ(file.status, lzss::Status::ok);
            EXPECT_GT(file.size, 0u) << p.word;
            EXPECT_EQ(packer.in_place_margin(), file.size) << p.word << best;

            std::size_t at = 0;
            Bytes written;
            // The same packer is used a second time. The reader hands over as much input as the
            // buffer takes and returns 0 once the input is used up.
            const lzss::Streamed streamed = packer.pack(
                [&](std::span<std::uint8_t> buffer) {
                    const std::size_t n = std::min(buffer.size(), input.size() - at);
                    std::copy_n(input.begin() + static_cast<std::ptrdiff_t>(at), n, buffer.begin());
                    at += n;
                    return static_cast<std::ptrdiff_t>(n);
                },
                [&](std::span<const std::uint8_t> bytes) {
                    written.insert(written.end(), bytes.begin(), bytes.end());
                    return true;
                });
            ASSERT_TRUE(streamed);
            // No framing is given here, so the bytes handed to the writer are measured as a stream
            // without a header, unlike the file from memory above.
            EXPECT_EQ(packer.in_place_margin(), lzss::in_place_margin(written).size)
                << p.word << best;
            EXPECT_EQ(packer.in_place_margin(), file.size) << p.word << best;

            // The tiny decoder unpacks the file in place with that margin.
            const unsigned char* stream = packed.bytes.data();
            std::size_t stream_size = packed.bytes.size();
            // A framed file has to lose its header first, as the in-place decoder takes a bare
            // stream; a bare file goes in whole.
            if (p.framing != LZSS_BARE) {
                ASSERT_EQ(lzss_tiny_framed(packed.bytes.data(), packed.bytes.size(), p.framing,
                                           &stream, &stream_size),
                          LZSS_TINY_OK);
            }
            const Outcome placed =
                in_place(Bytes(stream, stream + stream_size), input.size(), file.size);
            EXPECT_EQ(placed.status, LZSS_TINY_OK);
            EXPECT_TRUE(placed.bytes == input);
        }
    }
    // A framed file that unpacking refuses has no margin.
    std::size_t margin = 1;
    // The header 00 09 does not fit the two stream bytes that follow it, so the file is refused.
    // `margin` starts at 1 to show that a refusal sets it to 0.
    const unsigned char bad[] = {0x00, 0x09, 0x01, 0x41};
    EXPECT_EQ(lzss_in_place_margin(bad, sizeof bad, LZSS_PACKED_LENGTH, &margin), LZSS_BAD_HEADER);
    EXPECT_EQ(margin, 0u);
    EXPECT_EQ(lzss_in_place_margin(nullptr, 1, LZSS_BARE, &margin), LZSS_BAD_ARGUMENT);
    EXPECT_EQ(lzss_packer_margin(nullptr, nullptr), LZSS_BAD_ARGUMENT);
}

TEST(Tiny, RefusesBadArguments) {
    // A flag byte with no unit after it: a valid stream that makes no bytes.
    unsigned char byte = 0x01;
    unsigned char out[4];
    // Not 0 at the start, so that the check below proves a refused call clears it.
    std::size_t size = 7;
    EXPECT_EQ(lzss_tiny_unpack(nullptr, 1, out, 4, &size), LZSS_TINY_BAD_ARGUMENT);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(lzss_tiny_unpack(&byte, 1, nullptr, 4, &size), LZSS_TINY_BAD_ARGUMENT);
    EXPECT_EQ(lzss_tiny_unpack(&byte, 1, out, 4, nullptr), LZSS_TINY_BAD_ARGUMENT);
    EXPECT_EQ(lzss_tiny_unpack(nullptr, 0, nullptr, 0, &size), LZSS_TINY_OK);
    // A stream that makes nothing fits no room at all.
    EXPECT_EQ(lzss_tiny_unpack(&byte, 1, nullptr, 0, &size), LZSS_TINY_OK);

    // A stream of 5 bytes cannot lie in a buffer of 4. The two calls after it show that a null
    // buffer is accepted only with a size of 0.
    EXPECT_EQ(lzss_tiny_unpack_in_place(out, 4, 5, &size), LZSS_TINY_BAD_ARGUMENT);
    EXPECT_EQ(lzss_tiny_unpack_in_place(nullptr, 4, 0, &size), LZSS_TINY_BAD_ARGUMENT);
    EXPECT_EQ(lzss_tiny_unpack_in_place(nullptr, 0, 0, &size), LZSS_TINY_OK);

    const unsigned char* stream = nullptr;
    EXPECT_EQ(lzss_tiny_framed(out, 4, LZSS_BARE, &stream, &size), LZSS_TINY_BAD_ARGUMENT);
    EXPECT_EQ(lzss_tiny_framed(out, 4, 3, &stream, &size), LZSS_TINY_BAD_ARGUMENT);
    EXPECT_EQ(lzss_tiny_framed(nullptr, 4, LZSS_INPUT_SIZE, &stream, &size),
              LZSS_TINY_BAD_ARGUMENT);

    std::size_t margin = 0;
    EXPECT_EQ(lzss_tiny_margin(nullptr, 2, &margin, &size), LZSS_TINY_BAD_ARGUMENT);
    EXPECT_EQ(lzss_tiny_margin(&byte, 1, nullptr, &size), LZSS_TINY_BAD_ARGUMENT);

    std::size_t used = 0;
    EXPECT_EQ(lzss_tiny_stream_unpack(nullptr, &byte, 1, &used, out, 4, &size),
              LZSS_TINY_BAD_ARGUMENT);
}

// For each unit of a stream: the stream bytes read and the bytes made once
// it is done, walked plainly.
std::vector<std::pair<std::size_t, std::size_t>> unit_ends(const Bytes& stream) {
    // The first number counts flag bytes too. 01 61 00 60 gives (2, 1) for the literal and (4, 10)
    // for the pair.
    std::vector<std::pair<std::size_t, std::size_t>> ends;
    std::size_t i = 0;
    std::size_t n = 0;
    while (i < stream.size()) {
        const unsigned flags = stream[i++];
        for (int unit = 0; unit < 8; ++unit) {
            const std::size_t size = flags >> unit & 1 ? 1 : 2;
            // A unit cut off by the stream's end gives no entry, just as the decoder makes nothing
            // of it. This is also the way out when the stream ends exactly after a unit.
            if (stream.size() - i < size) return ends;
            // The high half of a pair's second byte, 0 to 15, stands for lengths of 3 to 18.
            n += size == 1 ? 1 : (stream[i + 1] >> 4) + 3;
            i += size;
            ends.emplace_back(i, n);
        }
    }
    return ends;
}

// A buffer too small for in-place unpacking is refused at the first unit
// whose bytes would run over a stream byte not yet read: every stream byte
// past that unit is as it was, and nothing past it was written.
TEST(Tiny, InPlaceRefusalLeavesUnreadBytes) {
    // Runs, or text, then bytes that do not pack: the output runs furthest
    // ahead of the stream before its end.
    const Bytes noise = test::random_bytes(200, 5);
    Bytes input(300 + noise.size(), 'a');
    std::copy(noise.begin(), noise.end(), input.begin() + 300);
    Bytes text = test::prose(3000, 9);
    text.insert(text.end(), noise.begin(), noise.end());
    for (const Bytes& stream : {test::pack(input), test::pack(text)}) {
        std::size_t margin = 0;
        std::size_t unpacked = 0;
        ASSERT_EQ(lzss_tiny_margin(stream.data(), stream.size(), &margin, &unpacked), LZSS_TINY_OK);
        ASSERT_GT(margin, 0u) << stream.size() << " " << unpacked;
        const auto ends = unit_ends(stream);
        // Every shortfall is tried, from no extra byte at all up to one less than the margin.
        for (std::size_t extra = 0; extra < margin; ++extra) {
            const std::size_t size = unpacked + extra;
            // Such a buffer could not even hold the stream, and the unsigned subtraction below
            // would wrap round.
            if (size < stream.size()) continue;
            const std::size_t start = size - stream.size();
            std::vector<unsigned char> buf(size, 0);
            std::copy(stream.begin(), stream.end(),
                      buf.begin() + static_cast<std::ptrdiff_t>(start));
            std::size_t made = 1;
            ASSERT_EQ(lzss_tiny_unpack_in_place(buf.data(), size, stream.size(), &made),
                      LZSS_TINY_OUTPUT_TOO_SMALL);
            // The size is 0 although the units before the refusal may already have written to the
            // front of the buffer.
            EXPECT_EQ(made, 0u);
            // The stream byte at index i lies at start + i. With start 10, a unit that ends at
            // stream byte 4 and brings the output to 15 bytes would write index 14, which holds
            // the next unread byte; 14 bytes would still fit.
            const auto over = std::find_if(ends.begin(), ends.end(), [&](const auto& end) {
                return end.second > start + end.first;
            });
            ASSERT_NE(over, ends.end());
            const std::size_t read = start + over->first;
            // Both ranges run from the first byte after the refused unit to the stream's end, so
            // they have the same length. The unit's own bytes are left out, as they have already
            // been read.
            EXPECT_TRUE(std::equal(buf.begin() + static_cast<std::ptrdiff_t>(read), buf.end(),
                                   stream.begin() + static_cast<std::ptrdiff_t>(over->first)))
                << extra;
        }
    }
}

}  // namespace
