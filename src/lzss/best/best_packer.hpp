#pragma once

// Packing into the shortest stream: the same stream format and the same
// decoder, but units chosen to make the stream as short as it can be, not
// the standard packer's bytes.
//
//     lzss::best::Summary r = lzss::best::pack(source, sink, threads);
//     if (r.outcome != lzss::best::Outcome::ok) ...
//
// or, with the memory taken once for many inputs:
//
//     lzss::best::PipelineMemory packer;
//     if (lzss::best::new_pipeline(packer, threads) != lzss::best::Outcome::ok) ...
//     lzss::best::Summary r = lzss::best::pack(*packer, source, sink);
//
// What a stream may use here is what the standard packer's own streams use:
// pairs reaching back 1 to MAX_DISTANCE (4078) bytes, pairs that overlap
// their own output, and the window's never-written zeros before the data
// (the data is taken as preceded by zeros, as the decoder's window is). A
// literal costs 9 bits and a pair 17, flag bit included, and the stream's
// length is the bits rounded up to whole bytes, so the parse with the fewest
// bits gives the shortest stream.
//
// The bytes are fixed by the data alone, the same on every machine and for
// every thread count:
// - Matches: at each position the longest match (at most MAX_MATCH bytes,
//   and no further than the data goes), and among equally long ones the
//   nearest. A pair shorter than that match uses its distance too.
// - Parse: the fewest bits; among parses with as few, the one that takes at
//   each unit, from the start, the longest unit that still leads to the
//   fewest bits (a pair of length L before one of L - 1, any pair before a
//   literal).
// - Chunks: the data is parsed in chunks of about Layout::chunk bytes (the
//   matches reach across them as ever). A chunk ends at the first position
//   in the last cut_window bytes before its nominal end that no match
//   crosses, where every parse has a unit boundary, so nothing is lost; if
//   there is none, at the first unit boundary there of the standard packer's
//   greedy parse. Data up to one chunk long is one chunk: its stream is the
//   shortest there is. Longer data loses at most 19 bits per chunk boundary
//   where no match-free position was found.
// The stream is never longer than the standard packer's for the same data:
// that packer takes at every unit the longest match there is, so its units
// are one of the parses searched here, and every chunk boundary is also one
// of its own unit boundaries (its parse from any unit boundary on depends on
// the data alone).
//
// Memory is fixed whatever the input's size (6 bytes per chunk byte, and a
// part per thread; docs/performance.md#memory), allocated before anything
// is read (by new_pipeline, once for any number of inputs); nothing is
// allocated while packing, and nothing throws.
// The input may be a pipe: it is read a chunk ahead.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/block_streams.hpp"

namespace lzss::best {

struct Layout {
    // Bytes per chunk: data up to this long gets the shortest stream there
    // is. At least 2 * cut_window.
    std::size_t chunk = 2 * 1024 * 1024;
    // Where a chunk may end: within this many bytes before its nominal end.
    // From 64 on.
    std::size_t cut_window = 16 * 1024;
};

enum class Outcome {
    ok,
    write_failed,   // the writer took fewer bytes than it was handed
    out_of_memory,  // nothing was read or written
    bad_layout,     // nothing was read or written
};

struct Summary {
    Outcome outcome = Outcome::ok;
    // The stream's length (when a write failed, more than the writer took).
    std::int64_t packed_size = 0;
    // Bytes the reader gave. A reader that fails looks like one that has
    // ended: its handle tells which.
    std::uint64_t input_size = 0;
    // The units of the parse, whose bits are 9 * literals + 17 * pairs.
    std::uint64_t literals = 0;
    std::uint64_t pairs = 0;
};

// The packer's memory, for any number of inputs packed one after the other.
class Pipeline;
struct PipelineFree {
    void operator()(Pipeline* packer) const;
};
using PipelineMemory = std::unique_ptr<Pipeline, PipelineFree>;

// Takes all the memory that packing on `threads` threads with `layout`
// needs, into `packer`: ok, or bad_layout or out_of_memory with `packer`
// null. `threads` is 1 to MOST_THREADS: a caller's count is settled once,
// by resolve_threads.
Outcome new_pipeline(PipelineMemory& packer, unsigned threads, const Layout& layout = {});

// Packs what `read` delivers into the shortest stream, handed to `write` in
// blocks, on the packer's threads including the caller (inputs under 256
// KiB pack on the caller alone). Each call starts afresh, so its bytes are
// those of a new packer. It allocates nothing; the helper threads are
// started by the call and have ended when it returns, and a thread the
// system cannot give is one helper fewer. Reading stops after a failed
// write, and nothing more is written.
Summary pack(Pipeline& packer, BlockSource in, BlockSink out);

// new_pipeline then pack, in one call.
Summary pack(BlockSource in, BlockSink out, unsigned threads, const Layout& layout = {});

}  // namespace lzss::best
