#pragma once

// Unpacking a bare stream: what `in` delivers, to `out`, until the stream
// ends or a write takes fewer bytes than it was given. It needs no codec
// record: only the working memory of core/block_decoder.hpp.

#include "core/block_decoder.hpp"
#include "core/block_streams.hpp"

namespace lzss {

// In `work`, which the caller allocated up front; nothing carries over
// from one call to the next.
void decode(BlockSource in, BlockSink out, DecoderBlocks& work);

// The same in working memory taken for the call, or in smaller blocks on
// the stack when it cannot be had: the same bytes either way.
void decode(BlockSource in, BlockSink out);

}  // namespace lzss
