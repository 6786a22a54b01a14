#pragma once

// Packing and unpacking in memory, with exactly the bytes of the lzsspack
// commands:
//
//     #include <lzss/lzss.hpp>
//     std::vector<std::uint8_t> packed = lzss::pack(data, lzss::Framing::input_size);
//     std::vector<std::uint8_t> back = lzss::unpack(bare_stream);
//
// Callers with their own byte source and sink use lzss/codec.hpp directly.

#include <cstdint>
#include <span>
#include <vector>

#include "lzss/framing.hpp"

namespace lzss {

// The output of lzsspack lzss (bare), encode1 (input_size) or encode
// (packed_length); with `even`, of lzssE, encode1E or encodeE. Headers hold
// the low 16 bits of their value, as the command line writes them. Returns
// an empty vector when memory runs out.
//
// `threads` caps the threads that pack (the caller's included): 1 packs on
// the calling thread, 0 on as many as the process has cores. The bytes are
// the same whatever the count; inputs too small to gain from threads are
// packed on the calling thread.
std::vector<std::uint8_t> pack(std::span<const std::uint8_t> input, Framing framing = Framing::bare,
                               bool even = false, unsigned threads = 1);

// What lzsspack unlzss gives for a bare stream: the bytes it unpacks to, up
// to its end (a trailing pad byte gives nothing). Returns an empty vector
// when memory runs out.
std::vector<std::uint8_t> unpack(std::span<const std::uint8_t> stream);

}  // namespace lzss
