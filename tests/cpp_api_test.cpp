// The C++ interface: any kind of bytes in, results that say what happened,
// callers' buffers, and packers and unpackers over callables.
#include "lzss/lzss.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bytes.hpp"
#include "reference_packer.hpp"

namespace {

using lzss::Framing;
using lzss::Status;
using test::Bytes;
using test::hex;
using test::text;

// Fills buffers before a call, so that a byte the library should have left alone can be told from
// one it wrote.
constexpr std::uint8_t GUARD = 0xA5;

TEST(CppApi, TakesBytesOfEveryKind) {
    const std::string s = "abcabcabcabc";
    // The flag byte 07 marks three literals, "abc"; the copy 00 60 then takes 6 + 3 = 9 bytes from
    // the start, overlapping its own output, for 12 in all.
    const Bytes expected = hex("07 61 62 63 00 60");
    const std::vector<char> chars(s.begin(), s.end());
    std::vector<std::byte> bytes;
    for (const char c : s) bytes.push_back(static_cast<std::byte>(c));
    std::array<unsigned char, 12> array{};
    std::copy(s.begin(), s.end(), array.begin());
    const std::vector<signed char> signed_chars(s.begin(), s.end());

    EXPECT_EQ(lzss::pack(s).bytes, expected);
    EXPECT_EQ(lzss::pack(chars).bytes, expected);
    EXPECT_EQ(lzss::pack(bytes).bytes, expected);
    EXPECT_EQ(lzss::pack(array).bytes, expected);
    EXPECT_EQ(lzss::pack(signed_chars).bytes, expected);
    EXPECT_EQ(lzss::pack(std::span<const std::byte>(bytes)).bytes, expected);
    // A pointer and a length in braces must also find the right overload, without the caller
    // naming a span type.
    EXPECT_EQ(lzss::pack({s.data(), s.size()}).bytes, expected);
    EXPECT_EQ(lzss::pack(std::string_view(s)).bytes, expected);

    const std::string packed(expected.begin(), expected.end());
    EXPECT_EQ(lzss::unpack(packed).bytes, text(s));
    EXPECT_EQ(lzss::unpack(std::span<const std::uint8_t>(expected)).bytes, text(s));
    // An empty stream is valid and unpacks to nothing.
    EXPECT_EQ(lzss::unpack({}).bytes, Bytes{});
}

TEST(CppApi, ResultsSayWhatHappened) {
    const lzss::Packed ab = lzss::pack(text("ab"), Framing::packed_length, true);
    EXPECT_TRUE(ab);
    EXPECT_EQ(ab.status, Status::ok);
    EXPECT_FALSE(ab.header_wrapped);
    // The packed-length header has its high byte first: 00 05 counts the two header bytes and the
    // three of the stream, 03 61 62. The sixth byte evens out the total and is not counted.
    EXPECT_EQ(ab.bytes, hex("00 05 03 61 62 03"));

    // A header past 16 bits holds the low ones; a success, and flagged.
    for (const std::size_t size : {65535, 65536, 70001}) {
        const Bytes input = test::prose(size, 1);
        const lzss::Packed p = lzss::pack(input, Framing::input_size);
        EXPECT_TRUE(p) << size;
        EXPECT_EQ(p.header_wrapped, size > 65535) << size;
        // The input-size header has its low byte first. The three sizes give 65535, 0 and 70001 -
        // 65536 = 4465, and the first is the largest that fits.
        EXPECT_EQ(p.bytes[0] | p.bytes[1] << 8, static_cast<int>(size % 65536));
        EXPECT_FALSE(lzss::pack(input).header_wrapped);
        // Unpacking has to compare the header with the low 16 bits of the real size; a comparison
        // of full sizes would refuse the two larger inputs.
        EXPECT_EQ(lzss::unpack(p.bytes, Framing::input_size).bytes, input);
    }
    // Random bytes hardly pack. As literals, 70000 bytes need 8750 flag bytes as well, 78750 in
    // all, so the length does not fit in 16 bits.
    const Bytes noise = test::random_bytes(70000, 2);
    const lzss::Packed long_stream = lzss::pack(noise, {Framing::packed_length, false, 2});
    EXPECT_TRUE(long_stream.header_wrapped);
    // The first call asked for two threads and this one leaves the count at its default; the
    // thread count must not show in the bytes.
    EXPECT_EQ(long_stream.bytes, lzss::pack(noise, Framing::packed_length).bytes);

    // The header says 4 bytes but the stream holds 3. The in-memory call hands back none of them,
    // so a caller who forgets the status can't take a partial result for a whole one.
    const lzss::Unpacked lie = lzss::unpack(hex("04 00 07 61 62 63"), Framing::input_size);
    EXPECT_FALSE(lie);
    EXPECT_EQ(lie.status, Status::bad_header);
    EXPECT_TRUE(lie.bytes.empty());
    EXPECT_EQ(lzss::unpack(hex("03 00 07 61 62 63"), Framing::input_size).bytes, text("abc"));

    // Options no packer can have.
    const lzss::Packed bad = lzss::pack(text("ab"), static_cast<Framing>(7));
    EXPECT_EQ(bad.status, Status::bad_argument);
    EXPECT_TRUE(bad.bytes.empty());
    EXPECT_EQ(lzss::unpack(text("ab"), static_cast<Framing>(7)).status, Status::bad_argument);
    EXPECT_STREQ(lzss::status_text(Status::bad_header), "bad header");
    EXPECT_STREQ(lzss::status_text(Status::write_failed), "write failed");
}

// Into a caller's buffer, never past its end; unpacking writes nothing
// unless it all fits.
TEST(CppApi, WritesIntoACallersBuffer) {
    const Bytes input = test::text_and_code(20000, 3);
    const Bytes expected = lzss::pack(input, Framing::input_size, true).bytes;
    // Sixteen bytes more than needed, to show that the reported size is what was written and not
    // the room given.
    std::vector<char> out(expected.size() + 16, static_cast<char>(GUARD));
    const lzss::Result packed = lzss::pack_into(input, out, {Framing::input_size, true});
    ASSERT_TRUE(packed);
    EXPECT_EQ(packed.size, expected.size());
    EXPECT_TRUE(
        std::equal(expected.begin(), expected.end(), out.begin(),
                   [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); }));
    EXPECT_EQ(std::count(out.begin() + static_cast<std::ptrdiff_t>(expected.size()), out.end(),
                         static_cast<char>(GUARD)),
              16);

    // One byte less than the packed size must be refused. Just the status and the size of 0 are
    // checked, as packing may have written part of its output by then.
    std::vector<std::byte> small(expected.size() - 1);
    const lzss::Result refused = lzss::pack_into(input, small, {Framing::input_size, true});
    EXPECT_EQ(refused.status, Status::output_too_small);
    EXPECT_EQ(refused.size, 0u);

    // Gives the size to allocate before unpacking. It checks the header on the way, as the last
    // check of this test shows.
    const lzss::Result size = lzss::unpacked_size(expected, Framing::input_size);
    ASSERT_TRUE(size);
    EXPECT_EQ(size.size, input.size());
    // Exactly as large as the input, so a fit with no byte to spare must succeed.
    std::array<unsigned char, 20000> back{};
    const lzss::Result unpacked = lzss::unpack_into(expected, back, Framing::input_size);
    EXPECT_TRUE(unpacked);
    EXPECT_EQ(unpacked.size, input.size());
    EXPECT_TRUE(std::equal(back.begin(), back.end(), input.begin()));

    // One byte too small. Each guard byte must survive, which means the size is settled before the
    // first write.
    Bytes short_of_one(input.size() - 1, GUARD);
    const lzss::Result too_small = lzss::unpack_into(expected, short_of_one, Framing::input_size);
    EXPECT_EQ(too_small.status, Status::output_too_small);
    EXPECT_EQ(std::count(short_of_one.begin(), short_of_one.end(), GUARD),
              static_cast<std::ptrdiff_t>(short_of_one.size()));
    EXPECT_EQ(lzss::unpacked_size(hex("04 00 07 61 62 63"), Framing::input_size).status,
              Status::bad_header);
}

// Reads a vector in pieces of at most `most` bytes.
struct PieceReader {
    // Held by reference, so the vector must outlive the reader.
    const Bytes& data;
    std::size_t most;
    // Moves on with each read and is not reset, so each run needs a new reader.
    std::size_t pos = 0;

    std::size_t operator()(std::span<std::uint8_t> buffer) {
        // The least of the room offered, the bytes left and the piece size. With 12000 bytes left,
        // pieces of 5000 and an ample buffer, the calls return 5000, 5000, 2000 and then 0, which
        // marks the end of the input. Short reads before that must not be taken for the end.
        const std::size_t n = std::min({buffer.size(), data.size() - pos, most});
        std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(pos), n, buffer.begin());
        pos += n;
        return n;
    }
};

TEST(CppApi, PackerAndUnpackerStreamThroughCallables) {
    const Bytes input = test::text_and_code(300000, 4);
    for (const unsigned threads : {1u, 3u}) {
        lzss::Packer packer({Framing::packed_length, true, threads});
        ASSERT_TRUE(packer);
        Bytes out;
        // The writer gets the stream without its header, because the packed length is known only
        // after the last byte. The header comes back in the result, for the caller to put in
        // front.
        const lzss::Streamed packed =
            packer.pack(PieceReader{input, 5000}, [&](std::span<const std::uint8_t> bytes) {
                out.insert(out.end(), bytes.begin(), bytes.end());
                return true;
            });
        ASSERT_TRUE(packed);
        EXPECT_TRUE(packed.header_wrapped);  // 300000 bytes need more than 64 KiB of stream
        EXPECT_EQ(packed.input_size, input.size());
        // Compared before the header is inserted: the output size counts what the writer was given
        // and leaves out the two header bytes.
        EXPECT_EQ(packed.output_size, out.size());
        ASSERT_EQ(packed.header_size, 2u);
        out.insert(out.begin(), packed.header.begin(), packed.header.end());
        EXPECT_TRUE(out == lzss::pack(input, Framing::packed_length, true).bytes) << threads;
        // The same packer packs in memory too.
        EXPECT_TRUE(packer.pack(input).bytes == out);

        lzss::Unpacker unpacker({Framing::packed_length});
        ASSERT_TRUE(unpacker);
        Bytes back;
        const lzss::Streamed unpacked =
            unpacker.unpack(PieceReader{out, 777}, [&](std::span<const std::uint8_t> bytes) {
                back.insert(back.end(), bytes.begin(), bytes.end());
                return true;
            });
        EXPECT_TRUE(unpacked);
        EXPECT_TRUE(back == input);
    }
}

// A callable may destroy the packer or unpacker it serves (here the one
// thing holding it): the call ends as it would have, with the same bytes,
// and touches neither object afterwards.
TEST(CppApi, ACallableMayDestroyItsOwnPacker) {
    const Bytes input = test::prose(300000, 8);
    const Bytes packed = lzss::pack(input).bytes;
    std::optional<lzss::Packer> packer(std::in_place);
    Bytes out;
    int writes = 0;
    const lzss::Streamed streamed =
        packer->pack(PieceReader{input, 4096}, [&](std::span<const std::uint8_t> bytes) {
            if (++writes == 2) packer.reset();
            out.insert(out.end(), bytes.begin(), bytes.end());
            return true;
        });
    EXPECT_TRUE(streamed);
    EXPECT_FALSE(packer.has_value());
    EXPECT_TRUE(out == packed);

    std::optional<lzss::Unpacker> unpacker(std::in_place);
    Bytes back;
    PieceReader reader{packed, 4096};
    const lzss::Streamed unpacked = unpacker->unpack(
        [&](std::span<std::uint8_t> buffer) {
            if (reader.pos > 0) unpacker.reset();
            return reader(buffer);
        },
        [&](std::span<const std::uint8_t> bytes) {
            back.insert(back.end(), bytes.begin(), bytes.end());
            return true;
        });
    EXPECT_TRUE(unpacked);
    EXPECT_FALSE(unpacker.has_value());
    EXPECT_TRUE(back == input);
}

TEST(CppApi, CallablesReportFailures) {
    const Bytes input = test::prose(100000, 5);
    lzss::Packer packer;
    const auto nowhere = [](std::span<const std::uint8_t>) { return false; };
    EXPECT_EQ(packer.pack(PieceReader{input, 100}, nowhere).status, Status::write_failed);
    // A negative count is how a reader reports failure; 0 would mean the end of the input.
    const auto broken = [](std::span<std::uint8_t>) { return -1; };
    const auto anywhere = [](std::span<const std::uint8_t>) { return true; };
    // The same packer has just failed on a write. The new run must report its own failure, not the
    // earlier one.
    EXPECT_EQ(packer.pack(broken, anywhere).status, Status::read_failed);

    lzss::Unpacker unpacker({Framing::input_size});
    const Bytes lie = hex("04 00 07 61 62 63");
    // A stream's header can be found wrong only after its bytes have gone to the writer, so a
    // caller must look at the status before using them.
    EXPECT_EQ(unpacker.unpack(PieceReader{lie, 100}, anywhere).status, Status::bad_header);
    EXPECT_EQ(unpacker.unpack(broken, anywhere).status, Status::read_failed);
}

// What a callable throws comes out of the call that ran it, and the packer
// is as good as before.
TEST(CppApi, ExceptionsFromCallablesComeThrough) {
    const Bytes input = test::prose(100000, 6);
    // Two threads, so that an exception also has to leave the threaded packer in order.
    lzss::Packer packer({Framing::bare, false, 2});
    // The return type is spelled out because the body only throws; it would otherwise be deduced
    // as void, which is no count.
    const auto throwing_reader = [](std::span<std::uint8_t>) -> std::ptrdiff_t {
        throw std::runtime_error("reader");
    };
    const auto anywhere = [](std::span<const std::uint8_t>) { return true; };
    EXPECT_THROW(packer.pack(throwing_reader, anywhere), std::runtime_error);
    const auto throwing_writer = [](std::span<const std::uint8_t>) -> bool {
        throw std::length_error("writer");
    };
    // A different type from the reader's exception, so the check can't pass on the wrong one.
    // std::length_error does not derive from std::runtime_error.
    EXPECT_THROW(packer.pack(PieceReader{input, 4096}, throwing_writer), std::length_error);
    Bytes out;
    // The third run on this packer, after two that were cut short. Input or output left over from
    // either would change the bytes.
    EXPECT_TRUE(packer.pack(PieceReader{input, 4096}, [&](std::span<const std::uint8_t> bytes) {
        out.insert(out.end(), bytes.begin(), bytes.end());
        return true;
    }));
    EXPECT_TRUE(out == lzss::pack(input).bytes);

    lzss::Unpacker unpacker;
    EXPECT_THROW(unpacker.unpack(throwing_reader, anywhere), std::runtime_error);
}

TEST(CppApi, PackersMoveAndSayWhyTheyCannotWork) {
    // The constructor does not throw on bad options. The object keeps the reason, and each later
    // call returns it without packing.
    lzss::Packer bad({static_cast<Framing>(9)});
    EXPECT_FALSE(bad);
    EXPECT_EQ(bad.status(), Status::bad_argument);
    EXPECT_EQ(bad.pack(text("ab")).status, Status::bad_argument);
    const auto anywhere = [](std::span<const std::uint8_t>) { return true; };
    const Bytes ab = text("ab");
    EXPECT_EQ(bad.pack(PieceReader{ab, 10}, anywhere).status, Status::bad_argument);
    lzss::Unpacker bad_unpacker({static_cast<Framing>(9)});
    EXPECT_EQ(bad_unpacker.unpack(PieceReader{ab, 10}, anywhere).status, Status::bad_argument);

    lzss::Packer good({Framing::input_size});
    // The working state goes to the new object; the test does not use the old one again.
    lzss::Packer moved(std::move(good));
    EXPECT_TRUE(moved);
    EXPECT_EQ(moved.pack(ab).bytes, hex("02 00 03 61 62"));
    // Assignment replaces the failed state too: an object that refused each call above now packs,
    // with the framing of the one it was given. The header 02 00 is the input size of 2, and 03
    // marks two literals.
    bad = std::move(moved);
    EXPECT_TRUE(bad);
    EXPECT_EQ(bad.pack(ab).bytes, hex("02 00 03 61 62"));
}

}  // namespace
