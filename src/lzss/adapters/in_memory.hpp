#pragma once

// Packing and unpacking between caller-owned buffers, for both the C++ and
// the C interface. Nothing is allocated but the codec context.

#include <cstddef>
#include <cstdint>
#include <span>

#include "adapters/framing.hpp"
#include "lzss/lzss.hpp"

namespace lzss {

// How coding into a fixed buffer ended.
enum class Fill {
    ok,
    too_small,      // the bytes do not fit; the buffer's contents are unspecified
    out_of_memory,  // no codec context
};

struct Filled {
    Fill result;
    std::size_t size;  // bytes written, when ok
};

// The bytes of pack(input, framing, even, threads), written to `out` and
// never past its end.
Filled pack_into(std::span<const std::uint8_t> input, Framing framing, bool even,
                 std::span<std::uint8_t> out, unsigned threads = 1);

// A packed file taken apart: the stream behind its header and the number of
// bytes the stream unpacks to. `status` is bad_header when the header is
// missing or disagrees with the stream.
struct PackedFile {
    Status status;
    std::span<const std::uint8_t> stream;
    std::size_t unpacked_size;
};

PackedFile open_packed(std::span<const std::uint8_t> packed, Framing framing);

// Unpacks an opened file's stream into `out`, which must hold at least its
// unpacked_size bytes; nothing is written unless they fit.
Fill unpack_into(const PackedFile& file, std::span<std::uint8_t> out);

}  // namespace lzss
