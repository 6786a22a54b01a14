#pragma once

#include "core/codec.hpp"

namespace cli {

// Reads LZSSPACK_THREADS, the most threads packing may use. Returns false,
// having said why on standard error, when it is set to anything but a
// positive integer: the run then ends with status 1 before any file is
// opened.
bool read_thread_limit();

// Packs through the codec's callbacks, exactly as its encode() does, on as
// many threads as the limit and the machine's cores allow: unset, on every
// core this process may use; 1, on the single-thread packer alone. Inputs
// too small to gain stay on one thread either way.
void encode_stream(lzss::LzssCodec& codec);

}  // namespace cli
