#pragma once

// Packing and unpacking between a caller's read and write callbacks, in
// the context's fixed memory.

#include "adapters/contexts.hpp"
#include "lzss/lzss.h"

namespace lzss::adapters {

// lzss_pack_stream and lzss_unpack_stream, once their arguments are known
// to be there; `info` is filled in as they say.
int pack_stream(lzss_packer& packer, lzss_read_fn read, void* source, lzss_write_fn write,
                void* sink, lzss_stream_info& info);
int unpack_stream(lzss_unpacker& unpacker, lzss_read_fn read, void* source, lzss_write_fn write,
                  void* sink, lzss_stream_info& info);

}  // namespace lzss::adapters
