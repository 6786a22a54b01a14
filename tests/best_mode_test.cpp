// The shortest-stream mode through every interface (C in memory and
// streaming, C++ into a vector, into a buffer and streaming): for every
// framing, pad flag and thread count the framed bytes of the packer's own
// stream (pinned, as its own tests pin it), which unpack to the input and
// are never longer than the standard bytes; header overflow, failed writes
// and reads, and the options of callers built before `best` existed.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bytes.hpp"
#include "c_callbacks.hpp"
#include "lzss/lzss.h"
#include "lzss/lzss.hpp"
#include "packings.hpp"
#include "pinned_streams.hpp"

namespace {

using test::all_literals;
using test::Bytes;
using test::hex;

using test::frame;
using test::Framed;
using test::Packing;
using test::PACKINGS;
using test::Sink;
using test::Source;

constexpr std::uint8_t GUARD = 0xA5;

lzss_options options_for(const Packing& p, unsigned threads, bool best = true) {
    lzss_options options = LZSS_OPTIONS_INIT;
    options.framing = p.framing;
    options.even = p.even;
    options.threads = threads;
    options.best = best ? 1 : 0;
    return options;
}

// What a call gave: its status (as C gives it) and the file it made, the
// header placed before the stream for the streaming calls.
struct Got {
    int status = LZSS_OK;
    Bytes file;
    lzss_stream_info info{};
};

Got pack_with(const Bytes& input, const lzss_options& options, std::size_t capacity = SIZE_MAX) {
    Got got;
    lzss_packer* packer = nullptr;
    got.status = lzss_packer_create(&packer, &options);
    if (got.status != LZSS_OK) return got;
    if (capacity == SIZE_MAX) capacity = lzss_pack_bound(input.size());
    got.file.assign(capacity + 64, GUARD);
    std::size_t size = 1;
    got.status =
        lzss_pack_with(packer, input.data(), input.size(), got.file.data(), capacity, &size);
    lzss_packer_free(packer);
    EXPECT_EQ(
        std::count(got.file.begin() + static_cast<std::ptrdiff_t>(capacity), got.file.end(), GUARD),
        64)
        << "written past the capacity";
    if (got.status < 0) {
        EXPECT_EQ(size, 0u);
    }
    got.file.resize(got.status < 0 ? 0 : size);
    return got;
}

struct Streamed : Got {
    Source source{nullptr};
    Sink sink;
};

Streamed pack_stream(const Bytes& input, const lzss_options& options,
                     std::size_t read_fail_at = SIZE_MAX, std::size_t write_fail_at = SIZE_MAX) {
    Streamed r;
    r.source.data = &input;
    r.source.chunk = 4096;
    r.source.fail_at = read_fail_at;
    r.sink.fail_at = write_fail_at;
    lzss_packer* packer = nullptr;
    EXPECT_EQ(lzss_packer_create(&packer, &options), LZSS_OK);
    r.status = lzss_pack_stream(packer, Source::read, &r.source, Sink::write, &r.sink, &r.info);
    lzss_packer_free(packer);
    r.file.assign(r.info.header, r.info.header + r.info.header_size);
    r.file.insert(r.file.end(), r.sink.bytes.begin(), r.sink.bytes.end());
    EXPECT_EQ(r.source.calls_after_end, 0);
    EXPECT_EQ(r.sink.calls_after_failure, 0);
    return r;
}

int c_status(const lzss::Status status, bool wrapped) {
    if (status != lzss::Status::ok) return lzss::detail::c_status(status);
    return wrapped ? LZSS_HEADER_WRAPPED : LZSS_OK;
}

// The file each interface makes for one packing, by name.
std::vector<std::pair<std::string, Got>> every_interface(const Bytes& input, const Packing& p,
                                                         unsigned threads) {
    std::vector<std::pair<std::string, Got>> made;
    const lzss_options options = options_for(p, threads);
    made.emplace_back("lzss_pack_with", pack_with(input, options));
    made.emplace_back("lzss_pack_stream", pack_stream(input, options));

    const auto framing = static_cast<lzss::Framing>(p.framing);
    const lzss::Packed vector = lzss::pack(input, framing, p.even != 0, threads, true);
    made.emplace_back("lzss::pack",
                      Got{c_status(vector.status, vector.header_wrapped), vector.bytes});

    Bytes buffer(lzss::max_packed_size(input.size()));
    const lzss::Options cpp{
        .framing = framing, .even = p.even != 0, .threads = threads, .best = true};
    const lzss::Result into = lzss::pack_into(input, buffer, cpp);
    buffer.resize(into.size);
    made.emplace_back("lzss::pack_into", Got{c_status(into.status, into.header_wrapped), buffer});

    lzss::Packer packer(cpp);
    std::size_t at = 0;
    Bytes written;
    const lzss::Streamed streamed = packer.pack(
        [&](std::span<std::uint8_t> b) {
            const std::size_t n = std::min(b.size(), input.size() - at);
            std::copy_n(input.begin() + static_cast<std::ptrdiff_t>(at), n, b.begin());
            at += n;
            return static_cast<std::ptrdiff_t>(n);
        },
        [&](std::span<const std::uint8_t> b) {
            written.insert(written.end(), b.begin(), b.end());
            return true;
        });
    Bytes file(streamed.header.begin(), streamed.header.begin() + streamed.header_size);
    file.insert(file.end(), written.begin(), written.end());
    made.emplace_back("lzss::Packer",
                      Got{c_status(streamed.status, streamed.header_wrapped), file});
    return made;
}

Bytes unpack(const Bytes& file, lzss_framing framing) {
    std::size_t size = 0;
    EXPECT_EQ(lzss_unpacked_size(file.data(), file.size(), framing, &size), LZSS_OK);
    Bytes out(size);
    EXPECT_EQ(lzss_unpack(file.data(), file.size(), out.data(), out.size(), &size, framing),
              LZSS_OK);
    out.resize(size);
    return out;
}

TEST(BestMode, EveryInterfaceGivesThePackersStream) {
    struct Case {
        std::string name;
        Bytes input;
        std::string stream;  // pinned as hex, or by the pins' size and hash
        std::size_t size = 0;
        std::uint64_t hash = 0;
    };
    std::vector<Case> cases = {
        {"empty", {}, ""},
        {"A", test::text("A"), "01 41"},
        // Shorter than the standard 6F 61 61 61 62 00 00 61 61.
        {"aaabaaaaa", test::text("aaabaaaaa"), "1F 61 61 61 62 61 04 10"},
        // The nearest of the window's zeros (the standard stream is 00 EE FF).
        {"18 zeros", Bytes(18, 0), "00 FF FF"},
        {"40 FF", Bytes(40, 0xFF), "01 FF 00 F0 12 F0 24 00"},
    };
    for (test::PinnedStream& pin : test::pinned_best_streams()) {
        cases.push_back({pin.name, std::move(pin.input), "", pin.size, pin.hash});
    }
    for (const Case& c : cases) {
        const Got bare = pack_with(c.input, options_for(PACKINGS[0], 1));
        ASSERT_EQ(bare.status, LZSS_OK) << c.name;
        if (c.size == 0) {
            EXPECT_EQ(test::to_hex(bare.file), c.stream) << c.name;
        } else {
            EXPECT_EQ(bare.file.size(), c.size) << c.name;
            EXPECT_EQ(test::fnv1a(bare.file), c.hash) << c.name;
        }
        // Each packing on one thread and on two or every core; the largest
        // input only bare on two and as encodeE on every core (and bare on
        // one above): packing is slow under emulators and sanitizers.
        const bool large = c.input.size() > 1000000;
        for (std::size_t k = 0; k < std::size(PACKINGS); ++k) {
            const Packing& p = PACKINGS[k];
            if (large && k != 0 && k != 5) continue;
            const Framed expected = frame(bare.file, c.input.size(), p);
            const Got standard = pack_with(c.input, options_for(p, 1, false));
            EXPECT_LE(expected.file.size(), standard.file.size()) << c.name << ", " << p.word;
            EXPECT_TRUE(unpack(expected.file, p.framing) == c.input) << c.name << ", " << p.word;
            for (const unsigned threads : {1u, k % 2 == 0 ? 2u : 0u}) {
                if (large && threads == 1) continue;
                for (const auto& [interface, got] : every_interface(c.input, p, threads)) {
                    const std::string where = c.name + ", " + p.word + ", " +
                                              std::to_string(threads) + " threads, " + interface;
                    EXPECT_EQ(got.status, expected.wrapped ? LZSS_HEADER_WRAPPED : LZSS_OK)
                        << where;
                    EXPECT_TRUE(got.file == expected.file) << where;
                }
            }
        }
    }
}

// A header whose value needs more than 16 bits holds the low 16 and is
// reported, as for the standard bytes; a packed-length header counts the
// new stream.
TEST(BestMode, AWrappedHeaderIsReported) {
    const struct {
        std::size_t size;
        Packing p;
        int status;
        const char* header;
        std::uint64_t value;
    } cases[] = {
        {65535, PACKINGS[3], LZSS_OK, "FF FF", 65535},
        {65536, PACKINGS[3], LZSS_HEADER_WRAPPED, "00 00", 65536},
        {58251, PACKINGS[5], LZSS_OK, "FF FF", 65535},              // stream 65533
        {58252, PACKINGS[5], LZSS_HEADER_WRAPPED, "00 00", 65536},  // stream 65534
    };
    for (const auto& c : cases) {
        const Bytes input = all_literals(c.size);
        const Got got = pack_with(input, options_for(c.p, 1));
        EXPECT_EQ(got.status, c.status) << c.size;
        EXPECT_EQ(test::to_hex(Bytes(got.file.begin(), got.file.begin() + 2)), c.header) << c.size;
        const Streamed streamed = pack_stream(input, options_for(c.p, 0));
        EXPECT_EQ(streamed.status, c.status) << c.size;
        EXPECT_EQ(streamed.info.header_value, c.value) << c.size;
        EXPECT_TRUE(streamed.file == got.file) << c.size;
        const lzss::Packed cpp =
            lzss::pack(input, static_cast<lzss::Framing>(c.p.framing), true, 1, true);
        EXPECT_EQ(cpp.header_wrapped, c.status == LZSS_HEADER_WRAPPED) << c.size;
        EXPECT_TRUE(cpp.bytes == got.file) << c.size;
    }
    // Noise, whose stream is longer than 65,534 bytes: the header holds the
    // low 16 bits of the file's length, the stream's + 2.
    const Bytes noise = test::random_bytes(70001, 47);
    const Got got = pack_with(noise, options_for(PACKINGS[4], 3));
    EXPECT_EQ(got.status, LZSS_HEADER_WRAPPED);
    EXPECT_EQ(got.file[0] << 8 | got.file[1], static_cast<int>(got.file.size() % 65536));
}

// Too small a buffer, a failed write and a failed read are each reported as
// for the standard bytes.
TEST(BestMode, FailuresAreReported) {
    const Bytes input = test::text_and_code(700000, 51);
    const Got full = pack_with(input, options_for(PACKINGS[1], 1));
    ASSERT_EQ(full.status, LZSS_OK);
    for (const unsigned threads : {1u, 3u}) {
        for (const std::size_t capacity :
             {std::size_t{0}, std::size_t{1}, full.file.size() / 2, full.file.size() - 1}) {
            const Got refused = pack_with(input, options_for(PACKINGS[1], threads), capacity);
            EXPECT_EQ(refused.status, LZSS_OUTPUT_TOO_SMALL) << capacity;
        }
        for (const std::size_t at :
             {std::size_t{0}, std::size_t{100}, std::size_t{200000}, full.file.size() - 1}) {
            const Streamed r = pack_stream(input, options_for(PACKINGS[1], threads), SIZE_MAX, at);
            EXPECT_EQ(r.status, LZSS_WRITE_FAILED) << at;
            EXPECT_EQ(r.info.output_size, r.sink.bytes.size());
            EXPECT_LE(r.sink.bytes.size(), at);
            EXPECT_TRUE(std::equal(r.sink.bytes.begin(), r.sink.bytes.end(), full.file.begin()))
                << at << ", " << threads << " threads";
        }
        // What came before a failed read is packed and written, without the
        // pad byte or a header.
        for (const std::size_t at : {std::size_t{0}, std::size_t{5001}, std::size_t{300001}}) {
            const Streamed r = pack_stream(input, options_for(PACKINGS[5], threads), at);
            EXPECT_EQ(r.status, LZSS_READ_FAILED) << at;
            EXPECT_EQ(r.info.input_size, at);
            EXPECT_EQ(r.info.header_size, 0u);
            const Bytes part(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(at));
            EXPECT_TRUE(r.sink.bytes == pack_with(part, options_for(PACKINGS[0], 1)).file) << at;
        }
    }
    // The pad byte is a write like the others.
    const Bytes ab = test::text("ab");
    const Streamed pad = pack_stream(ab, options_for(PACKINGS[1], 1), SIZE_MAX, 3);
    EXPECT_EQ(pad.status, LZSS_WRITE_FAILED);
    EXPECT_EQ(pad.sink.bytes, hex("03 61 62"));

    lzss::Options best;
    best.best = true;
    lzss::Packer packer(best);
    std::size_t at = 0;
    const lzss::Streamed refused = packer.pack(
        [&](std::span<std::uint8_t> b) {
            const std::size_t n = std::min(b.size(), input.size() - at);
            std::copy_n(input.begin() + static_cast<std::ptrdiff_t>(at), n, b.begin());
            at += n;
            return static_cast<std::ptrdiff_t>(n);
        },
        [](std::span<const std::uint8_t>) { return false; });
    EXPECT_EQ(refused.status, lzss::Status::write_failed);
    EXPECT_EQ(refused.output_size, 0u);
}

// A caller built against a header from before `best` passes a smaller
// struct, whose padding may hold anything: it gets the standard bytes.
// Within the current struct, `best` is read only when the size covers it,
// and `reserved` never.
TEST(BestMode, OlderCallersOptionsStillWork) {
    struct FirstOptions {
        std::size_t size;
        lzss_framing framing;
        int even;
        unsigned threads;
    };
    const Bytes input = test::text("aaabaaaaa");
    const Bytes standard = hex("00 0B 6F 61 61 61 62 00 00 61 61 09");
    const Bytes best = hex("00 0A 1F 61 61 61 62 61 04 10");
    const auto packed = [&](const void* options) {
        lzss_packer* packer = nullptr;
        EXPECT_EQ(lzss_packer_create(&packer, static_cast<const lzss_options*>(options)), LZSS_OK);
        Bytes out(lzss_pack_bound(input.size()));
        std::size_t size = 0;
        EXPECT_GE(lzss_pack_with(packer, input.data(), input.size(), out.data(), out.size(), &size),
                  0);
        lzss_packer_free(packer);
        out.resize(size);
        return out;
    };

    // On the heap, so that a read past its end is caught where memory is
    // checked.
    const auto first = std::make_unique<FirstOptions>();
    std::memset(first.get(), 0xFF, sizeof *first);
    first->size = sizeof *first;
    first->framing = LZSS_PACKED_LENGTH;
    first->even = 1;
    first->threads = 1;
    EXPECT_EQ(packed(first.get()), standard);
    first->size = offsetof(FirstOptions, threads) + sizeof first->threads;
    EXPECT_EQ(packed(first.get()), standard);

    lzss_options options;
    std::memset(&options, 0xFF, sizeof options);
    options.framing = LZSS_PACKED_LENGTH;
    options.even = 1;
    options.threads = 1;
    for (const std::size_t size :
         {offsetof(lzss_options, best), offsetof(lzss_options, best) + sizeof options.best - 1}) {
        options.size = size;
        EXPECT_EQ(packed(&options), standard) << size;
    }
    options.size = sizeof options;
    options.best = 0;
    EXPECT_EQ(packed(&options), standard);
    options.best = 1;
    EXPECT_EQ(packed(&options), best);
    options.best = -7;
    EXPECT_EQ(packed(&options), best);

    // Unpackers take the option and ignore it.
    lzss_unpacker* unpacker = nullptr;
    ASSERT_EQ(lzss_unpacker_create(&unpacker, &options), LZSS_OK);
    lzss_unpacker_free(unpacker);
    EXPECT_EQ(lzss::unpack(best, lzss::Framing::packed_length).bytes, input);
}

}  // namespace
