// The C interface: the same bytes as the C++ one, its statuses, and that it
// writes nothing outside the buffers it is given.
#include "lzss/lzss.h"

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "bytes.hpp"
#include "lzss/lzss.hpp"

namespace {

using lzss::Framing;
using test::Bytes;
using test::hex;
using test::text;

struct Packing {
    const char* word;
    lzss_framing framing;
    int even;
    Framing same;
};

const Packing PACKINGS[] = {
    {"lzss", LZSS_BARE, 0, Framing::bare},
    {"lzssE", LZSS_BARE, 1, Framing::bare},
    {"encode1", LZSS_INPUT_SIZE, 0, Framing::input_size},
    {"encode1E", LZSS_INPUT_SIZE, 1, Framing::input_size},
    {"encode", LZSS_PACKED_LENGTH, 0, Framing::packed_length},
    {"encodeE", LZSS_PACKED_LENGTH, 1, Framing::packed_length},
};

// Outside the capacity a call is given, this must survive.
constexpr std::uint8_t GUARD = 0xA5;

Bytes pack(const Bytes& input, const Packing& p) {
    Bytes out(lzss_pack_bound(input.size()));
    std::size_t size = 1;
    EXPECT_EQ(
        lzss_pack(input.data(), input.size(), out.data(), out.size(), &size, p.framing, p.even),
        LZSS_OK)
        << p.word << " on " << input.size() << " bytes";
    out.resize(size);
    return out;
}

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

std::vector<Bytes> inputs() {
    return {{},
            text("ab"),
            text("abc"),
            Bytes(18, 0),
            test::prose(65536, 1),
            test::random_bytes(70001, 2),
            test::machine_code(100000, 3)};
}

TEST(CApi, PacksAndUnpacksAsTheCppInterface) {
    for (const Bytes& input : inputs()) {
        for (const Packing& p : PACKINGS) {
            const Bytes packed = pack(input, p);
            EXPECT_TRUE(packed == lzss::pack(input, p.same, p.even != 0))
                << p.word << " on " << input.size() << " bytes";
            EXPECT_TRUE(unpack(packed, p.framing) == input) << p.word;
        }
    }
    EXPECT_EQ(pack(text("ab"), PACKINGS[5]), hex("00 05 03 61 62 03"));
    // A bare stream unpacks to its end, cut or padded.
    EXPECT_EQ(unpack(hex("01 61 00 60"), LZSS_BARE), Bytes(10, 'a'));
    EXPECT_EQ(unpack(hex("07 61 62"), LZSS_BARE), text("ab"));
    EXPECT_EQ(unpack(hex("03 61 62 03"), LZSS_BARE), text("ab"));
}

TEST(CApi, ThreadedPackingGivesTheSameBytes) {
    const Bytes input = test::machine_code(700000, 4);
    for (const Packing& p : PACKINGS) {
        const Bytes single = pack(input, p);
        for (const unsigned threads : {0u, 1u, 3u}) {
            Bytes out(lzss_pack_bound(input.size()));
            std::size_t size = 0;
            ASSERT_EQ(lzss_pack_threaded(input.data(), input.size(), out.data(), out.size(), &size,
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
        const auto refuses = [&](const Bytes& input, std::size_t capacity) {
            Bytes out(capacity + 64, GUARD);
            std::size_t size = 1;
            EXPECT_EQ(lzss_pack(input.data(), input.size(), out.data(), capacity, &size, p.framing,
                                p.even),
                      LZSS_OUTPUT_TOO_SMALL)
                << p.word << " on " << input.size() << " bytes into " << capacity;
            EXPECT_EQ(size, 0u);
            EXPECT_EQ(std::count(out.begin() + capacity, out.end(), GUARD), 64);
        };
        for (const Bytes& input : small) {
            const std::size_t need = lzss::pack(input, p.same, p.even != 0).size();
            for (std::size_t capacity = 0; capacity < need; ++capacity) refuses(input, capacity);
        }
        const std::size_t need = lzss::pack(large, p.same, p.even != 0).size();
        for (const std::size_t capacity : {need - 1, need - 2, need / 2, std::size_t{32768}}) {
            refuses(large, capacity);
        }
        Bytes out(need, GUARD);
        std::size_t size = 0;
        EXPECT_EQ(lzss_pack(large.data(), large.size(), out.data(), need, &size, p.framing, p.even),
                  LZSS_OK);
        EXPECT_EQ(size, need);
    }
}

TEST(CApi, UnpackWritesNothingUnlessItAllFits) {
    const Bytes input = test::prose(5000, 7);
    for (const Packing& p : PACKINGS) {
        const Bytes packed = pack(input, p);
        for (std::size_t capacity = 0; capacity < input.size(); capacity += 97) {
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
    for (const std::size_t n : {65535, 65536, 100001}) {
        const Bytes input = test::random_bytes(n, 8);
        for (const Packing& p : PACKINGS) EXPECT_LE(pack(input, p).size(), lzss_pack_bound(n));
    }
    // Distinct nonzero bytes repeat nothing, in the data or the zeroed
    // window: all literals, the longest stream, and encodeE adds all it can.
    for (std::size_t n = 0; n < 256; ++n) {
        Bytes input(n);
        for (std::size_t i = 0; i < n; ++i) input[i] = static_cast<std::uint8_t>(i + 1);
        EXPECT_EQ(pack(input, PACKINGS[5]).size(), lzss_pack_bound(n)) << n;
    }
    EXPECT_EQ(lzss_pack_bound(SIZE_MAX), SIZE_MAX);
    EXPECT_EQ(lzss_pack_bound(SIZE_MAX - 8), SIZE_MAX);
}

TEST(CApi, FramedFilesThatDisagreeAreRefused) {
    // Made from honest files: encode1 of abc is 03 00 07 61 62 63, encode
    // of abc is 00 06 07 61 62 63.
    const struct {
        lzss_framing framing;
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
        EXPECT_EQ(lzss_unpacked_size(file.data(), file.size(), lie.framing, &size), LZSS_BAD_HEADER)
            << lie.file;
        EXPECT_EQ(size, 0u);
        Bytes out(64, GUARD);
        size = 1;
        EXPECT_EQ(lzss_unpack(file.data(), file.size(), out.data(), out.size(), &size, lie.framing),
                  LZSS_BAD_HEADER)
            << lie.file;
        EXPECT_EQ(size, 0u);
        EXPECT_EQ(std::count(out.begin(), out.end(), GUARD), 64) << lie.file;
        // As a bare stream, the same bytes are just a stream.
        EXPECT_EQ(lzss_unpacked_size(file.data(), file.size(), LZSS_BARE, &size), LZSS_OK);
    }
}

TEST(CApi, BadArguments) {
    const Bytes input = text("abc");
    Bytes out(16);
    std::size_t size = 1;
    const auto bad = [&](int status) {
        EXPECT_EQ(status, LZSS_BAD_ARGUMENT);
        EXPECT_EQ(size, 0u);
        size = 1;
    };
    const auto unknown = static_cast<lzss_framing>(3);
    bad(lzss_pack(nullptr, 3, out.data(), out.size(), &size, LZSS_BARE, 0));
    bad(lzss_pack(input.data(), 3, nullptr, 16, &size, LZSS_BARE, 0));
    bad(lzss_pack(input.data(), 3, out.data(), out.size(), &size, unknown, 0));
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
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(lzss_pack(nullptr, 0, nullptr, 0, &size, LZSS_INPUT_SIZE, 0), LZSS_OUTPUT_TOO_SMALL);
    EXPECT_EQ(lzss_pack(nullptr, 0, out.data(), out.size(), &size, LZSS_PACKED_LENGTH, 0), LZSS_OK);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + size), hex("00 02"));
    EXPECT_EQ(lzss_unpack(nullptr, 0, nullptr, 0, &size, LZSS_BARE), LZSS_OK);
    EXPECT_EQ(lzss_unpack(nullptr, 0, nullptr, 0, &size, LZSS_INPUT_SIZE), LZSS_BAD_HEADER);
}

TEST(CApi, EveryStatusHasItsOwnText) {
    const int statuses[] = {LZSS_OK, LZSS_OUTPUT_TOO_SMALL, LZSS_BAD_HEADER, LZSS_OUT_OF_MEMORY,
                            LZSS_BAD_ARGUMENT};
    std::set<std::string> texts{lzss_status_string(1), lzss_status_string(-99)};
    EXPECT_EQ(texts.size(), 1u);
    for (const int status : statuses) {
        EXPECT_TRUE(status == LZSS_OK || status < 0);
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
}

// Calls on several threads at once give what they give alone: nothing is
// shared between calls.
TEST(CApi, ConcurrentCallsShareNothing) {
    std::vector<Bytes> data;
    std::vector<Bytes> expected;
    for (std::uint32_t i = 0; i < 8; ++i) {
        data.push_back(i % 2 == 0 ? test::prose(30000 + i, i) : test::machine_code(30000 + i, i));
        expected.push_back(lzss::pack(data.back(), Framing::packed_length, true));
    }
    std::vector<int> right(data.size(), 0);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < data.size(); ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 5; ++round) {
                const Bytes& input = data[(t + round) % data.size()];
                Bytes out(lzss_pack_bound(input.size()));
                std::size_t size = 0;
                const int status = lzss_pack(input.data(), input.size(), out.data(), out.size(),
                                             &size, LZSS_PACKED_LENGTH, 1);
                out.resize(size);
                Bytes back(input.size());
                const int back_status = lzss_unpack(out.data(), out.size(), back.data(),
                                                    back.size(), &size, LZSS_PACKED_LENGTH);
                right[t] += status == LZSS_OK && out == expected[(t + round) % data.size()] &&
                            back_status == LZSS_OK && back == input;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    for (const int r : right) EXPECT_EQ(r, 5);
}

}  // namespace
