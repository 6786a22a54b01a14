#pragma once

#include <cstddef>
#include <cstdint>

#include "core/block_decoder.hpp"
#include "core/byte_callbacks.hpp"
#include "core/constants.hpp"

namespace lzss {

// Everything one encode or decode needs, in one fixed-size record: nothing is
// allocated while coding. A value-initialised record (`LzssCodec codec{};`) is
// the fresh context both operations expect; it serves exactly one call.
struct LzssCodec {
    // Stream bytes encode produced, whether through write_byte or
    // write_block (64-bit so that inputs of gigabytes cannot overflow it).
    std::int64_t packed_size;
    // Positions WINDOW_SIZE.. mirror 0..MAX_MATCH-2 while encoding, so the
    // 18-byte key at any position reads without wrapping.
    std::uint8_t window[WINDOW_SIZE + MAX_MATCH - 1];
    std::int32_t match_pos;
    std::int32_t match_len;
    // Tree links. Slot NIL of each array absorbs writes through NIL links
    // (and deletion's spare writes); right[WINDOW_SIZE + 1 + b] is the root
    // of the tree for byte b.
    std::int32_t left[WINDOW_SIZE + 1];
    std::int32_t right[WINDOW_SIZE + 257];
    std::int32_t parent[WINDOW_SIZE + 1];
    void* source;
    void* sink;
    ByteReader read_byte;
    ByteWriter write_byte;
    // Optional block forms of the two callbacks, over the same handles. When
    // both are set the codec moves bytes in blocks through them and calls
    // neither byte callback; what reaches the sink is the same.
    BlockReader read_block;
    BlockWriter write_block;

    // Packs what the reader delivers, up to the first failed write; adds the
    // stream length to packed_size.
    void encode();
    // Unpacks a bare stream until its end or the first failed write; the
    // block form works in `work`, or on the stack without it.
    void decode();
    void decode(DecoderBlocks& work);

    // Match tree over window positions.
    void init_trees();
    void insert_string(int r);
    void delete_string(int p);

  private:
    // encode over a callable that reads one byte and an output that takes
    // runs of bytes.
    template <typename Read, typename Write>
    void encode_with(Read& read, Write& write);

    // insert_string(r) for a position whose match nobody reads: the tree
    // changes the same way, but match_len is only 18 (match_pos the node r
    // replaced) or 0.
    void place_string(int r);
    // place_string(r1), then insert_string(r2) if `search_second`, else
    // place_string(r2), for two positions whose walks cannot meet: different
    // first bytes.
    void place_two_strings(int r1, int r2, bool search_second);

    // What insert_string(r) does when node p holds r's whole key, without
    // the walk: a walk for a key already in the tree ends at that node and
    // puts r in its place. False, and nothing changes, when p is in no tree
    // or its key differs. It relies on what encode guarantees: a node's key
    // bytes do not change while it is in a tree, so no two nodes share one.
    bool replace_equal(int r, int p);
};

}  // namespace lzss
