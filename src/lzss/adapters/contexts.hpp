#pragma once

// What stands behind the C interface's opaque lzss_packer and
// lzss_unpacker: everything a packing or an unpacking needs, allocated when
// the context is created, so that coding allocates nothing.

#include <atomic>
#include <cstdint>
#include <memory>

#include "adapters/framing.hpp"
#include "best/best_packer.hpp"
#include "core/block_decoder.hpp"
#include "core/block_streams.hpp"
#include "core/codec.hpp"
#include "lzss/lzss.h"
#include "threaded/threaded_encoder.hpp"

struct lzss_packer {
    lzss::adapters::Framing framing = lzss::adapters::Framing::bare;
    bool even = false;
    // The threads to pack on, settled when the packer is made: 1 for the
    // single-thread packer, more for the threaded one, whose memory then
    // sits in `threaded`.
    unsigned threads = 1;
    lzss::ThreadedMemory threaded;
    // With `best`, the shortest-stream packer's memory, for as many threads.
    lzss::best::PipelineMemory best;
    // The single-thread packer's record, which only it needs.
    std::unique_ptr<lzss::LzssCodec> codec;
    // The in-place margin of the last stream packed, its pad byte included.
    std::uint64_t margin = 0;
    // IN_USE while a call uses the packer, and FREED too once it was freed
    // during that call.
    std::atomic<unsigned> use{0};
};

struct lzss_unpacker {
    lzss::adapters::Framing framing = lzss::adapters::Framing::bare;
    bool even = false;
    // The decoder's working memory; unpacking needs no codec record.
    lzss::DecoderBlocks work;
    // As a packer's.
    std::atomic<unsigned> use{0};
};

namespace lzss::adapters {

// The bits of a context's `use`.
inline constexpr unsigned IN_USE = 1;
inline constexpr unsigned FREED = 2;

// The options a caller passed, with the defaults for the fields it did not
// know; false for options no packer can have (a size that does not cover
// the first fields or is larger than this library's, an unknown framing).
bool read_options(const lzss_options* given, lzss_options& options, Framing& framing);

// A new context, or null when memory runs out. The packer's thread count is
// what resolve_threads makes of `threads`; `best` gives it the
// shortest-stream packer.
lzss_packer* new_packer(Framing framing, bool even, unsigned threads, bool best = false);
lzss_unpacker* new_unpacker(Framing framing, bool even);

// Makes the codec record fresh for the next call, in place: a temporary
// would put a second whole record on the stack.
void make_fresh(LzssCodec& codec);

// Packs what `in` delivers to `out` on the packer's threads, in its memory
// (the codec made fresh first), and returns the stream's length as encode()
// does: when a write failed, more than the sink took.
std::int64_t run_encoder(lzss_packer& packer, BlockSource in, BlockSink out);

}  // namespace lzss::adapters
