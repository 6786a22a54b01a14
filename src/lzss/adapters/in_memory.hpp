#pragma once

// Packing and unpacking between caller-owned buffers, for the C interface
// and through it the C++ one.

#include <cstddef>
#include <cstdint>
#include <span>

#include "adapters/contexts.hpp"
#include "adapters/framing.hpp"

namespace lzss::adapters {

// How coding into a fixed buffer ended.
enum class Fill {
    ok,
    too_small,      // the bytes do not fit; the buffer's contents are unspecified
    out_of_memory,  // no codec context
    bad_header,     // unpacking: the header disagrees with the stream
};

struct Filled {
    Fill result;
    std::size_t size;  // bytes written, when ok
    bool wrapped;      // packing: the header holds only the low 16 bits of its value
};

// The bytes the packer's settings give for `input`, written to `out` and
// never past its end.
Filled pack_into(lzss_packer& packer, std::span<const std::uint8_t> input,
                 std::span<std::uint8_t> out);

// A packed file taken apart: the stream behind its header and the number of
// bytes the stream unpacks to. `status` is bad_header when the header is
// missing or disagrees with the stream, out_of_memory when that number would
// not fit a size_t.
struct PackedFile {
    Fill status;
    Framing framing;
    std::span<const std::uint8_t> packed;  // the whole file
    std::span<const std::uint8_t> stream;
    std::size_t unpacked_size;
};

PackedFile open_packed(std::span<const std::uint8_t> packed, Framing framing);

// Unpacks an opened file's stream into `out`. `size` is the number of bytes
// written, which are exactly what the decoder made of the stream as it read
// it; nothing is written unless unpacked_size bytes fit.
Filled unpack_into(const PackedFile& file, std::span<std::uint8_t> out);

}  // namespace lzss::adapters
