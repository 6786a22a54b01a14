#pragma once

// Packing on several threads, with exactly the bytes of LzssCodec::encode().
//
//     lzss::LzssCodec codec{};
//     codec.source = ...; codec.sink = ...;            // and all four callbacks
//     lzss::encode_threaded(codec, 0);                 // 0: every usable core
//
// The 256 match trees, one per first key byte, never touch each other, and
// what happens in each is fixed by the input alone, whatever the parse
// decides. So the input is read in blocks; for each block the trees are
// shared out among the threads, biggest first, and each thread replays its
// trees' insertions and deletions over the block, keeping every walk's
// result. The calling thread meanwhile parses the block before (greedy
// units from those results, grouped eight to a flag byte as encode does),
// writes it and reads the block after next, then helps with the trees.
// Memory is fixed (about 10 MB) whatever the input's size, and the input may
// be a pipe.

#include <cstddef>
#include <memory>

#include "core/codec.hpp"

namespace lzss {

namespace threaded {
class Packer;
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
};

// How many cores this process may run on (as an affinity mask such as
// taskset's allows), at least 1.
unsigned usable_cores();

// The threaded packer's working memory (about 10 MB), allocated before
// packing begins and good for any number of packings one after the other.
struct ThreadedPackerFree {
    void operator()(threaded::Packer* packer) const;
};
using ThreadedPacker = std::unique_ptr<threaded::Packer, ThreadedPackerFree>;
// Null when the memory cannot be had.
ThreadedPacker new_threaded_packer();

// Packs what codec.read_block delivers to codec.write_block and adds the
// stream length to codec.packed_size, exactly as codec.encode() would, on
// `threads` threads including the caller (0: as many as the process has
// cores; at most 64). Like encode(), it reads no more after a write has
// failed and writes nothing after it. The context is used for one call,
// fresh, as for encode().
//
// Returns true when the threaded packer ran (threads = 1 runs it on the
// calling thread alone), false when it left the work to encode() instead,
// with the same result: when the block callbacks are not both set, the
// layout is out of range, the input is shorter than layout.min_input, or
// its memory could not be had. Its memory is allocated and its threads are
// started before packing begins, never while it packs; when the system
// gives fewer threads than asked, it packs on those. It throws nothing.
bool encode_threaded(LzssCodec& codec, unsigned threads, const ThreadedLayout& layout = {});
// The same in memory from new_threaded_packer(), which it always uses.
bool encode_threaded(LzssCodec& codec, unsigned threads, const ThreadedLayout& layout,
                     threaded::Packer& memory);

}  // namespace lzss
