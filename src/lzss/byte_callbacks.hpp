#pragma once

namespace lzss {

// Returns the next byte as 0..255, or -1 at the end of input or on a read
// failure. Once it has returned -1 it keeps returning -1.
using ByteReader = int (*)(void* source);

// Emits the low 8 bits of c; returns 0 when the byte was written, -1 if not.
using ByteWriter = int (*)(void* sink, int c);

}  // namespace lzss
