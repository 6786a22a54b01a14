// The C interface's packers and unpackers: the bytes of the in-memory calls
// whatever the callbacks' block sizes and the thread count, the header
// handed back, and a status for every way a stream can fail.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "bytes.hpp"
#include "c_callbacks.hpp"
#include "lzss/lzss.h"
#include "packings.hpp"
#include "reference_packer.hpp"

namespace {

using test::Bytes;
using test::hex;
using test::text;

using test::Packing;
using test::PACKINGS;
using test::Sink;
using test::Source;

// The initializer fills in the size field that the create calls check, so options are changed
// field by field from it and not built from nothing.
lzss_options options_for(lzss_framing framing, int even, unsigned threads) {
    lzss_options options = LZSS_OPTIONS_INIT;
    options.framing = framing;
    options.even = even;
    options.threads = threads;
    return options;
}

// Keeps both callbacks' contexts beside the result, so a test can look at the call counts and
// flags after the packer is gone. The source points at the caller's input, which has to outlive
// any read.
struct Streamed {
    int status;
    lzss_stream_info info;
    Bytes written;
    Source source;
    Sink sink;
};

// Runs one whole stream through a fresh packer. The limits default to SIZE_MAX, which no input
// here reaches, so a test sets only the one it is about: chunk for the block size, the two fail_at
// values for the byte count at which a callback gives up.
Streamed pack_stream(const Bytes& input, const Packing& p, unsigned threads,
                     std::size_t chunk = SIZE_MAX, std::size_t read_fail_at = SIZE_MAX,
                     std::size_t write_fail_at = SIZE_MAX) {
    Streamed r{};
    r.source.data = &input;
    r.source.chunk = chunk;
    r.source.fail_at = read_fail_at;
    r.sink.fail_at = write_fail_at;
    r.sink.source = &r.source;
    const lzss_options options = options_for(p.framing, p.even, threads);
    lzss_packer* packer = nullptr;
    // EXPECT and not ASSERT: a failed ASSERT returns without a value, which a function with a
    // result can't do.
    EXPECT_EQ(lzss_packer_create(&packer, &options), LZSS_OK);
    // With the field left at 0, a read that fails at once would pass whether or not the call had
    // set it.
    r.info.input_size = 12345;  // every field is set, whatever the status
    r.status = lzss_pack_stream(packer, Source::read, &r.source, Sink::write, &r.sink, &r.info);
    lzss_packer_free(packer);
    r.written = r.sink.bytes;
    return r;
}

// What lzss_pack gives, with its status.
Bytes pack(const Bytes& input, const Packing& p, int* status = nullptr) {
    // The buffer has the size of the worst case, and is cut to what was really packed once the
    // call has told the size.
    Bytes out(lzss_pack_bound(input.size()));
    std::size_t size = 0;
    const int s =
        lzss_pack(input.data(), input.size(), out.data(), out.size(), &size, p.framing, p.even);
    // Success is any status from 0 up, not LZSS_OK alone: an input too long for a 16-bit header
    // still gives a whole file, with LZSS_HEADER_WRAPPED as its status.
    EXPECT_GE(s, 0);
    if (status != nullptr) *status = s;
    out.resize(size);
    return out;
}

// The header handed back, placed before the bytes written.
Bytes placed(const Streamed& r) {
    // The stream call doesn't write the header, as its value is known only when the last byte has
    // been packed. A caller has to put it in front, as here. With bare framing header_size is 0
    // and nothing is added.
    Bytes file(r.info.header, r.info.header + r.info.header_size);
    file.insert(file.end(), r.written.begin(), r.written.end());
    return file;
}

// The in-memory call is the measure for every mix of packing, thread count and block size. The
// inputs run from nothing, over "ab" with its odd stream of 3 bytes, to sizes beyond what 16 bits
// hold.
TEST(PackStream, GivesTheBytesOfLzssPack) {
    const Bytes inputs[] = {{},
                            text("ab"),
                            Bytes(18, 0),
                            test::prose(5000, 1),
                            test::random_bytes(70001, 2),
                            test::text_and_code(400000, 3)};
    for (const Bytes& input : inputs) {
        for (const Packing& p : PACKINGS) {
            int status = 0;
            const Bytes expected = pack(input, p, &status);
            for (const unsigned threads : {1u, 0u, 3u}) {
                // Blocks of 7 bytes cut the 400000-byte input into more than 57000 reads, so block
                // edges fall at all sorts of places in the matches. SIZE_MAX lets a read fill
                // whatever it is offered.
                for (const std::size_t chunk : {std::size_t{7}, std::size_t{4096}, SIZE_MAX}) {
                    const Streamed r = pack_stream(input, p, threads, chunk);
                    // Compared with the in-memory status and not with LZSS_OK, because the 70001
                    // and 400000-byte inputs wrap a header that holds the input size.
                    EXPECT_EQ(r.status, status) << p.word << " " << input.size();
                    // A plain truth test, so that a mismatch prints the case and not the contents
                    // of two long vectors.
                    EXPECT_TRUE(placed(r) == expected)
                        << p.word << " on " << input.size() << " bytes, " << threads
                        << " threads, chunk " << chunk;
                    EXPECT_EQ(r.info.input_size, input.size());
                    // output_size counts what went through the write callback. The header is not
                    // in it, even where the framing has one.
                    EXPECT_EQ(r.info.output_size, r.written.size());
                    EXPECT_EQ(r.source.calls_after_end, 0);
                    // Holds with three threads as well as with one, so a caller's callbacks need
                    // no locks of their own.
                    EXPECT_FALSE(r.source.other_thread || r.sink.other_thread) << threads;
                }
            }
        }
    }
}

TEST(PackStream, HandsTheHeaderBack) {
    const Bytes ab = text("ab");
    // "ab" packs to 03 61 62: a command byte with two literal bits set, then the two letters. The
    // input size is stored low byte first, 02 00. The packed length is stored high byte first and
    // counts its own two bytes and the stream, 2 + 3 = 5, but not the pad byte: it is 5 with the
    // pad and without.
    const struct {
        Packing p;
        const char* header;
        std::uint64_t value;
        const char* written;
    } cases[] = {
        {PACKINGS[1], "", 0, "03 61 62 03"},
        {PACKINGS[3], "02 00", 2, "03 61 62 03"},
        {PACKINGS[5], "00 05", 5, "03 61 62 03"},
        {PACKINGS[4], "00 05", 5, "03 61 62"},
    };
    for (const auto& c : cases) {
        const Streamed r = pack_stream(ab, c.p, 1);
        EXPECT_EQ(r.status, LZSS_OK);
        // Compared as text, so a failure shows both headers in the form the table uses.
        EXPECT_EQ(test::to_hex(Bytes(r.info.header, r.info.header + r.info.header_size)), c.header)
            << c.p.word;
        EXPECT_EQ(r.info.header_value, c.value) << c.p.word;
        EXPECT_EQ(r.written, hex(c.written)) << c.p.word;
    }
    // Past 16 bits the header holds the low ones, and says so.
    const Bytes large = test::prose(70001, 4);
    const Streamed r = pack_stream(large, PACKINGS[2], 2);
    EXPECT_EQ(r.status, LZSS_HEADER_WRAPPED);
    // The value is handed back whole, though the header has room only for its low half: 70001 is
    // 0x11171, of which 0x1171 is stored as 71 11. A caller can tell from it what was lost.
    EXPECT_EQ(r.info.header_value, 70001u);
    EXPECT_EQ(test::to_hex(Bytes(r.info.header, r.info.header + 2)), "71 11");
}

// One packer, and with threads its threaded packer's memory, packs one
// input after the other as fresh ones would: nothing of an input is left
// for the next.
TEST(PackStream, OnePackerPacksManyStreams) {
    // The first and last inputs are the same, so the last stream has to come out like the first
    // after four others of different kinds and sizes, an empty one among them.
    const Bytes inputs[] = {test::text_and_code(500000, 5), test::prose(100, 6),
                            test::machine_code(300000, 7),  {},
                            test::random_bytes(250000, 8),  test::text_and_code(500000, 5)};
    for (const unsigned threads : {1u, 4u}) {
        const lzss_options options = options_for(LZSS_PACKED_LENGTH, 1, threads);
        lzss_packer* packer = nullptr;
        // ASSERT, because the loop below can't go on without a packer.
        ASSERT_EQ(lzss_packer_create(&packer, &options), LZSS_OK);
        for (const Bytes& input : inputs) {
            // Source, sink and info are new for each input; the packer alone is carried over, so a
            // difference can only come from it.
            Source source(&input);
            Sink sink;
            lzss_stream_info info;
            // The packed length of the longer inputs doesn't fit 16 bits: 250000 random bytes
            // hardly shrink. A wrapped header therefore has to count as success.
            EXPECT_GE(lzss_pack_stream(packer, Source::read, &source, Sink::write, &sink, &info),
                      0);
            Bytes file(info.header, info.header + info.header_size);
            file.insert(file.end(), sink.bytes.begin(), sink.bytes.end());
            // PACKINGS[5] is the entry with the same framing and pad setting as the options above.
            // The two have to be changed together.
            EXPECT_TRUE(file == pack(input, PACKINGS[5])) << input.size() << ", " << threads;
        }
        lzss_packer_free(packer);
    }
}

// A failed read ends the input: what came before is packed and written
// (without the pad byte), the status says why, and the source is not asked
// again.
TEST(PackStream, AFailedReadIsReported) {
    // Read in blocks of 65536 bytes, so that the failures come before the first byte, inside the
    // first block (1 and 5001) and in the fifth (300000 is four blocks and 37856 bytes).
    const Bytes input = test::text_and_code(600000, 9);
    for (const unsigned threads : {1u, 3u}) {
        for (const std::size_t at :
             {std::size_t{0}, std::size_t{1}, std::size_t{5001}, std::size_t{300000}}) {
            // Both packings add a pad byte to an odd stream, and the second has a header as well,
            // so a pad or a header that slips out after a failure would be seen.
            for (const Packing& p : {PACKINGS[1], PACKINGS[3]}) {
                const Streamed r = pack_stream(input, p, threads, 65536, at);
                EXPECT_EQ(r.status, LZSS_READ_FAILED) << at;
                EXPECT_EQ(r.info.input_size, at);
                // No header is handed back for input that was cut short, not even where the
                // framing has one, so a caller can't finish a file from it by mistake.
                EXPECT_EQ(r.info.header_size, 0u);
                EXPECT_EQ(r.source.calls_after_end, 0) << at;
                const Bytes part(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(at));
                // The expected bytes come from packing only the part that was read. With a failure
                // at 0 that part is empty and nothing may be written.
                EXPECT_TRUE(r.written == test::reference_pack(part)) << at << ", " << threads;
            }
        }
    }
}

// A failed write ends packing: nothing more is written or read, and the
// bytes that were taken are the stream's start.
TEST(PackStream, AFailedWriteIsReported) {
    const Bytes input = test::text_and_code(900000, 10);
    // Includes the pad byte if the stream is odd, so full.size() - 1 is a limit that only the very
    // last byte goes past.
    const Bytes full = pack(input, PACKINGS[1]);
    for (const unsigned threads : {1u, 3u}) {
        for (const std::size_t at :
             {std::size_t{0}, std::size_t{100}, std::size_t{200000}, full.size() - 1}) {
            const Streamed r = pack_stream(input, PACKINGS[1], threads, SIZE_MAX, SIZE_MAX, at);
            EXPECT_EQ(r.status, LZSS_WRITE_FAILED) << at;
            // Compares only as many bytes as were taken: they have to be the start of the full
            // stream, however few they are.
            EXPECT_TRUE(std::equal(r.written.begin(), r.written.end(), full.begin()));
            EXPECT_EQ(r.info.output_size, r.written.size());
            // At most, and not exactly, the limit: a block that would cross it is refused whole,
            // so the sink can stop well short of it.
            EXPECT_LE(r.written.size(), at);
            EXPECT_EQ(r.sink.calls_after_failure, 0) << at;
            // The sink notes the source's call count when it fails. An equal count at the end
            // means that no read came after the failure, with threads too.
            EXPECT_EQ(r.source.calls, r.sink.reads_at_failure) << at << ", " << threads;
            // Reading stopped short of the end, a few blocks on at most.
            if (at <= 100) {
                EXPECT_LT(r.info.input_size, 600000u) << at;
            }
        }
    }
    // The last stream byte of an odd stream, and the pad byte after it.
    const Bytes ab = text("ab");
    // The stream 03 61 62 is handed over as one block. A limit of 2 refuses all of it, so
    // output_size is 0. A limit of 3 lets it through and refuses the pad byte, which leaves 3.
    for (const std::size_t at : {std::size_t{2}, std::size_t{3}}) {
        const Streamed r = pack_stream(ab, PACKINGS[5], 1, SIZE_MAX, SIZE_MAX, at);
        EXPECT_EQ(r.status, LZSS_WRITE_FAILED) << at;
        EXPECT_EQ(r.info.output_size, at == 3 ? 3u : 0u);
        EXPECT_EQ(r.info.header_size, 0u);
    }
}

// A reader that answers more than it was asked for is a failed read.
TEST(PackStream, AReaderThatClaimsTooMuchFails) {
    // Claims one byte more than the buffer holds. Believing it would make the packer read past its
    // own memory.
    struct Liar {
        static std::ptrdiff_t read(void*, void*, std::size_t size) {
            return static_cast<std::ptrdiff_t>(size) + 1;
        }
    };
    lzss_packer* packer = nullptr;
    // Null options stand for the defaults.
    ASSERT_EQ(lzss_packer_create(&packer, nullptr), LZSS_OK);
    Sink sink;
    lzss_stream_info info;
    EXPECT_EQ(lzss_pack_stream(packer, Liar::read, nullptr, Sink::write, &sink, &info),
              LZSS_READ_FAILED);
    // None of the claimed bytes count as input, not even the part that would have fitted.
    EXPECT_EQ(info.input_size, 0u);
    lzss_packer_free(packer);
}

TEST(Streams, BadArguments) {
    // Each pointer is set to its own address, a value that is not null and is never followed. Only
    // so does a null after a failed create show that the call has cleared it.
    lzss_packer* packer = reinterpret_cast<lzss_packer*>(&packer);
    lzss_unpacker* unpacker = reinterpret_cast<lzss_unpacker*>(&unpacker);
    EXPECT_EQ(lzss_packer_create(nullptr, nullptr), LZSS_BAD_ARGUMENT);
    EXPECT_EQ(lzss_unpacker_create(nullptr, nullptr), LZSS_BAD_ARGUMENT);

    // Options of a size no caller has, or naming no framing: the pointer is
    // left null.
    const std::size_t sizes[] = {0, sizeof(std::size_t), offsetof(lzss_options, threads),
                                 sizeof(lzss_options) + 1, SIZE_MAX};
    for (const std::size_t size : sizes) {
        lzss_options options = LZSS_OPTIONS_INIT;
        options.size = size;
        EXPECT_EQ(lzss_packer_create(&packer, &options), LZSS_BAD_ARGUMENT) << size;
        EXPECT_EQ(packer, nullptr);
        EXPECT_EQ(lzss_unpacker_create(&unpacker, &options), LZSS_BAD_ARGUMENT) << size;
        EXPECT_EQ(unpacker, nullptr);
    }
    // The values lie just outside the framings on either side, and far off.
    for (const int framing : {-1, 3, 1000}) {
        lzss_options options = LZSS_OPTIONS_INIT;
        options.framing = static_cast<lzss_framing>(framing);
        // The loop before left the pointer null, so it needs a new value for the check below to
        // mean anything.
        packer = reinterpret_cast<lzss_packer*>(&packer);
        EXPECT_EQ(lzss_packer_create(&packer, &options), LZSS_BAD_ARGUMENT) << framing;
        EXPECT_EQ(packer, nullptr);
        EXPECT_EQ(lzss_unpacker_create(&unpacker, &options), LZSS_BAD_ARGUMENT) << framing;
    }

    // Real contexts from here on, so that in each call below the one null argument is the only
    // reason to refuse.
    ASSERT_EQ(lzss_packer_create(&packer, nullptr), LZSS_OK);
    ASSERT_EQ(lzss_unpacker_create(&unpacker, nullptr), LZSS_OK);
    const Bytes data = text("abc");
    Source source(&data);
    Sink sink;
    lzss_stream_info info;
    EXPECT_EQ(lzss_pack_stream(nullptr, Source::read, &source, Sink::write, &sink, &info),
              LZSS_BAD_ARGUMENT);
    EXPECT_EQ(lzss_pack_stream(packer, nullptr, &source, Sink::write, &sink, &info),
              LZSS_BAD_ARGUMENT);
    EXPECT_EQ(lzss_pack_stream(packer, Source::read, &source, nullptr, &sink, &info),
              LZSS_BAD_ARGUMENT);
    EXPECT_EQ(lzss_unpack_stream(nullptr, Source::read, &source, Sink::write, &sink, &info),
              LZSS_BAD_ARGUMENT);
    EXPECT_EQ(lzss_unpack_stream(unpacker, nullptr, &source, Sink::write, &sink, &info),
              LZSS_BAD_ARGUMENT);
    EXPECT_EQ(lzss_unpack_stream(unpacker, Source::read, &source, nullptr, &sink, &info),
              LZSS_BAD_ARGUMENT);
    // The arguments are checked before any callback runs, so the refused calls have used up none
    // of the source.
    EXPECT_EQ(source.calls, 0);
    // info may be left out.
    EXPECT_EQ(lzss_pack_stream(packer, Source::read, &source, Sink::write, &sink, nullptr),
              LZSS_OK);
    // The packer works normally after its refused calls, and the source still starts at the first
    // byte: 07 marks three literals.
    EXPECT_EQ(sink.bytes, hex("07 61 62 63"));
    lzss_packer_free(packer);
    lzss_unpacker_free(unpacker);
    // Freeing null is allowed and does nothing.
    lzss_unpacker_free(nullptr);
}

// A packer or unpacker in use refuses a second call, here one made from the
// first call's own read callback, and the first call's bytes stay right.
TEST(Streams, AContextInUseRefusesASecondCall) {
    const Bytes input = test::prose(300000, 3);
    lzss_packer* packer = nullptr;
    ASSERT_EQ(lzss_packer_create(&packer, nullptr), LZSS_OK);
    lzss_unpacker* unpacker = nullptr;
    ASSERT_EQ(lzss_unpacker_create(&unpacker, nullptr), LZSS_OK);
    // A source that calls back into the library in the middle of a stream. It carries both
    // contexts, so the same type serves for the packing run and the unpacking run.
    struct Nested {
        Source source;
        lzss_packer* packer;
        lzss_unpacker* unpacker;
        int inner = 1;
        int inner_with = 1;
        int inner_unpack = 1;
        static std::ptrdiff_t read(void* self, void* buffer, std::size_t size) {
            auto& n = *static_cast<Nested*>(self);
            // The count is looked at before this read adds to it, so the nested calls are made
            // once, on the third read, when the outer call is well under way.
            if (n.source.calls == 2) {
                static const Bytes nothing;
                Source other(&nothing);
                Sink sink;
                std::uint8_t out[64];
                std::size_t written = 1;
                // Which of these is refused depends on the outer call: while packing, the two that
                // use the packer; while unpacking, the last one.
                n.inner =
                    lzss_pack_stream(n.packer, Source::read, &other, Sink::write, &sink, nullptr);
                // One input byte at out[0] and room for 16 from out[8] on, so the two ranges don't
                // overlap.
                n.inner_with = lzss_pack_with(n.packer, out, 1, out + 8, 16, &written);
                n.inner_unpack = lzss_unpack_stream(n.unpacker, Source::read, &other, Sink::write,
                                                    &sink, nullptr);
            }
            // The outer call gets its bytes as if nothing had happened, which is what makes its
            // output comparable.
            return Source::read(&n.source, buffer, size);
        }
    };
    Nested nested{Source(&input), packer, unpacker};
    // Small blocks, so that there is a third read at all.
    nested.source.chunk = 4096;
    Sink sink;
    EXPECT_EQ(lzss_pack_stream(packer, Nested::read, &nested, Sink::write, &sink, nullptr),
              LZSS_OK);
    EXPECT_EQ(nested.inner, LZSS_BAD_ARGUMENT);
    EXPECT_EQ(nested.inner_with, LZSS_BAD_ARGUMENT);
    EXPECT_EQ(sink.bytes, pack(input, PACKINGS[0]));

    // The unpacker the same way, and both serve again once free.
    Source stream_source(&sink.bytes);
    // Reads from the first run's sink, whose bytes must stay as they are until this run is over.
    Nested unpacking{stream_source, packer, unpacker};
    unpacking.source.chunk = 4096;
    Sink unpacked;
    EXPECT_EQ(
        lzss_unpack_stream(unpacker, Nested::read, &unpacking, Sink::write, &unpacked, nullptr),
        LZSS_OK);
    EXPECT_EQ(unpacking.inner_unpack, LZSS_BAD_ARGUMENT);
    // The packer is idle during this run, so the nested packing goes through: being in use belongs
    // to one context, not to the library.
    EXPECT_EQ(unpacking.inner, LZSS_OK);
    EXPECT_EQ(unpacked.bytes, input);
    lzss_packer_free(packer);
    lzss_unpacker_free(unpacker);
}

struct Unstreamed {
    int status;
    lzss_stream_info info;
    Bytes written;
    Source source;
    Sink sink;
};

// The counterpart of pack_stream, with the framing and pad setting given apart, because a file may
// be unpacked with a setting other than the one it was packed with.
Unstreamed unpack_stream(const Bytes& file, lzss_framing framing, int even,
                         std::size_t chunk = SIZE_MAX, std::size_t read_fail_at = SIZE_MAX,
                         std::size_t write_fail_at = SIZE_MAX) {
    Unstreamed r{};
    r.source.data = &file;
    r.source.chunk = chunk;
    r.source.fail_at = read_fail_at;
    r.sink.fail_at = write_fail_at;
    r.sink.source = &r.source;
    const lzss_options options = options_for(framing, even, 1);
    lzss_unpacker* unpacker = nullptr;
    EXPECT_EQ(lzss_unpacker_create(&unpacker, &options), LZSS_OK);
    r.status = lzss_unpack_stream(unpacker, Source::read, &r.source, Sink::write, &r.sink, &r.info);
    lzss_unpacker_free(unpacker);
    r.written = r.sink.bytes;
    return r;
}

TEST(UnpackStream, RestoresWhatWasPacked) {
    const Bytes inputs[] = {
        {}, text("abc"), test::prose(70001, 11), test::text_and_code(300001, 12)};
    for (const Bytes& input : inputs) {
        for (const Packing& p : PACKINGS) {
            const Bytes file = pack(input, p);
            for (const std::size_t chunk : {std::size_t{3}, std::size_t{20000}, SIZE_MAX}) {
                // Called with even at 0 also for padded files. A pad byte stands where a command
                // byte would and has nothing behind it, so it adds no output.
                const Unstreamed r = unpack_stream(file, p.framing, 0, chunk);
                // LZSS_OK even for sizes past 16 bits: only the low bits are compared. For 300001
                // bytes the header holds 300001 - 4 * 65536 = 37857.
                EXPECT_EQ(r.status, LZSS_OK) << p.word << " " << input.size();
                EXPECT_TRUE(r.written == input) << p.word << " " << input.size();
                // Counts the whole file, with the header and any pad byte.
                EXPECT_EQ(r.info.input_size, file.size());
                EXPECT_EQ(r.info.output_size, input.size());
                EXPECT_EQ(r.info.header_size, p.framing == LZSS_BARE ? 0u : 2u);
                EXPECT_EQ(r.source.calls_after_end, 0);
            }
        }
    }
    // As unlzssE: a 0x00 byte after an odd number of bytes.
    EXPECT_EQ(unpack_stream(hex("07 61 62 63"), LZSS_BARE, 1).written,
              text(std::string("abc\0", 4)));
    // Two bytes are even already, and so is an empty output below, so no zero is added.
    EXPECT_EQ(unpack_stream(hex("03 61 62"), LZSS_BARE, 1).written, text("ab"));
    EXPECT_EQ(unpack_stream({}, LZSS_BARE, 1).written, Bytes{});
    const Unstreamed framed = unpack_stream(hex("00 06 07 61 62 63"), LZSS_PACKED_LENGTH, 1);
    // The length is given because a string made from the literal alone would end before its zero
    // byte.
    EXPECT_EQ(framed.written, text(std::string("abc\0", 4)));
    EXPECT_EQ(framed.info.header_value, 6u);
}

// A header that disagrees is found at the end, after the bytes have gone:
// the status says to discard them. One that is not all there is refused
// before anything is written.
TEST(UnpackStream, RefusesHeadersThatDisagree) {
    // The written sizes are what went out before the lie was found. The first file promises 4
    // bytes and holds 3, the second promises 3 and gives 10, and the packed lengths are one too
    // many and one too few.
    const struct {
        lzss_framing framing;
        const char* file;
        std::size_t written;
    } lies[] = {
        {LZSS_INPUT_SIZE, "04 00 07 61 62 63", 3},
        {LZSS_INPUT_SIZE, "03 00 07 61 62 63 FF 41", 10},  // abc, then 7 zeros
        {LZSS_INPUT_SIZE, "03", 0},
        {LZSS_INPUT_SIZE, "", 0},
        {LZSS_PACKED_LENGTH, "00 07 07 61 62 63", 3},
        {LZSS_PACKED_LENGTH, "00 06 07 61 62 63 04", 3},
        {LZSS_PACKED_LENGTH, "00", 0},
    };
    for (const auto& lie : lies) {
        // The pad setting is on, yet three bytes stay three: no zero byte is added once the header
        // is found wrong.
        const Unstreamed r = unpack_stream(hex(lie.file), lie.framing, 1);
        EXPECT_EQ(r.status, LZSS_BAD_HEADER) << lie.file;
        EXPECT_EQ(r.written.size(), lie.written) << lie.file;
    }
}

TEST(UnpackStream, FailedReadsAndWritesAreReported) {
    const Bytes input = test::text_and_code(200000, 13);
    const Bytes file = pack(input, PACKINGS[3]);
    // The first three limits fall before, inside and just after the two-byte header.
    for (const std::size_t at :
         {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{999}, file.size() - 1}) {
        const Unstreamed r = unpack_stream(file, LZSS_INPUT_SIZE, 0, 4096, at);
        EXPECT_EQ(r.status, LZSS_READ_FAILED) << at;
        // Header bytes count as input, so the number is the position in the file where reading
        // stopped.
        EXPECT_EQ(r.info.input_size, at);
        EXPECT_TRUE(std::equal(r.written.begin(), r.written.end(), input.begin())) << at;
        EXPECT_EQ(r.source.calls_after_end, 0);
    }
    // These limits count restored bytes, not bytes of the file.
    for (const std::size_t at :
         {std::size_t{0}, std::size_t{5}, std::size_t{100000}, input.size() - 1}) {
        const Unstreamed r = unpack_stream(file, LZSS_INPUT_SIZE, 0, SIZE_MAX, SIZE_MAX, at);
        EXPECT_EQ(r.status, LZSS_WRITE_FAILED) << at;
        EXPECT_LE(r.written.size(), at);
        EXPECT_EQ(r.info.output_size, r.written.size());
        EXPECT_TRUE(std::equal(r.written.begin(), r.written.end(), input.begin())) << at;
        EXPECT_EQ(r.sink.calls_after_failure, 0);
        EXPECT_EQ(r.source.calls, r.sink.reads_at_failure) << at;
    }
    // The pad byte of unlzssE is a write like the others.
    const Unstreamed pad = unpack_stream(hex("07 61 62 63"), LZSS_BARE, 1, SIZE_MAX, SIZE_MAX, 3);
    EXPECT_EQ(pad.status, LZSS_WRITE_FAILED);
    EXPECT_EQ(pad.written, text("abc"));
}

}  // namespace
