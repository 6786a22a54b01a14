#pragma once

#include <cstddef>
#include <cstdint>

namespace lzss {

// Returns the next byte as 0..255, or -1 at the end of input or on a read
// failure. Once it has returned -1 it keeps returning -1.
using ByteReader = int (*)(void* source);

// Emits the low 8 bits of c; returns 0 when the byte was written, -1 if not.
using ByteWriter = int (*)(void* sink, int c);

// Block forms over the same handles, many bytes per call. A reader fills up
// to n bytes, fewer only at the end of input or on a read failure; a writer
// returns how many of the n bytes it accepted, fewer only on a failure.
using BlockReader = std::size_t (*)(void* source, std::uint8_t* to, std::size_t n);
using BlockWriter = std::size_t (*)(void* sink, const std::uint8_t* from, std::size_t n);

}  // namespace lzss
