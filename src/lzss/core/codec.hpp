#pragma once

#include <cstddef>
#include <cstdint>

#include "core/block_streams.hpp"
#include "core/chain_rules.hpp"
#include "core/constants.hpp"
#include "core/tree_chains.hpp"

namespace lzss {

class BlockOutput;
struct Group;

// The long chains of the window's match trees, kept as sorted arrays
// (core/tree_walk.hpp): chain ids by position, along left links (0) and
// right links (1), and the chains themselves.
struct WindowChains {
    tree::ChainStore<std::int16_t, 16384, 512> store;
    std::int16_t id[2][WINDOW_SIZE + 1];
    // By tree: what decides whether it keeps chains (core/chain_rules.hpp),
    // and how many trees are to look for some.
    tree::Schedule schedule[256];
    std::int32_t looking;
};

// Everything one encode needs but its input and output, in one fixed-size
// record: nothing is allocated while coding. A value-initialised record
// (`LzssCodec codec{};`) is the fresh context encode expects; it serves
// exactly one call.
struct LzssCodec {
    // Positions WINDOW_SIZE.. mirror 0..MAX_MATCH-2 while encoding, so the
    // 18-byte key at any position reads without wrapping.
    std::uint8_t window[WINDOW_SIZE + MAX_MATCH - 1];
    std::int32_t match_pos;
    std::int32_t match_len;
    // Links of the match trees, whose rules core/tree_walk.hpp gives. Slot
    // NIL of each array absorbs writes through NIL links (and deletion's
    // spare writes); right[WINDOW_SIZE + 1 + b] is the root of the tree for
    // byte b.
    std::int32_t left[WINDOW_SIZE + 1];
    std::int32_t right[WINDOW_SIZE + 257];
    std::int32_t parent[WINDOW_SIZE + 1];
    // Which chains the trees keep, and the trees' chains themselves; the
    // rules may be changed before encode (tests keep many more chains).
    tree::ChainRules chain_rules;
    WindowChains chains;

    // Packs what `in` delivers into `out`, up to the first failed write.
    // Returns the stream's length (64-bit so that inputs of gigabytes cannot
    // overflow it): when a write failed, more than `out` took.
    std::int64_t encode(BlockSource in, BlockSink out);
    // Packs on as encode() does from a unit's start, at window position r
    // with a full lookahead: the window, the trees and the match are what
    // encode() has there, `group` holds the units of the group under way
    // and `out` what is gathered for the sink. The rest of the input comes
    // from `in`.
    void encode_on(int r, Group& group, BlockOutput& out, BlockSource in);

    // The match trees over window positions (core/tree_walk.hpp).
    void init_trees();
    void insert_string(int r);
    void delete_string(int p);

  private:
    // encode over a callable that reads one byte and an output that takes
    // runs of bytes: from the start of the input, or `resumed` at the unit of
    // window position resume_r, with a full lookahead and the units of
    // `resume` under way (encode_on). Two instances, so that neither loop
    // pays for the other's start.
    template <bool resumed, typename Read, typename Write>
    void encode_with(Read& read, Write& write, const Group* resume, int resume_r);

    // The tree operations, through the trees' driver (core/tree_driver.hpp);
    // for `kept` false no tree keeps chains, and each is the plain
    // operation, without looking.
    //
    // insert_string(r); when nobody reads r's match (`search` false) the
    // tree changes the same way, but match_len is only 18 (match_pos the
    // node r replaced) or 0.
    template <bool kept, bool search>
    void insert_at(int r);
    // delete_string(p).
    template <bool kept>
    void delete_at(int p);
    // What insert_string(r) does when node p holds r's whole key, without
    // the walk: a walk for a key already in the tree ends at that node and
    // puts r in its place. False, and nothing changes, when p is in no tree
    // or its key differs. It relies on what encode guarantees: a node's key
    // bytes do not change while it is in a tree, so no two nodes share one.
    template <bool kept>
    bool replace_at(int r, int p);
    // insert_at(r1) without the search, then insert_at(r2) with it if
    // `search_second`, side by side: for two positions whose walks cannot
    // meet (different first bytes) in trees whose walks are plain. Neither
    // walk counts towards its tree's sample.
    void place_two_strings(int r1, int r2, bool search_second);
    // Whether the tree of first byte b keeps chains.
    bool keeps_chains(unsigned b) const { return chains.store.live_in(b) != 0; }
    // Whether its walks go through the chains' code: it keeps chains, or its
    // next walk is to look for some (as tree::Driver::chained decides).
    bool walks_chained(unsigned b) const { return keeps_chains(b) || chains.schedule[b].look; }
    // Whether any tree's walks do. Where none keeps chains, only a plain
    // walk can change that, by marking its tree to look.
    template <bool kept = true>
    bool any_chained() const {
        return (kept && chains.store.live() != 0) || chains.looking != 0;
    }
};

}  // namespace lzss
