#pragma once

// The threaded packer hands over to the one-thread packer at a block
// boundary, where one tree bounds every block and the threads lose: the
// per-tree trees become the codec's window trees, node for node, and the
// rest of the input is packed over the codec's window, as encode() packs.
//
// At the boundary E (the first position of the next block) every tree has
// inserted its positions before E and deleted those up to E - REACH, as
// encode() has just before it inserts E. A tree's nodes from next_delete on
// are its positions after E - REACH, a window's span, so each has its own
// window slot; the links map over slot for node, a tree's root and its link
// to no node becoming the window's root and NIL. The trees keep no chains
// after the hand-over until their walks ask for some again, which changes
// no result. encode()'s own loop then packs on (LzssCodec::encode_on).

#include <cstdint>

#include "core/codec.hpp"
#include "threaded/block_trees.hpp"

namespace lzss::threaded {

// Puts the trees after block boundary `boundary` into the codec's window
// arrays and its window, keys of positions boundary - REACH + 1 up to
// boundary + MAX_MATCH - 1, which must all have been read.
void hand_over_trees(NodeStore& store, const TreeState* trees, const TextRing& text,
                     std::int64_t boundary, LzssCodec& codec);

// Then puts the positions from `boundary` up to `unit` (a unit's start,
// less than MAX_MATCH past it, whose keys must have been read) in the
// trees, as encode() would, with the unit's match last: encode_on() packs
// on from the window position returned.
int catch_up(LzssCodec& codec, const TextRing& text, std::int64_t boundary, std::int64_t unit);

}  // namespace lzss::threaded
