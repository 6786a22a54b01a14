#pragma once

// The match trees of the threaded packer, worked on one tree at a time.
// Their rules, and every operation on them, are core/tree_walk.hpp's; what
// is here is how the trees' work is shared out.
//
// What makes this exact: the 256 trees never touch each other, and the
// operations on each tree are fixed by the input alone. Every position t
// (counting the first input byte as 0) is inserted once, in order, and just
// before t is inserted, position t - REACH leaves its tree (if it is still
// in one). The 18 positions -1, -2, ..., -18 before the data, whose keys
// start in the zeroed window, are inserted first, in that order, into the
// tree of byte 0. So each tree can replay its own operations on its own
// thread and give every walk the result the single-thread packer gets.
//
// - The input lives in a ring of RING bytes, position x at x mod RING (the
//   ring starts zeroed, which gives the window's initial zeros to positions
//   -4096..-1). Past the end of the input, position x holds what the window
//   would still hold there: the byte of position x - WINDOW_SIZE. The
//   MAX_MATCH - 1 bytes after the ring mirror its first ones, so that every
//   key reads without wrapping.
// - Positions of a block are sorted by tree (BlockIndex). A tree's work for a
//   block is its own positions in order, with the deletions of its positions
//   of the block before interleaved as above; at the end of its work it
//   deletes whatever leaves before the next block, so that the next block
//   finds its deletions in this block alone.
// - A tree keeps its nodes in its own chunks of CHUNK nodes, chained in the
//   order the nodes were taken, which is position order: the next insertion
//   takes the node after the last one taken, the next deletion frees the
//   oldest, and a tree whose chunk is full goes on in its oldest chunk once
//   that is empty. A node holds its links and its key, so a walk reads one
//   cache line per node, and no line holds nodes of two trees. Chunks are
//   handed out and taken back between blocks (ChunkPool); within a block a
//   tree only reorders the chunks it already has.
// - A tree that keeps chains (core/tree_walk.hpp) has a store of them of
//   its own, taken from a pool (ChainStores); the ids of the chains that
//   hold a node lie beside the node store, a chunk's on lines of their own.
// - Each tree has its own link to no node and its own root, in one line of
//   their own: writes through links to no node stay within the tree.
// - Links hold a node's byte offset in the store rather than its number, so
//   that a step down the tree addresses the next node without a multiply.
//
// Who touches what. The work runs in two phases. Between blocks only the
// calling thread (the one that runs the blocks) works: it completes the
// ring's tail, hands out chunks, takes back chain stores and hands out the
// trees. While a block's trees are walked (one job of the worker team,
// whose publish and wait order everything written before against
// everything read after), tree b's work, on whichever thread takes it, is
// the only one to touch tree b's nodes and their chain ids, its link to no
// node and its root, the chunk links of the chunks it holds, its TreeState
// (but `thread`) and its chain store, and it writes only its own run of the
// block's results. The sorting of the next block, an item of the same job,
// alone writes that block's index. The calling thread meanwhile parses the
// block before and reads the input into the ring's part past the next
// block; the ring's other parts, the other indexes and the rules are only
// read. Each field below says which of these it follows.

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "core/chain_rules.hpp"
#include "core/constants.hpp"
#include "core/tree_chains.hpp"

namespace lzss::threaded {

inline constexpr int RING = 1 << 19;
inline constexpr int RING_MASK = RING - 1;
inline constexpr int MAX_BLOCK = RING / 4;
// Blocks are at least a window long, so that what a block needs of the
// past (keys back to WINDOW_SIZE positions, deletions back to REACH) lies
// in the block before it.
inline constexpr int MIN_BLOCK = WINDOW_SIZE;
// Position t - REACH leaves its tree just before t is inserted.
inline constexpr int REACH = WINDOW_SIZE - MAX_MATCH + 1;

inline constexpr int CHUNK = 32;
// Chunks in use at once, at most (ChunkPool): a tree needs (q - 1) / CHUNK
// + 2 for at most q nodes at once, and q is at most its nodes not yet
// deleted when a block starts and its insertions in the block, which come
// to REACH + MAX_MATCH and MAX_BLOCK for all trees together.
inline constexpr int CHUNKS = (REACH + MAX_MATCH + MAX_BLOCK) / CHUNK + 2 * 256;
inline constexpr int NODES = CHUNKS * CHUNK;

struct TextRing {
    std::uint8_t bytes[RING + MAX_MATCH - 1];

    const std::uint8_t* at(std::int64_t x) const { return &bytes[x & RING_MASK]; }
    // Stores the byte of position x, mirror included.
    void put(std::int64_t x, std::uint8_t c);
};

struct alignas(32) Node {
    std::int32_t link[2];  // left (smaller keys), right (greater keys)
    std::int32_t parent;
    std::uint8_t key[MAX_MATCH];
    std::uint16_t stream_pos;  // the position's low 12 bits: where a pair points
};
static_assert(sizeof(Node) == 32);

inline constexpr int NODE = sizeof(Node);
inline constexpr int CHUNK_BYTES = CHUNK * NODE;

struct NodeStore {
    // Nodes, then for each tree b its link to no node and its root. In a
    // block, each node and slot is its tree's work's alone.
    alignas(64) Node nodes[NODES + 2 * 256];
    // By chunk: the chunk after it in its tree's chain. Between blocks the
    // calling thread's (ChunkPool); in a block, the entry of each chunk a
    // tree holds is that tree's work's, which may relink its chunks (on a
    // cache line of its own: trees on different threads relink at once).
    struct alignas(64) ChunkLink {
        std::int32_t next;
    };
    ChunkLink chunk_links[CHUNKS];
    // By node: the kept chains (core/tree_walk.hpp) along its left and right
    // links that hold it, 0 for none, owned as the node is; a chunk's ids
    // fill whole cache lines.
    alignas(64) std::int16_t chain_ids[NODES + 2 * 256][2];

    // The node at byte offset n.
    Node& at(std::ptrdiff_t n) {
        return *reinterpret_cast<Node*>(reinterpret_cast<char*>(nodes) + n);
    }
    // The node taken after n.
    std::int32_t after(std::int32_t n) const {
        const auto u = static_cast<std::uint32_t>(n);  // offsets are never negative
        return static_cast<std::int32_t>((u + NODE) % CHUNK_BYTES != 0
                                             ? u + NODE
                                             : chunk_links[u / CHUNK_BYTES].next * CHUNK_BYTES);
    }
};

// The node store as the tree operations see it (tree_walk.hpp).
class NodeTrees {
  public:
    explicit NodeTrees(NodeStore& store) : s_(store) {}

    const std::uint8_t* key(std::ptrdiff_t p) const { return s_.at(p).key; }
    std::int32_t& left(std::ptrdiff_t p) const { return s_.at(p).link[0]; }
    std::int32_t& right(std::ptrdiff_t p) const { return s_.at(p).link[1]; }
    std::int32_t& parent(std::ptrdiff_t p) const { return s_.at(p).parent; }
    std::int32_t& child(bool greater, std::ptrdiff_t p) const { return s_.at(p).link[greater]; }
    std::int16_t& chain(bool right, std::ptrdiff_t p) const {
        return s_.chain_ids[static_cast<std::size_t>(p) / NODE][right];
    }
    static constexpr std::ptrdiff_t nil(unsigned b) { return (NODES + 2 * b) * NODE; }
    static constexpr std::ptrdiff_t root(unsigned b) { return (NODES + 2 * b + 1) * NODE; }

  private:
    NodeStore& s_;
};

// The positions of one block grouped by tree: tree b's are
// order[first[b] .. first[b + 1]), ascending, as offsets from `start`;
// rank[offset] is where an offset stands in `order`. Written by one thread
// (the sorting), and only read while a job walks or parses its block.
struct BlockIndex {
    using Offset = std::uint32_t;

    std::int64_t start;
    int size;
    std::uint32_t first[257];
    Offset order[MAX_BLOCK];
    Offset rank[MAX_BLOCK];

    // Sorts the `count` positions from `from`, whose bytes are `bytes`.
    void sort(const std::uint8_t* bytes, std::int64_t from, int count);
    // The 18 positions before the data, all in the tree of byte 0.
    void set_initial();
    int count(unsigned b) const { return static_cast<int>(first[b + 1] - first[b]); }
};

// What a tree carries from one block to the next. In a block every field
// but `thread` is the tree's work's; between blocks they are the calling
// thread's, which changes only those marked so.
struct alignas(64) TreeState {
    // Of this tree's positions in the block before, the first still to be
    // deleted (an index into its run of BlockIndex::order); set between
    // blocks for a tree with no work in the block.
    int pending = 0;
    std::int32_t next_insert = -1;  // the node the next insertion takes
    std::int32_t next_delete = -1;  // the node of the next position to delete
    // The tree's chain of chunks: between blocks ChunkPool adds and takes
    // chunks at its ends; in a block the tree moves its oldest empty chunk
    // to follow the one it fills.
    std::int32_t first_chunk = -1;
    std::int32_t last_chunk = -1;
    // The thread the tree was last meant for: the calling thread's alone,
    // set when it hands the trees out.
    std::uint8_t thread = 0;
    int queued = 0;  // nodes taken and not yet deleted: from next_delete up to next_insert
    // Chains, as the window's trees keep them (LzssCodec): the store that
    // holds this tree's (an index into ChainStores, -1 for none; between
    // blocks ChainStores::settle takes back an empty one), and what decides
    // whether it keeps some (core/chain_rules.hpp).
    int chain_store = -1;
    tree::Schedule schedule;
};

using NodeChains = tree::ChainStore<std::int32_t, 16384, 512>;

// Stores of chains for the trees that keep some, taken by the trees'
// work during a block; a store taken is its tree's work's alone until given
// back, and only the set of free stores is shared. A tree gives its store back as soon as it keeps
// no chains in it, even mid-block: trees that look for chains and find none
// would otherwise hold every store until the block ends, while the tree that
// needs one most, whose walks grow long later in the block, walks without.
class ChainStores {
  public:
    static constexpr int COUNT = 24;
    static_assert(COUNT <= 32);

    void init();
    // An empty store for a tree, or -1 when none is left; any thread.
    int take();
    // Store i, emptied of chains, is free again; any thread.
    void give_back(int i) { free_.fetch_or(1u << i, std::memory_order_release); }
    NodeChains& at(int i) { return stores_[i]; }
    // Between blocks: takes back the stores of trees that keep no chains.
    void settle(TreeState* trees);

  private:
    NodeChains stores_[COUNT];
    std::atomic<std::uint32_t> free_{0};  // bit i: store i is free
};

// Hands chunks to the trees and takes them back, between blocks, on the
// calling thread alone. A tree
// owns a chain of chunks from the one its oldest node is in; during a block
// it takes its nodes from the chain in turn and, when a chunk is full,
// moves on to its oldest chunk if all that chunk's nodes have been deleted,
// else to the next one of the chain. It then needs only as many chunks as
// hold its most nodes at once, and two more.
class ChunkPool {
  public:
    void init(NodeStore& store);
    // Takes back what the tree will not need for `insertions` more nodes,
    // keeping its emptied chunks in its chain where it needs them, as its
    // thread has likely touched them last. Every tree does this before any
    // tree reserves.
    void recycle(TreeState& tree, int insertions);
    // Gives the tree what it still needs for `insertions` more nodes.
    void reserve(TreeState& tree, int insertions);

  private:
    std::int32_t take();
    // Chunks the tree needs from its oldest node's on, and chunks it has.
    static int needed(const TreeState& tree, int insertions);
    int owned(const TreeState& tree, int* through_insert) const;

    NodeStore* store_ = nullptr;
    std::int32_t free_[CHUNKS];
    int free_count_ = 0;
};

// A walk's result for the parse: the match length in bits 12.. and, for a
// length of at least 1, the stream position of the match in bits 0..11.
inline std::uint32_t result(int length, unsigned stream_pos) {
    return static_cast<std::uint32_t>(length) << 12 | stream_pos;
}
inline int result_length(std::uint32_t r) {
    return static_cast<int>(r >> 12);
}
inline unsigned result_position(std::uint32_t r) {
    return r & 0xFFF;
}

// Empties every tree and inserts the 18 positions before the data, whose
// keys need the input's first bytes (or its tail, when it is shorter) in
// the ring. Tree 0 gets its chunks from `pool`.
void start_trees(NodeStore& store, ChunkPool& pool, TreeState& zero_tree, const TextRing& text);

// Tree b's work for block `cur`: its positions inserted in order, each walk's
// result stored at results[cur.first[b] + i] for the i-th, with its
// positions of `prev` and `cur` deleted on time, keeping chains by `rules`
// in a store from `chains`. Its chunks must be reserved for the block's
// insertions.
void walk_block(NodeStore& store, ChainStores& chains, const tree::ChainRules& rules,
                const TextRing& text, const BlockIndex& prev, const BlockIndex& cur,
                TreeState& tree, unsigned b, std::uint32_t* results);

}  // namespace lzss::threaded
