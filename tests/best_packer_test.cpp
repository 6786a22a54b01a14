// The shortest-stream packer: streams that unpack to the input through both
// decoder paths, are never longer than the standard stream, are the
// shortest there is (against a brute-force search on small inputs), reach
// back no more than 4078 bytes, and are the same bytes for every thread
// count and on every machine.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "best/best_packer.hpp"
#include "best/match_finder.hpp"
#include "best_oracle.hpp"
#include "bytes.hpp"
#include "common/threads.hpp"
#include "core/memory_streams.hpp"
#include "lzss/lzss.hpp"
#include "pinned_streams.hpp"

namespace {

using lzss::best::Layout;
using lzss::best::Outcome;
using lzss::best::Summary;
using test::Bytes;

struct Packed {
    Bytes stream;
    Summary result;
    std::size_t read = 0;  // input bytes the packer took
};

// The shortest stream over memory, into a sink of `capacity` bytes (a write
// past it fails; by default it always suffices), by a new packer or, when
// one is given, by `packer`.
Packed pack_best(const Bytes& input, unsigned threads = 1, const Layout& layout = {},
                 std::size_t capacity = SIZE_MAX, lzss::best::Pipeline* packer = nullptr) {
    if (capacity == SIZE_MAX) capacity = lzss::max_packed_size(input.size());
    lzss::MemorySource in{input.data(), input.size(), 0};
    Packed p;
    p.stream.resize(capacity);
    lzss::MemorySink sink{p.stream.data(), capacity, 0};
    if (packer != nullptr) {
        p.result = lzss::best::pack(*packer, lzss::block_source(in), lzss::block_sink(sink));
    } else {
        p.result =
            lzss::best::pack(lzss::block_source(in), lzss::block_sink(sink), threads, layout);
    }
    p.stream.resize(sink.size);
    p.read = in.pos;
    return p;
}

// Every property one stream must have, for `input` named `name`, whose
// standard stream is `standard`.
void check_stream(const std::string& name, const Bytes& input, const Packed& p,
                  const Bytes& standard) {
    ASSERT_EQ(p.result.outcome, Outcome::ok) << name;
    EXPECT_EQ(p.result.packed_size, static_cast<std::int64_t>(p.stream.size())) << name;
    EXPECT_EQ(p.result.input_size, input.size()) << name;
    EXPECT_TRUE(test::unpack_into(p.stream, input.size() + 1, false) == input) << name;
    EXPECT_TRUE(test::unpack_into(p.stream, input.size() + 1, true) == input) << name;
    const test::StreamUnits units = test::stream_units(p.stream);
    EXPECT_EQ(units.literals, p.result.literals) << name;
    EXPECT_EQ(units.pairs, p.result.pairs) << name;
    EXPECT_LE(units.farthest, 4078u) << name;
    // The stream is its bits in whole bytes.
    EXPECT_EQ(p.stream.size(), (units.bits() + 7) / 8) << name;
    EXPECT_LE(p.stream.size(), standard.size()) << name;
    EXPECT_LE(units.bits(), test::stream_units(standard).bits()) << name;
}

void check_stream(const std::string& name, const Bytes& input, const Packed& p) {
    check_stream(name, input, p, test::pack(input));
}

// Zero-padded decimal numbers in order, one a line.
Bytes sorted_lines(std::size_t size) {
    Bytes out;
    char line[16];
    for (unsigned n = 0; out.size() < size; ++n) {
        std::snprintf(line, sizeof line, "%08u\n", n);
        out.insert(out.end(), line, line + 9);
    }
    out.resize(size);
    return out;
}

// Big-endian counters of `width` bytes, from `first` on.
Bytes counters(std::size_t size, int width, std::uint64_t first = 0) {
    Bytes out;
    for (std::uint64_t n = first; out.size() < size; ++n) {
        for (int k = width - 1; k >= 0; --k) out.push_back(static_cast<std::uint8_t>(n >> (8 * k)));
    }
    out.resize(size);
    return out;
}

// A run of `c` between two stretches of noise.
Bytes run_between(std::size_t size, std::uint8_t c, std::uint32_t seed) {
    Bytes out = test::random_bytes(size, seed);
    std::fill(out.begin() + static_cast<std::ptrdiff_t>(size / 4),
              out.end() - static_cast<std::ptrdiff_t>(size / 4), c);
    return out;
}

struct Input {
    std::string name;
    Bytes bytes;
};

std::vector<Input> varied_inputs() {
    std::vector<Input> inputs = {
        {"empty", {}},
        {"one byte", {'A'}},
        {"one zero", {0}},
        {"zeros 18", Bytes(18, 0)},
        {"zeros 20", Bytes(20, 0)},
        {"zeros 5000", Bytes(5000, 0)},
        {"ff 40", Bytes(40, 0xFF)},
        {"run of a", Bytes(1000, 'a')},
        {"run between noise", run_between(20000, 0x41, 3)},
        {"zeros between noise", run_between(20000, 0, 4)},
        {"prose", test::prose(100000, 1)},
        {"machine code", test::machine_code(100000, 2)},
        {"text and code", test::text_and_code(300000, 41)},
        {"random", test::random_bytes(50000, 5)},
        {"two letters", test::alphabet_bytes(50000, 2, 6)},
        {"four letters", test::alphabet_bytes(50000, 4, 7)},
        {"sorted lines", sorted_lines(100000)},
        {"64-bit counters", counters(50000, 8)},
        {"32-bit counters", counters(100000, 4, 0x10000)},
    };
    // Repeats from overlapping distances to beyond the farthest reach.
    for (std::size_t d : {1, 2, 3, 17, 18, 19, 100, 4077, 4078, 4079, 4095, 4096, 4097}) {
        inputs.push_back({"repeats at " + std::to_string(d), test::repeats_at(30000, d, 11)});
    }
    // Data that starts as the window's zeros do, then goes on otherwise.
    for (std::size_t zeros : {1, 2, 3, 17, 18, 19, 4077, 4078, 4079, 4100}) {
        Bytes b(zeros, 0);
        const Bytes tail = test::prose(300, 12);
        b.insert(b.end(), tail.begin(), tail.end());
        inputs.push_back({std::to_string(zeros) + " zeros, then prose", b});
    }
    // Every unit count modulo 8, and lengths on both sides of the 17 last
    // positions' own search.
    for (std::size_t size = 2; size <= 40; ++size) {
        inputs.push_back({"prose " + std::to_string(size), test::prose(size, 13)});
        inputs.push_back({"letters " + std::to_string(size), test::alphabet_bytes(size, 3, 14)});
    }
    return inputs;
}

TEST(BestPack, RoundTripsAndIsNeverLonger) {
    for (const Input& input : varied_inputs()) {
        check_stream(input.name, input.bytes, pack_best(input.bytes));
    }
}

// Data, a long run of zeros, and the data again: inside the run each new
// position takes the place of an equal key and its links, which a finder
// must not hand on until they read as new again.
Bytes run_inside(std::size_t run) {
    Bytes out = test::machine_code(20000, 19);
    out.insert(out.end(), run, 0);
    const Bytes tail = test::machine_code(20000, 19);
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
}

// The finder against trying every distance, at every position (every 7th
// in the long inputs), with the window's zeros before the data.
TEST(BestPack, FinderGivesTheNearestLongestMatch) {
    using lzss::best::Match;
    const std::vector<Input> inputs = {
        {"prose", test::prose(30000, 20)},
        {"machine code", test::machine_code(30000, 21)},
        {"sorted lines", sorted_lines(30000)},
        {"64-bit counters", counters(30000, 8)},
        {"repeats at 4078", test::repeats_at(20000, 4078, 22)},
        {"repeats at 4079", test::repeats_at(20000, 4079, 22)},
        {"zeros, then prose",
         [] {
             Bytes b(40, 0);
             const Bytes p = test::prose(3000, 23);
             b.insert(b.end(), p.begin(), p.end());
             return b;
         }()},
        {"a run of 70000 inside", run_inside(70000)},
        {"a run of 140000 inside", run_inside(140000)},
    };
    constexpr std::size_t BEFORE = 8192;
    for (const Input& input : inputs) {
        const std::size_t n = input.bytes.size();
        Bytes text(BEFORE, 0);
        text.insert(text.end(), input.bytes.begin(), input.bytes.end());
        text.resize(text.size() + 64, 0);
        std::vector<Match> found(n);
        auto finder = std::make_unique<lzss::best::MatchFinder>();
        finder->reset();
        finder->insert(text.data(), BEFORE - 18, BEFORE, nullptr);
        finder->insert(text.data(), BEFORE, static_cast<std::uint32_t>(BEFORE + n - 17),
                       found.data());
        const std::size_t step = n > 40000 ? 7 : 1;
        for (std::size_t x = 0; x + 18 <= n; x += step) {
            const Match expected = lzss::best::search_near_end(
                text.data(), static_cast<std::uint32_t>(BEFORE + x), 18);
            ASSERT_EQ(found[x], expected) << input.name << " at " << x;
        }
    }
}

// Against every stream there is: each input over a tiny alphabet, with
// zeros among its letters to meet the window's, is packed to exactly the
// fewest bits.
TEST(BestPack, NoShorterStreamOnSmallInputs) {
    struct Set {
        std::vector<std::uint8_t> letters;
        std::size_t longest;
    };
    const Set sets[] = {{{0, 1}, 10}, {{0, 'a', 'b'}, 6}, {{'a', 'b'}, 8}};
    for (const Set& set : sets) {
        const std::size_t k = set.letters.size();
        for (std::size_t size = 0; size <= set.longest; ++size) {
            std::size_t count = 1;
            for (std::size_t i = 0; i < size; ++i) count *= k;
            for (std::size_t code = 0; code < count; ++code) {
                Bytes input(size);
                std::size_t c = code;
                for (auto& b : input) {
                    b = set.letters[c % k];
                    c /= k;
                }
                const Packed p = pack_best(input);
                const test::StreamUnits units = test::stream_units(p.stream);
                ASSERT_EQ(units.bits(), test::shortest_bits(input)) << test::to_hex(input);
                ASSERT_TRUE(test::unpack(p.stream) == input) << test::to_hex(input);
            }
        }
    }
    // Longer ones from seeds, with runs and repeats for long pairs.
    for (std::uint32_t seed = 0; seed < 60; ++seed) {
        Bytes input = test::alphabet_bytes(20 + seed % 30, 2 + seed % 3, seed);
        if (seed % 4 == 0) std::fill(input.begin() + 3, input.begin() + 15, input[2]);
        if (seed % 4 == 1) input = test::repeats_at(input.size(), 1 + seed % 7, seed);
        ASSERT_EQ(test::stream_units(pack_best(input).stream).bits(), test::shortest_bits(input))
            << test::to_hex(input);
    }
}

// Pinned streams: the ties are settled as documented, so the bytes can be
// relied on.
TEST(BestPack, PinnedStreams) {
    struct Case {
        Bytes input;
        const char* stream;
    };
    const Case cases[] = {
        {{}, ""},
        {test::text("A"), "01 41"},
        {test::text("ab"), "03 61 62"},
        {Bytes(10, 'a'), "01 61 00 60"},
        // The nearest of the zeros: the one just before the data.
        {Bytes(18, 0), "00 FF FF"},
        // Two pairs, the first as long as leaves a pair for the rest.
        {Bytes(20, 0), "00 FF EF 10 00"},
        {test::text("abcabcabcabc"), "07 61 62 63 00 60"},
        // Three pairs of the nearest distance, the longest first.
        {Bytes(40, 0xFF), "01 FF 00 F0 12 F0 24 00"},
        // Shorter than the standard 6F 61 61 61 62 00 00 61 61: the greedy
        // pair of three a's leaves two literals, a literal first leaves one
        // pair of four.
        {test::text("aaabaaaaa"), "1F 61 61 61 62 61 04 10"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(test::to_hex(pack_best(c.input).stream), c.stream) << test::to_hex(c.input);
    }
}

// The same bytes whatever the thread count, including across many chunks
// (rounds of matches found by a finder afresh, or going on from the last).
TEST(BestPack, SameBytesForEveryThreadCount) {
    const Layout small{64 * 1024, 4 * 1024};
    const std::vector<Input> inputs = {
        {"text and code", test::text_and_code(700000, 42)},
        {"zeros", Bytes(400000, 0)},
        {"sorted lines", sorted_lines(500000)},
        {"repeats at 4078", test::repeats_at(300000, 4078, 8)},
        {"a run of 140000 inside", run_inside(140000)},
    };
    for (const Input& input : inputs) {
        for (const Layout& layout : {Layout{}, small}) {
            const Packed one = pack_best(input.bytes, 1, layout);
            check_stream(input.name, input.bytes, one);
            for (const unsigned threads : {2u, 3u, 8u, lzss::resolve_threads(0)}) {
                const Packed p = pack_best(input.bytes, threads, layout);
                EXPECT_TRUE(p.stream == one.stream)
                    << input.name << ", " << threads << " threads, chunk " << layout.chunk;
            }
        }
    }
}

// Data longer than a chunk: never longer than the standard stream, and
// within 0.1% of the one-chunk parse even where no chunk can end between
// matches (runs, periods, counters); exactly that parse where chunks can.
TEST(BestPack, ChunksCostAtMostATenthOfAPercent) {
    struct Case {
        Input input;
        bool exact;
    };
    const Case cases[] = {
        {{"random", test::random_bytes(600000, 9)}, true},
        {{"zeros", Bytes(1 << 20, 0)}, false},
        {{"period 7", test::repeats_at(1 << 20, 7, 10)}, false},
        {{"32-bit counters", counters(400000, 4)}, false},
        {{"sorted lines", sorted_lines(600000)}, false},
        {{"text and code", test::text_and_code(1 << 20, 43)}, false},
    };
    for (const Case& c : cases) {
        const Bytes& bytes = c.input.bytes;
        const Bytes standard = test::pack(bytes);
        // One chunk: the default is longer than every input here.
        const std::uint64_t best = test::stream_units(pack_best(bytes).stream).bits();
        for (const Layout& layout : {Layout{64 * 1024, 4 * 1024}, Layout{128 * 1024, 64}}) {
            const Packed p = pack_best(bytes, 2, layout);
            check_stream(c.input.name, bytes, p, standard);
            const std::uint64_t bits = test::stream_units(p.stream).bits();
            EXPECT_GE(bits, best) << c.input.name;
            EXPECT_LE(bits, best + best / 1000) << c.input.name << ", chunk " << layout.chunk;
            // At most 19 bits for each chunk boundary.
            EXPECT_LE(bits, best + 19 * (bytes.size() / layout.chunk)) << c.input.name;
            if (c.exact) {
                EXPECT_EQ(bits, best) << c.input.name << ", chunk " << layout.chunk;
            }
        }
    }
}

// Inputs on both sides of a chunk's length, with a chunk as short as it
// may be: every round's end, the last positions' own search, and a final
// round of fewer than MAX_MATCH positions.
TEST(BestPack, InputsAroundTheChunkLength) {
    const Layout tiny{128, 64};
    for (std::size_t size : {127, 128, 129, 130, 145, 146, 147, 255, 256, 257, 5000}) {
        for (const Input& input :
             {Input{"prose", test::prose(size, 15)}, Input{"zeros", Bytes(size, 0)},
              Input{"period 3", test::repeats_at(size, 3, 16)}}) {
            const std::string name = input.name + " " + std::to_string(size);
            const Packed p = pack_best(input.bytes, 1, tiny);
            check_stream(name, input.bytes, p);
            EXPECT_TRUE(pack_best(input.bytes, 4, tiny).stream == p.stream) << name;
        }
    }
}

// Inputs of exactly one and two chunks (power-of-two sizes, as flash and
// ROM images have), ending in two letters at random: matches cross every
// position of the last cut window, and the standard parse's boundaries are
// not the shortest parse's. The last chunk is known to be the last and is
// not cut again: the stream is the one a chunk longer than the input gives,
// a byte shorter than with a cut.
TEST(BestPack, InputsOfExactlyOneAndTwoChunks) {
    const Layout small{64 * 1024, 4 * 1024};
    const Bytes tail = test::alphabet_bytes(8 * 1024, 2, 20);
    for (const std::size_t chunks : {1, 2}) {
        Bytes input = test::random_bytes(chunks * small.chunk - tail.size(), 19);
        input.insert(input.end(), tail.begin(), tail.end());
        const Packed whole = pack_best(input, 1, Layout{4 * small.chunk, small.cut_window});
        check_stream(std::to_string(chunks) + " chunks", input, whole);
        for (const unsigned threads : {1u, 3u}) {
            EXPECT_TRUE(pack_best(input, threads, small).stream == whole.stream)
                << chunks << " chunks, " << threads << " threads";
        }
    }
}

TEST(BestPack, StopsAtTheFirstFailedWrite) {
    const Bytes input = test::random_bytes(3 << 20, 17);
    const Bytes full = pack_best(input).stream;
    for (const unsigned threads : {1u, 4u}) {
        for (const std::size_t capacity : {std::size_t{100}, std::size_t{200000}}) {
            const Packed p = pack_best(input, threads, {}, capacity);
            EXPECT_EQ(p.result.outcome, Outcome::write_failed);
            // What reached the sink is the stream's start, and reading
            // stopped within the rounds in flight.
            EXPECT_TRUE(p.stream == Bytes(full.begin(), full.begin() + capacity)) << capacity;
            EXPECT_LE(p.read, std::size_t{2} * Layout{}.chunk + 64) << capacity;
        }
    }
}

// One packer packs one input after the other, each exactly as a new packer
// would, after a failed write too: nothing of an input is left for the next.
TEST(BestPack, OnePackerPacksManyInputs) {
    const Bytes long_input = test::text_and_code(700000, 48);
    const struct {
        Bytes input;
        std::size_t capacity;
    } runs[] = {
        {long_input, SIZE_MAX}, {test::prose(100, 49), SIZE_MAX},
        {{}, SIZE_MAX},         {Bytes(300000, 0), SIZE_MAX},
        {long_input, 150000},   {test::random_bytes(5000, 50), SIZE_MAX},
        {long_input, SIZE_MAX},
    };
    for (const unsigned threads : {1u, 4u}) {
        for (const Layout& layout : {Layout{}, Layout{64 * 1024, 4 * 1024}}) {
            lzss::best::PipelineMemory packer;
            ASSERT_EQ(lzss::best::new_pipeline(packer, threads, layout), Outcome::ok);
            for (const auto& run : runs) {
                const Packed fresh = pack_best(run.input, threads, layout, run.capacity);
                const Packed again =
                    pack_best(run.input, threads, layout, run.capacity, packer.get());
                EXPECT_EQ(again.result.outcome, fresh.result.outcome);
                EXPECT_EQ(again.result.packed_size, fresh.result.packed_size);
                EXPECT_EQ(again.result.input_size, fresh.result.input_size);
                EXPECT_TRUE(again.stream == fresh.stream)
                    << run.input.size() << " bytes, " << threads << " threads, chunk "
                    << layout.chunk;
            }
        }
    }
}

// Larger streams pinned, as the interfaces' tests pin them too.
TEST(BestPack, PinnedLargerStreams) {
    for (const test::PinnedStream& pin : test::pinned_best_streams()) {
        const Packed p = pack_best(pin.input, 3);
        check_stream(pin.name, pin.input, p);
        EXPECT_EQ(p.stream.size(), pin.size) << pin.name;
        EXPECT_EQ(test::fnv1a(p.stream), pin.hash) << pin.name;
    }
}

TEST(BestPack, RefusesALayoutOutOfRange) {
    for (const Layout& layout :
         {Layout{100, 64}, Layout{4096, 32}, Layout{std::size_t{1} << 31, 4096}}) {
        const Packed p = pack_best(test::prose(1000, 18), 1, layout);
        EXPECT_EQ(p.result.outcome, Outcome::bad_layout) << layout.chunk;
        EXPECT_EQ(p.read, 0u);
        EXPECT_TRUE(p.stream.empty());
        lzss::best::PipelineMemory packer;
        EXPECT_EQ(lzss::best::new_pipeline(packer, 1, layout), Outcome::bad_layout);
        EXPECT_FALSE(packer);
    }
}

// The bytes of a larger input, pinned by a checksum: the same on every
// machine the suite runs on.
TEST(BestPack, SameBytesOnEveryMachine) {
    const Bytes input = test::text_and_code(400000, 44);
    const Bytes stream = pack_best(input, 3, Layout{64 * 1024, 4 * 1024}).stream;
    EXPECT_EQ(stream.size(), 173865u);
    EXPECT_EQ(test::fnv1a(stream), 11746065352194426549u);
}

}  // namespace
