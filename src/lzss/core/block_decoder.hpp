#pragma once

#include <cstddef>
#include <cstdint>

#include "core/block_streams.hpp"
#include "core/constants.hpp"

namespace lzss {

// Units are decoded with fixed-size copies, which may read up to this many
// bytes past the input that is there and write up to this many past the
// output that is made.
inline constexpr std::size_t DECODER_SLACK = 8;

// Size of the output buffer for blocks of `block` bytes. The bytes made are
// kept at their own window positions (out[i] holds position i modulo
// WINDOW_SIZE), so the window carried from one block to the next lies
// somewhere in the first two windows' worth.
inline constexpr std::size_t decoder_out_size(std::size_t block) {
    return 2 * WINDOW_SIZE + block + DECODER_SLACK;
}

// Working memory of the block decoder, too large for a stack: one input
// block as read, and the output built in a linear buffer behind the last
// WINDOW_SIZE bytes made, so that a pair is a copy from a fixed distance
// back. A caller allocates it once, up front; decoding allocates nothing,
// and nothing in the record carries over from one decode to the next.
struct DecoderBlocks {
    static constexpr std::size_t IN_BLOCK = 64 * 1024;
    static constexpr std::size_t OUT_BLOCK = 256 * 1024;

    std::uint8_t in[IN_BLOCK + DECODER_SLACK];
    std::uint8_t out[decoder_out_size(OUT_BLOCK)];
};

// Unpacks the stream that `read` delivers, handing the bytes to `write` in
// blocks, until the input ends or a write takes fewer bytes than it was
// given. The sink receives exactly what byte-by-byte decoding would write.
void decode_blocks(DecoderBlocks& blocks, BlockReader read, BlockWriter write, void* source,
                   void* sink);

// The same in smaller blocks on the stack (some 56 KB of it), for when a
// DecoderBlocks cannot be had: the same bytes.
void decode_small_blocks(BlockReader read, BlockWriter write, void* source, void* sink);

}  // namespace lzss
