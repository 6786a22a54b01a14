#pragma once

// Packing on several threads, with exactly the bytes of LzssCodec::encode().
//
//     lzss::ThreadedMemory memory = lzss::new_threaded_memory();
//     const lzss::ThreadedRun run =
//         lzss::encode_threaded(source, sink, lzss::resolve_threads(0), {}, *memory);
//
// The 256 match trees, one per first key byte, never touch each other, and
// what happens in each is fixed by the input alone, whatever the parse
// decides. So the input is read in blocks; for each block the trees are
// shared out among the threads, biggest first, and each thread replays its
// trees' insertions and deletions over the block, keeping every walk's
// result. The calling thread meanwhile parses the block before (greedy
// units from those results, grouped eight to a flag byte as encode does),
// writes it and reads the block after next, then helps with the trees.
// Memory is fixed whatever the input's size (docs/performance.md#memory),
// and the input may be a pipe.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/block_streams.hpp"
#include "core/chain_rules.hpp"

namespace lzss {

namespace threaded {
class Pipeline;
}

struct ThreadedLayout {
    // Inputs shorter than this are packed by encode() on the calling thread:
    // the threads would cost more than they save (below about 190 KB on the
    // machine it was measured on). It is decided once the first two blocks
    // are read, so that pipes work: at most two block sizes count.
    std::size_t min_input = 192 * 1024;
    // Positions per block: a power of two from 4096 to 131072. Threads meet
    // once a block, so large blocks waste less; small ones let tests cross
    // many block boundaries with small inputs.
    unsigned block = 128 * 1024;
    // Threads are used only where they are expected to pack at least this
    // many times faster than one thread (threads_gain), as measured on the
    // input: unless there are four threads or more and no tree has more
    // than a quarter of the first block's positions, 16K of its first
    // positions (64K where a tree has more than a quarter) are walked on
    // the threads as a trial while the calling thread packs them alone,
    // until the threads are done; when threads would not gain, the input is
    // packed by encode(). The trial's trees start empty and cold, which
    // costs threads more than one thread, so even odds favour one thread
    // already. The long trial costs about what threads could save on an
    // input shorter than three blocks, which encode() then packs without
    // one. At 0 nothing is measured and the threads always pack; one
    // thread never gains.
    double gain = 1.0;
    // Judged again on every block: threads stay on while a block takes them
    // no longer than `shrink` times what the calling thread would have
    // taken alone (its own running time in the block and the helpers' on
    // their trees, at the pace the calling thread got a core). After two
    // blocks in a row over that, as when other programs keep the cores
    // busy, the calling thread walks the trees alone for 8 blocks, then
    // tries the threads again on one, waiting twice as long (up to 256
    // blocks) each time they still lose. The bytes are the same either
    // way. At 0 the threads never stop.
    double shrink = 1.25;
    // The one-thread packer's tree work is taken to be at least 1 /
    // hand_over of the threads' (measured: 1 / 1.3 to 1 / 1.9). Where, for
    // every block over 1 MiB of positions in a row, the tree with the most
    // insertions alone took longer than that for the whole block, as where
    // one tree holds most positions, or the blocks were long repeats (units
    // of 16 positions on average, where encode() packs several times faster
    // than the trees' replay), the threads hand their trees over to the
    // calling thread, which packs the rest of the input alone as encode()
    // does, with the same bytes. At 0 they never do.
    double hand_over = 2.0;
    // For tests: the threads hand over after this block (counted from 0)
    // whatever the times, if the block after it is read whole.
    std::int64_t hand_over_after = -1;
};

// Whether `threads` threads are expected to pack `gain` times faster than
// one: the trees of a block are walked at once, so a block takes about as
// long as its slowest tree or its trees' time shared out, whichever is
// longer. `tree_time` holds each tree's time over a block of `positions`
// positions, walked on the threads; one thread packed `sample_positions`
// positions in `sample_time`.
inline bool threads_gain(const std::int64_t* tree_time, std::int64_t positions,
                         std::int64_t sample_time, std::int64_t sample_positions, unsigned threads,
                         double gain) {
    if (threads < 2 || positions <= 0 || sample_positions <= 0) return false;
    std::int64_t total = 0;
    std::int64_t slowest = 0;
    for (int b = 0; b < 256; ++b) {
        total += tree_time[b];
        slowest = tree_time[b] > slowest ? tree_time[b] : slowest;
    }
    const double shared = static_cast<double>(total) / threads;
    const double threaded = slowest > shared ? static_cast<double>(slowest) : shared;
    const double alone = static_cast<double>(sample_time) * static_cast<double>(positions) /
                         static_cast<double>(sample_positions);
    return alone > gain * threaded;
}

// The threaded packer's working memory, allocated before packing begins and
// good for any number of packings one after the other.
struct ThreadedMemoryFree {
    void operator()(threaded::Pipeline* packer) const;
};
using ThreadedMemory = std::unique_ptr<threaded::Pipeline, ThreadedMemoryFree>;
// Null when the memory cannot be had.
ThreadedMemory new_threaded_memory();

// What a packing gave: the stream's length (when a write failed, more than
// the sink took), and whether the threaded packer ran.
struct ThreadedRun {
    std::int64_t packed_size = 0;
    bool threaded = false;
};

// Packs what `in` delivers to `out`, exactly as LzssCodec::encode() with
// `rules` would, on `threads` threads including the caller (1 to
// MOST_THREADS: a caller's count is settled once, by resolve_threads), in
// memory from new_threaded_memory(). Like encode(), it reads no more after a write has
// failed and writes nothing after it.
//
// `threaded` is true when the threaded packer ran (threads = 1 with
// layout.gain 0 runs it on the calling thread alone), false when it left
// the work to encode() instead, with the same result: when the layout is
// out of range, the input is shorter than layout.min_input, or threads were
// judged not to gain (layout.gain). Its threads are started before packing
// begins, never while it packs; when the system gives fewer threads than
// asked, it packs on those. It throws nothing.
ThreadedRun encode_threaded(BlockSource in, BlockSink out, unsigned threads,
                            const ThreadedLayout& layout, threaded::Pipeline& memory,
                            const tree::ChainRules& rules = {});

}  // namespace lzss
