#pragma once

// Packing and unpacking in memory, with exactly the bytes of the lzsspack
// commands:
//
//     #include <lzss/lzss.hpp>
//     std::vector<std::uint8_t> packed = lzss::pack(data, lzss::Framing::input_size);
//     std::vector<std::uint8_t> back = lzss::unpack(bare_stream);
//     lzss::Unpacked checked = lzss::unpack(packed, lzss::Framing::input_size);
//
// C and other languages use lzss/lzss.h.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "lzss/export.h"

namespace lzss {

// How a packed stream is framed in its file.
enum class Framing {
    bare,           // the stream alone
    input_size,     // 2-byte little-endian input length, then the stream
    packed_length,  // 2-byte big-endian stream length + 2, then the stream
};

inline constexpr int HEADER_SIZE = 2;

// The most bytes pack() gives for an input of `input_size` bytes, with any
// framing and pad byte: the longest stream is all literals, a flag byte for
// each eight; add the header, and the pad byte when that stream's length is
// odd (a shorter odd stream with its pad is no longer). Inputs whose bound
// would not fit a size_t get the largest size_t.
constexpr std::size_t max_packed_size(std::size_t input_size) {
    const std::size_t flags = input_size / 8 + (input_size % 8 != 0 ? 1 : 0);
    if (input_size > std::numeric_limits<std::size_t>::max() - flags - HEADER_SIZE - 1) {
        return std::numeric_limits<std::size_t>::max();
    }
    const std::size_t stream = input_size + flags;
    return HEADER_SIZE + stream + (stream & 1);
}

// The output of lzsspack lzss (bare), encode1 (input_size) or encode
// (packed_length); with `even`, of lzssE, encode1E or encodeE. Headers hold
// the low 16 bits of their value, as the command line writes them. Returns
// an empty vector when memory runs out.
//
// `threads` caps the threads that pack (the caller's included): 1 packs on
// the calling thread, 0 on as many as the process has cores. The bytes are
// the same whatever the count; inputs too small to gain from threads are
// packed on the calling thread.
LZSS_API std::vector<std::uint8_t> pack(std::span<const std::uint8_t> input,
                                        Framing framing = Framing::bare, bool even = false,
                                        unsigned threads = 1);

// Why unpacking gave no bytes.
enum class Status {
    ok,
    bad_header,     // a framed file whose header disagrees with its stream, or no header
    out_of_memory,  // no room for the unpacked bytes
};

// Unpacked bytes, or the reason there are none.
struct Unpacked {
    std::vector<std::uint8_t> bytes;
    Status status = Status::ok;

    explicit operator bool() const { return status == Status::ok; }
};

// What lzsspack decode1 (input_size), decode (packed_length) or unlzss
// (bare) gives for a file: the bytes its stream unpacks to, once the header
// is found to agree with them. An input-size header must hold the unpacked
// length; a packed-length header the stream length + 2, where the stream
// may be followed by one pad byte when its length is odd. Headers hold the
// low 16 bits of their value.
LZSS_API Unpacked unpack(std::span<const std::uint8_t> packed, Framing framing);

// What lzsspack unlzss gives for a bare stream: the bytes it unpacks to, up
// to its end (a trailing pad byte gives nothing). Returns an empty vector
// when memory runs out.
LZSS_API std::vector<std::uint8_t> unpack(std::span<const std::uint8_t> stream);

}  // namespace lzss
