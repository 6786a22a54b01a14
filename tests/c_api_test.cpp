// The C interface in memory: the bytes of the plain reference packer in
// every framing, its statuses, and that it writes nothing outside the
// buffers it is given.
#include "lzss/lzss.h"

#include <algorithm>
#include <cstdint>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "bytes.hpp"
#include "c_callbacks.hpp"
#include "lzss/lzss.hpp"
#include "packings.hpp"
#include "reference_packer.hpp"

namespace {

using lzss::Framing;
using test::all_literals;
using test::Bytes;
using test::frame;
using test::Framed;
using test::hex;
using test::Packing;
using test::PACKINGS;
using test::text;

// Outside the capacity a call is given, this must survive.
constexpr std::uint8_t GUARD = 0xA5;

// Packs with lzss_pack, which must succeed, and says whether it reported
// the header wrapped.
Bytes pack(const Bytes& input, const Packing& p, bool* wrapped = nullptr) {
    // The buffer has the full bound for this input, so running out of room is never a valid reason
    // to fail here. A wrapped header counts as success too: its status is positive and the output
    // is complete.
    Bytes out(lzss_pack_bound(input.size()));
    // Starts at 1, not 0, so that a call which left it alone would show up for an empty input,
    // whose bare stream has 0 bytes.
    std::size_t size = 1;
    const int status =
        lzss_pack(input.data(), input.size(), out.data(), out.size(), &size, p.framing, p.even);
    EXPECT_TRUE(status == LZSS_OK || status == LZSS_HEADER_WRAPPED)
        << p.word << " on " << input.size() << " bytes: " << status;
    if (wrapped != nullptr) *wrapped = status == LZSS_HEADER_WRAPPED;
    out.resize(size);
    return out;
}

// Asks for the size first and gives the unpacker exactly that much room, so the two calls must
// agree to the byte. The checks are EXPECT because gtest's ASSERT macros return without a value
// and cannot be used in a function that returns one.
Bytes unpack(const Bytes& packed, lzss_framing framing) {
    std::size_t size = 1;
    EXPECT_EQ(lzss_unpacked_size(packed.data(), packed.size(), framing, &size), LZSS_OK);
    Bytes out(size);
    std::size_t written = 1;
    EXPECT_EQ(lzss_unpack(packed.data(), packed.size(), out.data(), out.size(), &written, framing),
              LZSS_OK);
    EXPECT_EQ(written, size);
    return out;
}

// From the empty input up past 65535 bytes, the largest size a 16-bit header can hold. The last
// three have 65536, 70001 and 100000 bytes, so an input-size header wraps on each of them.
std::vector<Bytes> inputs() {
    return {{},
            text("ab"),
            text("abc"),
            Bytes(18, 0),
            test::prose(65536, 1),
            test::random_bytes(70001, 2),
            test::machine_code(100000, 3)};
}

TEST(CApi, PacksAsTheReferenceAndUnpacks) {
    for (const Bytes& input : inputs()) {
        const Bytes stream = test::reference_pack(input);
        for (const Packing& p : PACKINGS) {
            bool wrapped = false;
            const Bytes packed = pack(input, p, &wrapped);
            // The expected file is built around the reference packer's bare stream, so a mismatch
            // here may lie in the coding or in the header and padding added to it.
            const Framed expected = frame(stream, input.size(), p);
            EXPECT_TRUE(packed == expected.file) << p.word << " on " << input.size() << " bytes";
            EXPECT_EQ(wrapped, expected.wrapped) << p.word << " on " << input.size() << " bytes";
            EXPECT_TRUE(unpack(packed, p.framing) == input) << p.word;
        }
    }
    // The header is big-endian and counts its own two bytes: 2 + 3 bytes of stream gives 00 05.
    // The file would then be 5 bytes long, so one byte is added to make it 6, and the header does
    // not count that byte.
    EXPECT_EQ(pack(text("ab"), PACKINGS[5]), hex("00 05 03 61 62 03"));
    // A bare stream unpacks to its end, cut or padded.
    EXPECT_EQ(unpack(hex("01 61 00 60"), LZSS_BARE), Bytes(10, 'a'));
    // The flag byte 07 announces three literals but only two follow; the decoder ends with the
    // input instead of failing.
    EXPECT_EQ(unpack(hex("07 61 62"), LZSS_BARE), text("ab"));
    // In the flag byte 03 the bits after the two literals are clear, so the final 03 reads as the
    // first half of a two-byte pair. The second half never comes, and nothing is output for it.
    // This is why a padding byte does no harm to a bare stream.
    EXPECT_EQ(unpack(hex("03 61 62 03"), LZSS_BARE), text("ab"));
}

TEST(CApi, ThreadedPackingGivesTheSameBytes) {
    const Bytes input = test::machine_code(700000, 4);
    for (const Packing& p : PACKINGS) {
        const Bytes single = pack(input, p);
        for (const unsigned threads : {0u, 1u, 3u}) {
            Bytes out(lzss_pack_bound(input.size()));
            std::size_t size = 0;
            // At least LZSS_OK, not equal to it: 700000 bytes do not fit a 16-bit size, so a
            // framed packing may succeed with the positive LZSS_HEADER_WRAPPED.
            ASSERT_GE(lzss_pack_threaded(input.data(), input.size(), out.data(), out.size(), &size,
                                         p.framing, p.even, threads),
                      LZSS_OK);
            out.resize(size);
            EXPECT_TRUE(out == single) << p.word << " on " << threads << " threads";
        }
    }
}

// Every capacity short of the output is refused, with the bytes past it
// untouched; a large input hits the limit in the middle of a block.
TEST(CApi, PackNeverWritesPastTheCapacity) {
    const Bytes small[] = {text("ab"), test::prose(700, 4), test::random_bytes(300, 5)};
    const Bytes large = test::prose(200000, 6);
    for (const Packing& p : PACKINGS) {
        // The buffer is really 64 bytes longer than the capacity the call is told of, so a write
        // just past the limit lands in guard bytes and is counted instead of corrupting memory.
        // Bytes within the capacity may have been written; only those after it must be intact.
        const auto refuses = [&](const Bytes& input, std::size_t capacity) {
            Bytes out(capacity + 64, GUARD);
            std::size_t size = 1;
            EXPECT_EQ(lzss_pack(input.data(), input.size(), out.data(), capacity, &size, p.framing,
                                p.even),
                      LZSS_OUTPUT_TOO_SMALL)
                << p.word << " on " << input.size() << " bytes into " << capacity;
            // A refused call sets the size to 0, so a caller that ignores the status does not take
            // a partial stream for a whole one.
            EXPECT_EQ(size, 0u);
            EXPECT_EQ(std::count(out.begin() + capacity, out.end(), GUARD), 64);
        };
        for (const Bytes& input : small) {
            // The C++ interface gives the exact length, with header and padding, so the loop
            // covers each capacity from 0 to one byte short.
            const std::size_t need = lzss::pack(input, p.same, p.even != 0).bytes.size();
            for (std::size_t capacity = 0; capacity < need; ++capacity) refuses(input, capacity);
        }
        const std::size_t need = lzss::pack(large, p.same, p.even != 0).bytes.size();
        // One and two bytes short make the failure come at the very end of the output, while the
        // other two capacities run out well before it.
        for (const std::size_t capacity : {need - 1, need - 2, need / 2, std::size_t{32768}}) {
            refuses(large, capacity);
        }
        // Exactly enough room must do: the packer may not demand the full bound when the output
        // turns out shorter.
        Bytes out(need, GUARD);
        std::size_t size = 0;
        EXPECT_GE(lzss_pack(large.data(), large.size(), out.data(), need, &size, p.framing, p.even),
                  LZSS_OK);
        EXPECT_EQ(size, need);
    }
}

// Stricter than for packing: the unpacker must know the whole size before its first write, so even
// the bytes within the capacity stay as they were.
TEST(CApi, UnpackWritesNothingUnlessItAllFits) {
    const Bytes input = test::prose(5000, 7);
    for (const Packing& p : PACKINGS) {
        const Bytes packed = pack(input, p);
        for (std::size_t capacity = 0; capacity < input.size(); capacity += 97) {
            // The buffer has the full size although the call is told of less, so a write on either
            // side of the capacity is seen.
            Bytes out(input.size(), GUARD);
            std::size_t size = 1;
            EXPECT_EQ(
                lzss_unpack(packed.data(), packed.size(), out.data(), capacity, &size, p.framing),
                LZSS_OUTPUT_TOO_SMALL);
            EXPECT_EQ(size, 0u);
            EXPECT_EQ(std::count(out.begin(), out.end(), GUARD), out.size()) << capacity;
        }
    }
}

TEST(CApi, TheBoundHoldsAndIsReached) {
    for (std::size_t n = 0; n < 600; n += 7) {
        const Bytes input = test::random_bytes(n, static_cast<std::uint32_t>(n));
        for (const Packing& p : PACKINGS) EXPECT_LE(pack(input, p).size(), lzss_pack_bound(n));
    }
    // Sizes just below, at and well above 65536, where the 16-bit headers wrap; the bound has to
    // hold whatever the header says.
    for (const std::size_t n : {65535, 65536, 100001}) {
        const Bytes input = test::random_bytes(n, 8);
        for (const Packing& p : PACKINGS) EXPECT_LE(pack(input, p).size(), lzss_pack_bound(n));
    }
    // Distinct nonzero bytes repeat nothing, in the data or the zeroed
    // window: all literals, the longest stream, and encodeE adds all it can.
    for (std::size_t n = 0; n < 256; ++n) {
        // The values run from 1 to n, at most 255, so they neither repeat nor reach 0; a 256th
        // byte would wrap to 0 and could match the zeroed window.
        Bytes input(n);
        for (std::size_t i = 0; i < n; ++i) input[i] = static_cast<std::uint8_t>(i + 1);
        // Worked for n = 2: two header bytes, one flag byte and two literals make 5, padded to 6,
        // and the bound is 6. Equality at every n means the bound cannot be lowered, and must
        // follow the padding's parity exactly.
        EXPECT_EQ(pack(input, PACKINGS[5]).size(), lzss_pack_bound(n)) << n;
    }
    // The bound is larger than n, so near the top of size_t the sum would overflow. It stops at
    // SIZE_MAX instead of wrapping to a small number that a caller would then allocate.
    EXPECT_EQ(lzss_pack_bound(SIZE_MAX), SIZE_MAX);
    EXPECT_EQ(lzss_pack_bound(SIZE_MAX - 8), SIZE_MAX);

    // The macro gives the same, as a constant for static buffers.
    static unsigned char buffer[LZSS_PACK_BOUND(100)];
    // Both the array size and this assertion need a constant expression, so the macro may not call
    // a function such as lzss_pack_bound.
    static_assert(sizeof buffer == LZSS_PACK_BOUND(100));
    EXPECT_EQ(sizeof buffer, lzss_pack_bound(100));
    for (std::size_t n = 0; n < 5000; ++n) EXPECT_EQ(LZSS_PACK_BOUND(n), lzss_pack_bound(n)) << n;
    // Half of SIZE_MAX grows by about an eighth, to some 9/16 of the range, so the macro's
    // arithmetic is tested on huge values that still do not overflow.
    for (const std::size_t n : {std::size_t{65535}, std::size_t{1} << 30, SIZE_MAX / 2}) {
        EXPECT_EQ(LZSS_PACK_BOUND(n), lzss_pack_bound(n)) << n;
    }
}

// A header whose value needs more than 16 bits is written as its low 16, as
// the command line writes it, and reported by a status that is no failure.
TEST(CApi, AWrappedHeaderIsReportedAndWritten) {
    // All literals: the stream of n bytes is n + ceil(n / 8) long.
    ASSERT_EQ(pack(all_literals(58251), PACKINGS[0]).size(), 65533u);
    // 58252 literals need 7282 flag bytes, which makes 65534. The packed length also counts its
    // two header bytes, so the value is 65536, one more than 16 bits hold; with one literal fewer
    // it is 65535 and fits.
    ASSERT_EQ(pack(all_literals(58252), PACKINGS[0]).size(), 65534u);
    // Each header is the value modulo 65536. 70001 - 65536 = 4465 = 0x1171, and the input size is
    // stored low byte first, hence 71 11. A bare stream has no header, so it reports plain LZSS_OK
    // at any size.
    const struct {
        std::size_t size;
        lzss_framing framing;
        int status;
        const char* header;
    } cases[] = {
        {65535, LZSS_INPUT_SIZE, LZSS_OK, "FF FF"},
        {65536, LZSS_INPUT_SIZE, LZSS_HEADER_WRAPPED, "00 00"},
        {70001, LZSS_INPUT_SIZE, LZSS_HEADER_WRAPPED, "71 11"},
        {58251, LZSS_PACKED_LENGTH, LZSS_OK, "FF FF"},              // stream 65533
        {58252, LZSS_PACKED_LENGTH, LZSS_HEADER_WRAPPED, "00 00"},  // stream 65534
        {200000, LZSS_BARE, LZSS_OK, ""},
    };
    for (const auto& c : cases) {
        const Bytes input = all_literals(c.size);
        const Bytes stream = test::reference_pack(input);
        for (const int even : {0, 1}) {
            const Packing p{"", c.framing, even, Framing::bare, ""};
            Bytes out(lzss_pack_bound(input.size()));
            std::size_t size = 0;
            EXPECT_EQ(lzss_pack(input.data(), input.size(), out.data(), out.size(), &size,
                                c.framing, even),
                      c.status)
                << c.size;
            out.resize(size);
            EXPECT_TRUE(out == frame(stream, input.size(), p).file) << c.size;
            // Relies on LZSS_BARE being zero: the framed forms have two header bytes to compare,
            // the bare one none.
            EXPECT_EQ(test::to_hex(Bytes(out.begin(), out.begin() + (c.framing ? 2 : 0))),
                      c.header);
            // Into a buffer one byte short it is a failure like any other.
            size = 1;
            // Running out of room takes precedence over the wrapped header: the caller must not
            // get the positive status when the output is incomplete.
            EXPECT_EQ(lzss_pack(input.data(), input.size(), out.data(), out.size() - 1, &size,
                                c.framing, even),
                      LZSS_OUTPUT_TOO_SMALL);
            EXPECT_EQ(size, 0u);
        }
    }
}

TEST(CApi, FramedFilesThatDisagreeAreRefused) {
    // Made from honest files: encode1 of abc is 03 00 07 61 62 63, encode
    // of abc is 00 06 07 61 62 63.
    const struct {
        lzss_framing framing;
        // What each file gets wrong, in order. Input size: 4 claimed but 3 unpacked, a literal
        // missing, an extra pair FF 41 that adds 7 bytes, half a header, no header. Packed length:
        // 7 claimed for a file of 6, a file of 5 that claims 6, one byte too many after an even
        // length (twice), half a header, no header.
        const char* file;
    } lies[] = {
        {LZSS_INPUT_SIZE, "04 00 07 61 62 63"},
        {LZSS_INPUT_SIZE, "03 00 07 61 62"},
        {LZSS_INPUT_SIZE, "03 00 07 61 62 63 FF 41"},
        {LZSS_INPUT_SIZE, "03"},
        {LZSS_INPUT_SIZE, ""},
        {LZSS_PACKED_LENGTH, "00 07 07 61 62 63"},
        {LZSS_PACKED_LENGTH, "00 06 07 61 62"},
        {LZSS_PACKED_LENGTH, "00 06 07 61 62 63 41"},
        {LZSS_PACKED_LENGTH, "00 06 07 61 62 63 04"},
        {LZSS_PACKED_LENGTH, "00"},
        {LZSS_PACKED_LENGTH, ""},
    };
    for (const auto& lie : lies) {
        const Bytes file = hex(lie.file);
        std::size_t size = 1;
        // The size query makes the same checks as the unpacker, so a caller who allocates by its
        // answer learns of a bad file before allocating.
        EXPECT_EQ(lzss_unpacked_size(file.data(), file.size(), lie.framing, &size), LZSS_BAD_HEADER)
            << lie.file;
        EXPECT_EQ(size, 0u);
        Bytes out(64, GUARD);
        size = 1;
        EXPECT_EQ(lzss_unpack(file.data(), file.size(), out.data(), out.size(), &size, lie.framing),
                  LZSS_BAD_HEADER)
            << lie.file;
        EXPECT_EQ(size, 0u);
        // The header is checked against the stream before anything is written, so a refused file
        // leaves the output untouched.
        EXPECT_EQ(std::count(out.begin(), out.end(), GUARD), 64) << lie.file;
        // As a bare stream, the same bytes are just a stream.
        EXPECT_EQ(lzss_unpacked_size(file.data(), file.size(), LZSS_BARE, &size), LZSS_OK);
    }
}

TEST(CApi, BadArguments) {
    const Bytes input = text("abc");
    Bytes out(16);
    std::size_t size = 1;
    // The call under test runs before this body, as its argument. The size must have become 0, and
    // is then set back to 1, so that each later zero is known to come from its own call.
    const auto bad = [&](int status) {
        EXPECT_EQ(status, LZSS_BAD_ARGUMENT);
        EXPECT_EQ(size, 0u);
        size = 1;
    };
    // A value that names no framing, as a C caller could pass by mistake; it must be refused, not
    // treated as one of the known ones.
    const auto unknown = static_cast<lzss_framing>(3);
    bad(lzss_pack(nullptr, 3, out.data(), out.size(), &size, LZSS_BARE, 0));
    bad(lzss_pack(input.data(), 3, nullptr, 16, &size, LZSS_BARE, 0));
    bad(lzss_pack(input.data(), 3, out.data(), out.size(), &size, unknown, 0));
    // Checked without the helper, here and below: with a null size pointer there is nowhere to
    // write the 0 it looks for.
    EXPECT_EQ(lzss_pack(input.data(), 3, out.data(), out.size(), nullptr, LZSS_BARE, 0),
              LZSS_BAD_ARGUMENT);
    bad(lzss_unpacked_size(nullptr, 4, LZSS_BARE, &size));
    bad(lzss_unpacked_size(input.data(), 3, unknown, &size));
    EXPECT_EQ(lzss_unpacked_size(input.data(), 3, LZSS_BARE, nullptr), LZSS_BAD_ARGUMENT);
    bad(lzss_unpack(nullptr, 4, out.data(), out.size(), &size, LZSS_BARE));
    bad(lzss_unpack(input.data(), 3, nullptr, 16, &size, LZSS_BARE));
    bad(lzss_unpack(input.data(), 3, out.data(), out.size(), &size, unknown));
    EXPECT_EQ(lzss_unpack(input.data(), 3, out.data(), out.size(), nullptr, LZSS_BARE),
              LZSS_BAD_ARGUMENT);

    // A null pointer with no bytes is an empty buffer.
    EXPECT_EQ(lzss_pack(nullptr, 0, nullptr, 0, &size, LZSS_BARE, 1), LZSS_OK);
    // An empty bare stream is 0 bytes, which is already even, so asking for an even length adds
    // nothing.
    EXPECT_EQ(size, 0u);
    // Even an empty input needs the two header bytes, which a capacity of 0 cannot hold.
    EXPECT_EQ(lzss_pack(nullptr, 0, nullptr, 0, &size, LZSS_INPUT_SIZE, 0), LZSS_OUTPUT_TOO_SMALL);
    EXPECT_EQ(lzss_pack(nullptr, 0, out.data(), out.size(), &size, LZSS_PACKED_LENGTH, 0), LZSS_OK);
    // The packed length counts the header itself, so it is 2 for an empty stream, not 0.
    EXPECT_EQ(Bytes(out.begin(), out.begin() + size), hex("00 02"));
    EXPECT_EQ(lzss_unpack(nullptr, 0, nullptr, 0, &size, LZSS_BARE), LZSS_OK);
    // No bytes at all are a valid empty bare stream, but a framed file must at least have its
    // header.
    EXPECT_EQ(lzss_unpack(nullptr, 0, nullptr, 0, &size, LZSS_INPUT_SIZE), LZSS_BAD_HEADER);

    // Null options ask for the defaults. The same packer goes through all the refused calls below
    // and must still pack correctly after them.
    lzss_packer* packer = nullptr;
    ASSERT_EQ(lzss_packer_create(&packer, nullptr), LZSS_OK);
    bad(lzss_pack_with(nullptr, input.data(), 3, out.data(), out.size(), &size));
    bad(lzss_pack_with(packer, nullptr, 3, out.data(), out.size(), &size));
    bad(lzss_pack_with(packer, input.data(), 3, nullptr, 16, &size));
    EXPECT_EQ(lzss_pack_with(packer, input.data(), 3, out.data(), out.size(), nullptr),
              LZSS_BAD_ARGUMENT);
    // The defaults are those of lzss: a bare stream, on the calling thread.
    EXPECT_EQ(lzss_pack_with(packer, input.data(), 3, out.data(), out.size(), &size), LZSS_OK);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + size), hex("07 61 62 63"));
    lzss_packer_free(packer);
    // Freeing null does nothing, as with free().
    lzss_packer_free(nullptr);
}

// Coding a buffer into itself would read what it had overwritten: every
// overlap is refused, whichever buffer starts first, and buffers that only
// touch are not.
TEST(CApi, OverlappingBuffersAreRefused) {
    const Bytes input = test::prose(4000, 7);
    const Bytes stream = lzss::pack(input).bytes;
    // The input sits one bound into the room, so that an output of that capacity can be placed
    // before it as well as after.
    Bytes room(2 * lzss_pack_bound(input.size()) + stream.size());
    std::size_t size = 1;
    const std::size_t bound = lzss_pack_bound(input.size());
    lzss_packer* packer = nullptr;
    ASSERT_EQ(lzss_packer_create(&packer, nullptr), LZSS_OK);
    // Output that starts on the input's first, second and last byte; the last shares a single
    // input byte with it.
    for (const std::size_t shift : {std::size_t{0}, std::size_t{1}, input.size() - 1}) {
        std::uint8_t* const in = room.data() + bound;
        std::copy(input.begin(), input.end(), in);
        EXPECT_EQ(lzss_pack(in, input.size(), in + shift, bound, &size, LZSS_BARE, 0),
                  LZSS_BAD_ARGUMENT);
        // Here the output starts first. Its capacity ends at in + 1 + shift, so with a shift of 0
        // it covers just the first byte of the input. What counts is the capacity given, not how
        // much would really be written.
        EXPECT_EQ(lzss_pack(in, input.size(), in - bound + 1 + shift, bound, &size, LZSS_BARE, 0),
                  LZSS_BAD_ARGUMENT);
        EXPECT_EQ(lzss_pack_with(packer, in, input.size(), in + shift, bound, &size),
                  LZSS_BAD_ARGUMENT);
        std::copy(stream.begin(), stream.end(), in);
        // The stream may be shorter than the input, so the shift is reduced modulo its length;
        // otherwise the output could start past the stream and not overlap it.
        EXPECT_EQ(lzss_unpack(in, stream.size(), in + shift % stream.size(), input.size(), &size,
                              LZSS_BARE),
                  LZSS_BAD_ARGUMENT);
        EXPECT_EQ(size, 0u);
    }
    // Side by side is fine.
    std::uint8_t* const in = room.data() + bound;
    std::copy(input.begin(), input.end(), in);
    EXPECT_EQ(lzss_pack(in, input.size(), in + input.size(), bound, &size, LZSS_BARE, 0), LZSS_OK);
    EXPECT_EQ(Bytes(in + input.size(), in + input.size() + size), stream);
    // The capacity ends exactly where the input begins. The call also needs the input unharmed by
    // the one before it.
    EXPECT_EQ(lzss_pack(in, input.size(), in - bound, bound, &size, LZSS_BARE, 0), LZSS_OK);
    lzss_packer_free(packer);
}

TEST(CApi, EveryStatusHasItsOwnText) {
    const int failures[] = {LZSS_OUTPUT_TOO_SMALL, LZSS_BAD_HEADER,  LZSS_OUT_OF_MEMORY,
                            LZSS_BAD_ARGUMENT,     LZSS_READ_FAILED, LZSS_WRITE_FAILED};
    // Neither 2 nor -99 is a status, and both must give the same fallback text, so the set holds
    // one entry. Each real status must then add a new text, which shows it differs from the
    // fallback as well as from the others.
    std::set<std::string> texts{lzss_status_string(2), lzss_status_string(-99)};
    EXPECT_EQ(texts.size(), 1u);
    // Successes are 0 and up, failures below.
    EXPECT_EQ(LZSS_OK, 0);
    EXPECT_GT(LZSS_HEADER_WRAPPED, 0);
    EXPECT_TRUE(texts.insert(lzss_status_string(LZSS_OK)).second);
    EXPECT_TRUE(texts.insert(lzss_status_string(LZSS_HEADER_WRAPPED)).second);
    for (const int status : failures) {
        EXPECT_LT(status, 0);
        EXPECT_TRUE(texts.insert(lzss_status_string(status)).second) << status;
    }
    EXPECT_STREQ(lzss_status_string(LZSS_OUTPUT_TOO_SMALL), "output too small");
}

TEST(CApi, VersionIsTheProjectVersion) {
    EXPECT_STREQ(lzss_version(), LZSSPACK_VERSION);
    EXPECT_STREQ(LZSS_VERSION_STRING, LZSSPACK_VERSION);
    EXPECT_EQ(std::to_string(LZSS_VERSION_MAJOR) + "." + std::to_string(LZSS_VERSION_MINOR) + "." +
                  std::to_string(LZSS_VERSION_PATCH),
              LZSSPACK_VERSION);
    EXPECT_EQ(lzss_version_number(), static_cast<unsigned>(LZSS_VERSION_NUMBER));
    // Two decimal digits each for minor and patch, so 2.3.4 would be 20304; either of them
    // reaching 100 would run into the next field. The preprocessor check below needs a macro it
    // can evaluate itself, without casts or calls, and a major version of at least 2.
    EXPECT_EQ(LZSS_VERSION_NUMBER,
              LZSS_VERSION_MAJOR * 10000 + LZSS_VERSION_MINOR * 100 + LZSS_VERSION_PATCH);
#if LZSS_VERSION_NUMBER < 20000
#error "the version number is no number for #if"
#endif
}

// A packer packs one input after the other in memory with what it was made
// with, each exactly as a fresh call would.
TEST(CApi, OnePackerPacksManyInputs) {
    // Long inputs are followed by short and empty ones, so anything kept from the earlier input,
    // such as window contents or buffered output, would show in the next stream.
    const Bytes inputs[] = {test::text_and_code(300000, 3),
                            text("ab"),
                            {},
                            test::machine_code(250000, 4),
                            test::prose(9000, 5)};
    for (const unsigned threads : {1u, 3u}) {
        for (const Packing& p : PACKINGS) {
            lzss_options options = LZSS_OPTIONS_INIT;
            options.framing = p.framing;
            options.even = p.even;
            options.threads = threads;
            lzss_packer* packer = nullptr;
            ASSERT_EQ(lzss_packer_create(&packer, &options), LZSS_OK);
            for (const Bytes& input : inputs) {
                Bytes out(lzss_pack_bound(input.size()));
                std::size_t size = 1;
                EXPECT_GE(lzss_pack_with(packer, input.data(), input.size(), out.data(), out.size(),
                                         &size),
                          LZSS_OK);
                out.resize(size);
                EXPECT_TRUE(out == pack(input, p)) << p.word << " on " << threads << " threads";
                // Too small is refused, and spoils nothing for the next input.
                if (out.empty()) continue;
                // Reached only with at least one byte of output: for an empty bare stream,
                // out.size() - 1 would wrap to SIZE_MAX and no longer be too small.
                size = 1;
                EXPECT_EQ(lzss_pack_with(packer, input.data(), input.size(), out.data(),
                                         out.size() - 1, &size),
                          LZSS_OUTPUT_TOO_SMALL);
                EXPECT_EQ(size, 0u);
            }
            lzss_packer_free(packer);
        }
    }
}

// A callback may free the packer or unpacker it serves: the call runs to its
// end with the same bytes, and the context is freed once it returns (the
// sanitizers see any use of freed memory, and any context left unfreed). A
// second free, and any call on it, in the meantime are refused; a refused
// lzss_pack_with leaves *output_size as it was.
TEST(CApi, ACallbackMayFreeItsOwnContext) {
    struct Case {
        const char* name;
        bool unpacking;
        bool in_write;
        unsigned threads;
    };
    const Case cases[] = {
        {"packer from read", false, false, 1},
        {"packer from write", false, true, 1},
        {"threaded packer from read", false, false, 3},
        {"threaded packer from write", false, true, 3},
        {"unpacker from read", true, false, 1},
        {"unpacker from write", true, true, 1},
    };
    const Bytes input = test::prose(300000, 7);
    const Bytes packed = pack(input, PACKINGS[0]);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Serves as the context of both callbacks, so whichever one is chosen can reach the handle
        // it is to free as well as the real source and sink.
        struct Freeing {
            test::Source source;
            test::Sink sink;
            lzss_packer* packer = nullptr;
            lzss_unpacker* unpacker = nullptr;
            bool in_write = false;
            int calls = 0;
            // The three values below start as something the refused calls would not give, so a
            // check fails if the inner call never ran. The 7 must survive, as a freed packer is
            // refused without touching the size.
            int inner_with = 1;
            std::size_t written = 7;
            int inner_stream = 1;

            // Waits for the second call so that the outer call is already under way, with data
            // passed through it. The counter moves on afterwards, so the frees and inner calls
            // happen just once.
            void free_on_the_second_call() {
                if (++calls != 2) return;
                std::uint8_t out[64] = {};
                if (packer != nullptr) {
                    lzss_packer_free(packer);
                    lzss_packer_free(packer);
                    // Input and output lie apart in the buffer and all other arguments are valid,
                    // so the refusal can only be due to the freed packer.
                    inner_with = lzss_pack_with(packer, out, 1, out + 8, 16, &written);
                    // Given the outer call's own source and sink: if it were not refused it would
                    // take input or add output, and the final comparison of bytes would fail too.
                    inner_stream = lzss_pack_stream(packer, test::Source::read, &source,
                                                    test::Sink::write, &sink, nullptr);
                } else {
                    lzss_unpacker_free(unpacker);
                    lzss_unpacker_free(unpacker);
                    inner_stream = lzss_unpack_stream(unpacker, test::Source::read, &source,
                                                      test::Sink::write, &sink, nullptr);
                }
            }
            // The free comes before the read is carried out, so the outer call has to go on using
            // its context after this returns. The write callback does the same.
            static std::ptrdiff_t read(void* self, void* buffer, std::size_t size) {
                auto& f = *static_cast<Freeing*>(self);
                if (!f.in_write) f.free_on_the_second_call();
                return test::Source::read(&f.source, buffer, size);
            }
            static int write(void* self, const void* data, std::size_t size) {
                auto& f = *static_cast<Freeing*>(self);
                if (f.in_write) f.free_on_the_second_call();
                return test::Sink::write(&f.sink, data, size);
            }
        };
        Freeing f;
        f.source = test::Source(c.unpacking ? &packed : &input);
        f.source.chunk = 4096;
        f.in_write = c.in_write;
        lzss_options options = LZSS_OPTIONS_INIT;
        options.threads = c.threads;
        int status = 1;
        if (c.unpacking) {
            ASSERT_EQ(lzss_unpacker_create(&f.unpacker, &options), LZSS_OK);
            status = lzss_unpack_stream(f.unpacker, Freeing::read, &f, Freeing::write, &f, nullptr);
        } else {
            ASSERT_EQ(lzss_packer_create(&f.packer, &options), LZSS_OK);
            status = lzss_pack_stream(f.packer, Freeing::read, &f, Freeing::write, &f, nullptr);
        }
        // There is no free at this point: the callback has already done it, and the context went
        // away when the call returned, so the handle must not be used again.
        EXPECT_EQ(status, LZSS_OK);
        // Fewer than two calls would mean that the free never happened and the case proved
        // nothing.
        EXPECT_GE(f.calls, 2);
        EXPECT_TRUE(f.sink.bytes == (c.unpacking ? input : packed));
        EXPECT_EQ(f.inner_stream, LZSS_BAD_ARGUMENT);
        if (!c.unpacking) {
            EXPECT_EQ(f.inner_with, LZSS_BAD_ARGUMENT);
            EXPECT_EQ(f.written, 7u);
        }
    }
}

// Freed from another thread while a call runs, a packer stays for that call
// and goes when it returns.
TEST(CApi, AFreeFromAnotherThreadWaitsForTheRunningCall) {
    const Bytes input = test::prose(100000, 9);
    // The two promises fix the order: the first read signals that the call is running and blocks,
    // the other thread frees the packer, and only then does the read go on. If lzss_packer_free
    // waited for the running call to end, both threads would wait for each other forever.
    struct Waiting {
        test::Source source;
        std::promise<void> started;
        std::promise<void> freed;
        bool first = true;
        static std::ptrdiff_t read(void* self, void* buffer, std::size_t size) {
            auto& w = *static_cast<Waiting*>(self);
            // Only the first read takes part: a promise can be set once and its future fetched
            // once, and a second attempt would throw.
            if (std::exchange(w.first, false)) {
                w.started.set_value();
                w.freed.get_future().wait();
            }
            return test::Source::read(&w.source, buffer, size);
        }
    };
    Waiting waiting;
    waiting.source = test::Source(&input);
    lzss_packer* packer = nullptr;
    ASSERT_EQ(lzss_packer_create(&packer, nullptr), LZSS_OK);
    // Started after the last ASSERT, since a return from the test with the thread unjoined would
    // end the program.
    std::thread other([&] {
        waiting.started.get_future().wait();
        lzss_packer_free(packer);
        waiting.freed.set_value();
    });
    test::Sink sink;
    EXPECT_EQ(lzss_pack_stream(packer, Waiting::read, &waiting, test::Sink::write, &sink, nullptr),
              LZSS_OK);
    other.join();
    EXPECT_TRUE(sink.bytes == pack(input, PACKINGS[0]));
}

// Calls on several threads at once give what they give alone: nothing is
// shared between calls.
TEST(CApi, ConcurrentCallsShareNothing) {
    std::vector<Bytes> data;
    std::vector<Bytes> expected;
    for (std::uint32_t i = 0; i < 8; ++i) {
        data.push_back(i % 2 == 0 ? test::prose(30000 + i, i) : test::machine_code(30000 + i, i));
        // Computed before any thread starts, one at a time, as the answer the concurrent calls
        // must reproduce.
        expected.push_back(lzss::pack(data.back(), Framing::packed_length, true).bytes);
    }
    // One counter per thread, so no lock is needed. They are ints and not bools because
    // vector<bool> packs neighbours into shared words, which the threads would then race on.
    std::vector<int> right(data.size(), 0);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < data.size(); ++t) {
        // The index is copied, as the loop changes it while the threads run; the rest is taken by
        // reference and outlives them because of the joins below.
        threads.emplace_back([&, t] {
            for (int round = 0; round < 5; ++round) {
                // Each thread starts on a different input and moves on by one a round, so the same
                // input is also read by several threads: thread 7 takes inputs 7, 0, 1, 2 and 3.
                const Bytes& input = data[(t + round) % data.size()];
                Bytes out(lzss_pack_bound(input.size()));
                std::size_t size = 0;
                const int status = lzss_pack(input.data(), input.size(), out.data(), out.size(),
                                             &size, LZSS_PACKED_LENGTH, 1);
                // Every input here is short of 64 KiB: its header fits.
                out.resize(size);
                Bytes back(input.size());
                const int back_status = lzss_unpack(out.data(), out.size(), back.data(),
                                                    back.size(), &size, LZSS_PACKED_LENGTH);
                // Adds 1 for a round in which both calls succeed and both results match, so a
                // thread without errors ends at 5. The expectations are checked after the joins,
                // on the main thread.
                right[t] += status == LZSS_OK && out == expected[(t + round) % data.size()] &&
                            back_status == LZSS_OK && back == input;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    for (const int r : right) EXPECT_EQ(r, 5);
}

}  // namespace
