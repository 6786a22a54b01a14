// The threaded packer gives the single-thread packer's bytes, whatever the
// data, the thread count and the block size, and stops as it does when a
// write fails.
#include <algorithm>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "byte_callbacks.hpp"
#include "bytes.hpp"
#include "core/codec.hpp"
#include "core/memory_streams.hpp"
#include "core/pair_unit.hpp"
#include "lzss/lzss.hpp"
#include "reference_packer.hpp"
#include "threaded/block_trees.hpp"
#include "threaded/threaded_encoder.hpp"

namespace {

using test::Bytes;

struct Packed {
    Bytes stream;
    std::int64_t packed_size = -1;
    bool threaded = false;
    std::size_t read = 0;  // input bytes the packer took
};

// encode_threaded over memory, into a sink of `capacity` bytes (a write
// past it fails; the default always suffices), reading through memory
// blocks, or with `byte_by_byte` blocks made of a byte callback.
Packed pack_threaded(const Bytes& input, unsigned threads, lzss::ThreadedLayout layout,
                     std::size_t capacity = SIZE_MAX, bool byte_by_byte = false,
                     const lzss::tree::ChainRules& rules = {}) {
    if (capacity == SIZE_MAX) capacity = lzss::max_packed_size(input.size());
    lzss::MemorySource in{input.data(), input.size(), 0};
    Packed p;
    p.stream.resize(capacity);
    lzss::MemorySink sink{p.stream.data(), capacity, 0};
    test::ByteSource bytes{test::memory_read_byte, &in};
    const lzss::ThreadedMemory memory = lzss::new_threaded_memory();
    const lzss::ThreadedRun run =
        lzss::encode_threaded(byte_by_byte ? bytes.blocks() : lzss::block_source(in),
                              lzss::block_sink(sink), threads, layout, *memory, rules);
    p.threaded = run.threaded;
    p.stream.resize(sink.size);
    p.packed_size = run.packed_size;
    p.read = in.pos;
    return p;
}

// Every other byte a blank: one tree holds half the positions.
Bytes blanks_between(std::size_t size, std::uint32_t seed) {
    Bytes out = test::alphabet_bytes(size, 26, seed);
    for (std::size_t i = 0; i < size; ++i)
        out[i] = i % 2 ? ' ' : static_cast<std::uint8_t>('a' + out[i]);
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
        {"zeros 18", Bytes(18, 0)},
        {"ff 40", Bytes(40, 0xFF)},
        {"prose 5000", test::prose(5000, 1)},
        {"zeros", Bytes(300000, 0)},
        {"sorted", test::sorted_lines(400000)},
        {"blanks between", blanks_between(300000, 2)},
        {"machine code", test::machine_code(300000, 3)},
        {"random", test::random_bytes(200000, 4)},
        {"two letters", test::alphabet_bytes(200000, 2, 5)},
        {"repeats at 4078", test::repeats_at(100000, 4078, 21)},
        {"repeats at 4079", test::repeats_at(100000, 4079, 21)},
        {"repeats at 4096", test::repeats_at(100000, 4096, 21)},
        // Longer than the ring at the largest block, which is reused.
        {"text and code", test::text_and_code(1100000, 41)},
    };
    // Ends just around block boundaries, for both block sizes below.
    for (std::size_t block : {4096, 131072}) {
        for (std::size_t size : {block - 1, block, block + 1, block + 17, block + 18, 2 * block - 1,
                                 2 * block, 3 * block + 5}) {
            inputs.push_back({"prose " + std::to_string(size), test::prose(size, 6)});
        }
    }
    return inputs;
}

TEST(ThreadedPack, GivesTheSingleThreadBytes) {
    struct Config {
        unsigned threads;
        unsigned block;
    };
    // One thread alone runs every tree in turn; several take them as they
    // come. Small blocks cross many block boundaries.
    const Config configs[] = {{1, 4096}, {2, 131072}, {3, 4096}, {8, 65536}, {8, 131072}};
    for (const Input& input : varied_inputs()) {
        const Bytes expected = test::pack(input.bytes);
        for (const Config& c : configs) {
            const Packed p = pack_threaded(input.bytes, c.threads, {0, c.block, 0});
            EXPECT_TRUE(p.stream == expected)
                << input.name << ", " << c.threads << " threads, block " << c.block;
            EXPECT_EQ(p.packed_size, static_cast<std::int64_t>(expected.size())) << input.name;
            EXPECT_TRUE(p.threaded) << input.name;
        }
    }
}

TEST(ThreadedPack, MatchesThePlainCoder) {
    for (const Bytes& input :
         {test::text_and_code(300000, 41), test::sorted_lines(100000), Bytes(70000, 0)}) {
        EXPECT_TRUE(pack_threaded(input, 4, {0, 4096, 0}).stream == test::reference_pack(input));
    }
}

TEST(ThreadedPack, SortedDataMatchesThePlainCoder) {
    // Each tree keeps its chains on its own thread, through blocks whose
    // boundaries cut across chains; the rules are the default ones, chains
    // from two nodes on, and chains let go of again and again.
    const lzss::tree::ChainRules rules[] = {{}, {2, 1, 1, 1}, {3, 2, 1, 2, 16, 1000, 2}};
    struct Config {
        unsigned threads;
        unsigned block;
    };
    const Config configs[] = {{1, 4096}, {3, 4096}, {4, 65536}, {8, 131072}};
    const Input inputs[] = {
        {"64-bit counters", test::counters(200000, 8, 0)},
        {"32-bit counters", test::counters(150000, 4, 5)},
        {"16-bit counters, wrapping", test::counters(150000, 2, 0)},
        {"32-bit counters down", test::counters(100000, 4, 1u << 24, -1)},
        {"sorted lines", test::sorted_lines(300000, 777)},
    };
    for (const Input& input : inputs) {
        const Bytes expected = test::reference_pack(input.bytes);
        for (const Config& c : configs) {
            for (const auto& r : rules) {
                EXPECT_TRUE(
                    pack_threaded(input.bytes, c.threads, {0, c.block, 0}, SIZE_MAX, false, r)
                        .stream == expected)
                    << input.name << ", " << c.threads << " threads, block " << c.block
                    << ", chains from " << r.track_at;
            }
        }
    }
}

TEST(ThreadedPack, TheSameBytesWhenTheThreadsStopAndStartAgainMidway) {
    // Judged on every block, threads that lose leave the trees to the
    // calling thread for a while, then are tried again. At a tiny `shrink`
    // every block loses: the threads stop after block 1 and are tried again
    // after 8, 16 and 32 blocks; about 1 most blocks win or lose as the
    // machine goes, switching back and forth.
    const Input inputs[] = {
        {"text and code", test::text_and_code(400000, 43)},
        {"32-bit counters", test::counters(300000, 4, 9)},
        {"sorted lines", test::sorted_lines(250000, 31)},
    };
    for (const Input& input : inputs) {
        const Bytes expected = test::reference_pack(input.bytes);
        for (const double shrink : {1e-12, 0.9, 1.0, 1.5}) {
            for (const unsigned threads : {2u, 5u}) {
                const Packed p = pack_threaded(input.bytes, threads, {0, 4096, 0, shrink});
                EXPECT_TRUE(p.threaded);
                EXPECT_TRUE(p.stream == expected)
                    << input.name << ", shrink " << shrink << ", " << threads << " threads";
                EXPECT_EQ(p.packed_size, static_cast<std::int64_t>(expected.size()));
            }
        }
        // And where a write fails part way, on the calling thread alone.
        const Packed cut = pack_threaded(input.bytes, 3, {0, 4096, 0, 1e-12}, expected.size() / 2);
        EXPECT_TRUE(std::equal(cut.stream.begin(), cut.stream.end(), expected.begin()))
            << input.name;
        EXPECT_LT(cut.stream.size(), expected.size()) << input.name;
    }
}

TEST(ThreadedPack, TheSameBytesWhenTheThreadsHandOverToOneThread) {
    // After any block the trees go over to the codec's window and encode()'s
    // loop packs on: at the first boundary, inside chains and repeats whose
    // units straddle it, one block before the end, and where no whole block
    // follows (no hand-over). By default, inputs one tree holds hand over of
    // themselves.
    lzss::ThreadedLayout never_alone{0, 4096, 0};
    never_alone.hand_over = 0;
    const Input inputs[] = {
        {"text and code", test::text_and_code(300000, 47)},
        {"64-bit counters", test::counters(120000, 8, 0)},
        {"sorted lines", test::sorted_lines(150000, 3)},
        {"zeros", Bytes(100000, 0)},
        {"repeats at 4079", test::repeats_at(60000, 4079, 21)},
        {"prose of 3 blocks and 17", test::prose(3 * 4096 + 17, 8)},
        {"random then counters",
         [] {
             Bytes b = test::random_bytes(40000, 9);
             const Bytes c = test::counters(160000, 8, 0);
             b.insert(b.end(), c.begin(), c.end());
             return b;
         }()},
    };
    const lzss::tree::ChainRules rules[] = {{}, {2, 1, 1, 1}};
    for (const Input& input : inputs) {
        const Bytes expected = test::reference_pack(input.bytes);
        EXPECT_TRUE(pack_threaded(input.bytes, 3, never_alone).stream == expected) << input.name;
        for (const unsigned block : {4096u, 65536u}) {
            const auto blocks = static_cast<std::int64_t>(input.bytes.size() / block);
            for (const std::int64_t after :
                 {std::int64_t{0}, std::int64_t{1}, blocks - 2, blocks - 1}) {
                for (const unsigned threads : {1u, 4u}) {
                    for (const auto& r : rules) {
                        lzss::ThreadedLayout layout{0, block, 0};
                        layout.hand_over_after = after;
                        const Packed p =
                            pack_threaded(input.bytes, threads, layout, SIZE_MAX, false, r);
                        EXPECT_TRUE(p.threaded);
                        EXPECT_TRUE(p.stream == expected)
                            << input.name << ", block " << block << ", after block " << after
                            << ", " << threads << " threads, chains from " << r.track_at;
                        EXPECT_EQ(p.packed_size, static_cast<std::int64_t>(expected.size()));
                    }
                }
            }
        }
        EXPECT_TRUE(pack_threaded(input.bytes, 4, {0, 4096, 0}).stream == expected) << input.name;
        // A write that fails before, at or after the hand-over stops both
        // packers at the same byte, with the same count.
        for (const std::size_t capacity : {expected.size() / 32, expected.size() / 2}) {
            lzss::MemorySource in{input.bytes.data(), input.bytes.size(), 0};
            Bytes out(capacity);
            lzss::MemorySink sink{out.data(), capacity, 0};
            auto codec = std::make_unique<lzss::LzssCodec>();
            const std::int64_t packed_size =
                codec->encode(lzss::block_source(in), lzss::block_sink(sink));
            for (const std::int64_t after : {0, 2}) {
                lzss::ThreadedLayout layout{0, 4096, 0};
                layout.hand_over_after = after;
                const Packed cut = pack_threaded(input.bytes, 3, layout, capacity);
                EXPECT_TRUE(cut.stream == out) << input.name << ", after block " << after;
                EXPECT_EQ(cut.packed_size, packed_size) << input.name << ", after block " << after;
            }
        }
    }
    // Long repeats hand over of themselves once they have lasted 1 MiB of
    // positions, inside the repeat, whose units straddle the boundary.
    Bytes period(1300000);
    const Bytes seed = test::random_bytes(64, 12);
    for (std::size_t i = 0; i < period.size(); ++i) period[i] = seed[i % 64];
    for (const unsigned threads : {2u, 4u}) {
        const Packed p = pack_threaded(period, threads, {0, 4096, 0});
        EXPECT_TRUE(p.threaded);
        EXPECT_TRUE(p.stream == test::reference_pack(period)) << threads << " threads";
    }
}

TEST(ThreadedPack, LeavesWhatItCannotShareToEncode) {
    const Bytes input = test::prose(100000, 7);
    const Bytes expected = test::pack(input);
    struct Case {
        const char* why;
        std::size_t size;
        lzss::ThreadedLayout layout;
        bool threaded;
    };
    const Case cases[] = {
        {"short input", 50000, {60000, 65536, 0}, false},
        {"input of the minimum", 60000, {60000, 65536, 0}, true},
        {"longer than two blocks", 100000, {1 << 20, 4096, 0}, true},
        {"block too small", 100000, {0, 2048, 0}, false},
        {"block too large", 100000, {0, 1 << 18, 0}, false},
        {"block not a power of two", 100000, {0, 5000, 0}, false},
    };
    for (const Case& c : cases) {
        const Bytes part(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(c.size));
        const Packed p = pack_threaded(part, 4, c.layout);
        EXPECT_EQ(p.threaded, c.threaded) << c.why;
        EXPECT_TRUE(p.stream == test::pack(part)) << c.why;
        EXPECT_EQ(p.packed_size, static_cast<std::int64_t>(p.stream.size())) << c.why;
    }

    // A source that gives its blocks a byte at a time packs the same.
    const Packed p = pack_threaded(input, 4, {0, 4096, 0}, SIZE_MAX, true);
    EXPECT_TRUE(p.threaded);
    EXPECT_TRUE(p.stream == expected);
}

TEST(ThreadedPack, LeavesTheWorkToEncodeWhereThreadsWouldNotGain) {
    // Judged not to gain (on three threads a trial is always run), the
    // packer starts over with encode() from what it has read ahead and then
    // the rest of the input: the same bytes, and the same stop at a sink
    // that fails part way.
    const Bytes input = test::text_and_code(700000, 5);
    const Bytes full = test::pack(input);
    for (const unsigned block : {4096u, 131072u}) {
        const lzss::ThreadedLayout never{0, block, 1e9};
        const Packed p = pack_threaded(input, 3, never);
        EXPECT_FALSE(p.threaded) << block;
        EXPECT_TRUE(p.stream == full) << block;
        EXPECT_EQ(p.packed_size, static_cast<std::int64_t>(full.size())) << block;

        // It reads what encode() reads alone, or the two blocks it reads
        // before anything else.
        const Packed cut = pack_threaded(input, 3, never, 5000);
        lzss::MemorySource in{input.data(), input.size(), 0};
        Bytes out(5000);
        lzss::MemorySink sink{out.data(), out.size(), 0};
        auto codec = std::make_unique<lzss::LzssCodec>();
        const std::int64_t packed_size =
            codec->encode(lzss::block_source(in), lzss::block_sink(sink));
        EXPECT_TRUE(cut.stream == out) << block;
        EXPECT_EQ(cut.packed_size, packed_size) << block;
        EXPECT_EQ(cut.read, std::max<std::size_t>(in.pos, 2 * block)) << block;
    }
    // On four threads, where no tree holds a quarter of the positions,
    // threads gain without a trial; where one does, as in runs of zeros, a
    // trial judges.
    EXPECT_TRUE(pack_threaded(input, 4, {0, 4096, 1e9}).threaded);
    Bytes zeros_first = input;
    std::fill(zeros_first.begin(), zeros_first.begin() + 2000, 0);
    const Packed zeros = pack_threaded(zeros_first, 4, {0, 4096, 1e9});
    EXPECT_FALSE(zeros.threaded);
    EXPECT_TRUE(zeros.stream == test::pack(zeros_first));
    // That trial costs about what threads could save on an input shorter
    // than three blocks: encode() packs it, however much threads would gain.
    for (const std::size_t size : {3 * 4096 - 1, 3 * 4096 + 1}) {
        const Bytes part(zeros_first.begin(),
                         zeros_first.begin() + static_cast<std::ptrdiff_t>(size));
        const Packed p = pack_threaded(part, 4, {0, 4096, 1e-9});
        EXPECT_EQ(p.threaded, size > 3 * 4096) << size;
        EXPECT_TRUE(p.stream == test::pack(part)) << size;
    }
    // One thread never gains; without judging it still runs the threaded
    // packer, on the calling thread.
    EXPECT_FALSE(pack_threaded(input, 1, {0, 4096}).threaded);
    EXPECT_TRUE(pack_threaded(input, 1, {0, 4096, 0}).threaded);
}

TEST(ThreadedPack, ThreadsGainWhereNoTreeHoldsTheWork) {
    // Times in nanoseconds over a block of 1000 positions; one thread packs
    // 100 positions in 10000, 100 a position.
    std::int64_t even[256];
    std::fill(even, even + 256, 1000);  // 256 us in all, 1 us the slowest
    std::int64_t one[256] = {};
    one[0] = 150000;  // all in one tree, 150 a position
    std::int64_t most[256];
    std::fill(most, most + 256, 100);
    most[32] = 80000;  // most in one tree: 80 us of 105.5
    struct Case {
        const std::int64_t* trees;
        unsigned threads;
        bool gains;
    };
    const Case cases[] = {
        {even, 15, true},   // 256 / 15 = 17 us against 100 us alone
        {even, 2, false},   // 128 us against 100
        {even, 4, true},    // 64
        {one, 15, false},   // 150 whatever the threads
        {most, 15, false},  // 80 against 100: less than the gain asked
        {most, 64, false}, {even, 1, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(lzss::threads_gain(c.trees, 1000, 10000, 100, c.threads, 1.3), c.gains)
            << c.threads << " threads, slowest tree " << *std::max_element(c.trees, c.trees + 256);
    }
    EXPECT_TRUE(lzss::threads_gain(most, 1000, 10000, 100, 15, 1.2));
}

// A memory sink that notes where the stream stood when it first refused a
// write: the bytes it had taken and those it was handed.
struct WatchedSink {
    lzss::MemorySink sink;
    std::size_t refused_end = 0;
};

std::size_t watched_write(void* to, const std::uint8_t* from, std::size_t n) {
    auto& watched = *static_cast<WatchedSink*>(to);
    const std::size_t before = watched.sink.size;
    const std::size_t taken = lzss::memory_write_block(&watched.sink, from, n);
    if (taken < n && watched.refused_end == 0) watched.refused_end = before + n;
    return taken;
}

// Where, in the input, the unit that `stream` has last in the group starting
// at byte `offset` starts: the parse had reached it when the output it
// belonged after was refused.
std::size_t last_unit_of_group_at(const Bytes& stream, std::size_t offset) {
    std::size_t at = 0;
    std::size_t input = 0;
    for (std::size_t group = 0; at < stream.size(); group = at) {
        const unsigned flags = stream[at++];
        std::size_t last = input;
        for (int bit = 0; bit < 8 && at < stream.size(); ++bit) {
            last = input;
            if (flags >> bit & 1) {
                ++input;
                ++at;
            } else {
                input += lzss::pair_length(stream[at + 1]);
                at += 2;
            }
        }
        if (group >= offset) return last;
    }
    return input;
}

TEST(ThreadedPack, StopsAtTheFirstFailedWrite) {
    const Bytes input = test::random_bytes(1 << 20, 12);
    const Bytes full = test::pack(input);
    for (const unsigned block : {4096u, 131072u}) {
        for (const std::size_t capacity : {std::size_t{100}, std::size_t{40000}}) {
            // The single-thread packer against the same sink, for what it counts.
            lzss::MemorySource in{input.data(), input.size(), 0};
            Bytes out(capacity);
            lzss::MemorySink sink{out.data(), capacity, 0};
            auto codec = std::make_unique<lzss::LzssCodec>();
            const std::int64_t packed_size =
                codec->encode(lzss::block_source(in), lzss::block_sink(sink));

            const Packed p = pack_threaded(input, 3, {0, block, 0}, capacity);
            ASSERT_TRUE(p.threaded);
            // What did reach the sink is the stream's start, the count is
            // the single-thread packer's, and reading stopped a few blocks on.
            EXPECT_TRUE(p.stream == Bytes(full.begin(), full.begin() + capacity)) << capacity;
            EXPECT_EQ(p.packed_size, packed_size) << capacity;
            EXPECT_LT(p.read, capacity + 4 * block + 64 * 1024) << capacity;

            // Exactly: while block k - 1 is parsed, k + 1 has been read and
            // k + 2 is read only once k - 1 is written; nothing after a
            // refused write.
            lzss::MemorySource again{input.data(), input.size(), 0};
            Bytes watched_out(capacity);
            WatchedSink watched{{watched_out.data(), capacity, 0}};
            const lzss::ThreadedMemory memory = lzss::new_threaded_memory();
            ASSERT_TRUE(lzss::encode_threaded(lzss::block_source(again), {watched_write, &watched},
                                              3, {0, block, 0}, *memory)
                            .threaded);
            ASSERT_GT(watched.refused_end, 0u);
            const std::size_t parsed = last_unit_of_group_at(full, watched.refused_end);
            EXPECT_LE(again.pos, (parsed / block + 3) * block)
                << "block " << block << ", capacity " << capacity << ", parsed to " << parsed;
        }
    }
}

// Keys that run past the ring's end into its mirror, lap after lap: noise,
// with an earlier piece repeated from the ring's last position on, where a
// unit starts whose match is 18 bytes only if the key's last byte, the
// mirror's last, is the new lap's.
TEST(ThreadedPack, KeysAcrossTheRingsEndOnEveryLap) {
    constexpr std::size_t ring = lzss::threaded::RING;
    Bytes input = test::random_bytes(4 * ring, 13);
    for (std::size_t end = ring; end < input.size(); end += ring) {
        std::copy_n(input.begin() + static_cast<std::ptrdiff_t>(end - 101), 30,
                    input.begin() + static_cast<std::ptrdiff_t>(end - 1));
    }
    const Bytes expected = test::pack(input);
    for (const unsigned block : {4096u, 131072u}) {
        const Packed p = pack_threaded(input, 3, {0, block, 0});
        EXPECT_TRUE(p.threaded);
        EXPECT_TRUE(p.stream == expected) << "block " << block;
    }
}

TEST(ThreadedPack, LibraryPackWithAnyThreadCount) {
    const Bytes input = test::text_and_code(500000, 41);
    for (const auto framing : {lzss::Framing::bare, lzss::Framing::input_size}) {
        const Bytes one = lzss::pack(input, framing, true).bytes;
        for (const unsigned threads : {0u, 2u, 5u}) {
            EXPECT_TRUE(lzss::pack(input, framing, true, threads).bytes == one) << threads;
        }
    }
    EXPECT_EQ(lzss::pack(test::text("ab"), lzss::Framing::packed_length, true, 0).bytes,
              test::hex("00 05 03 61 62 03"));
}

}  // namespace
