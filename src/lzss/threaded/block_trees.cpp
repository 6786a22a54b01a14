#include "threaded/block_trees.hpp"

#include <cassert>
#include <cstdint>
#include <cstring>

#include "core/tree_walk.hpp"

namespace lzss::threaded {

void TextRing::put(std::int64_t x, std::uint8_t c) {
    const std::int64_t at = x & RING_MASK;
    bytes[at] = c;
    if (at < MAX_MATCH - 1) bytes[RING + at] = c;
}

void BlockIndex::sort(const std::uint8_t* bytes, std::int64_t from, int count) {
    start = from;
    size = count;
    std::uint32_t at[256] = {};
    for (int i = 0; i < count; ++i) ++at[bytes[i]];
    first[0] = 0;
    for (unsigned b = 0; b < 256; ++b) {
        const std::uint32_t n = at[b];
        at[b] = first[b];
        first[b + 1] = first[b] + n;
    }
    for (int i = 0; i < count; ++i) {
        const std::uint32_t o = at[bytes[i]]++;
        order[o] = static_cast<Offset>(i);
        rank[i] = o;
    }
}

void BlockIndex::set_initial() {
    start = -MAX_MATCH;
    size = MAX_MATCH;
    first[0] = 0;
    for (unsigned b = 1; b <= 256; ++b) first[b] = MAX_MATCH;
    for (int i = 0; i < MAX_MATCH; ++i) order[i] = rank[i] = static_cast<Offset>(i);
}

void ChunkPool::init(NodeStore& store) {
    store_ = &store;
    for (free_count_ = 0; free_count_ < CHUNKS; ++free_count_) {
        free_[free_count_] = CHUNKS - 1 - free_count_;
    }
}

// Never runs dry: CHUNKS counts the most that can be in use at once.
std::int32_t ChunkPool::take() {
    assert(free_count_ > 0);
    return free_[--free_count_];
}

void ChunkPool::recycle(TreeCursor& tree, int insertions) {
    if (tree.first_chunk < 0) return;
    const std::int32_t in_use = tree.next_delete / CHUNK_BYTES;
    while (tree.first_chunk != in_use) {
        const std::int32_t c = tree.first_chunk;
        tree.first_chunk = store_->next_chunk[c];
        if (tree.room <= insertions) {
            store_->next_chunk[tree.last_chunk] = c;
            tree.last_chunk = c;
            tree.room += CHUNK;
        } else {
            assert(free_count_ < CHUNKS);
            free_[free_count_++] = c;
        }
    }
}

void ChunkPool::reserve(TreeCursor& tree, int insertions) {
    if (tree.first_chunk < 0) {
        const std::int32_t c = take();
        tree.first_chunk = tree.last_chunk = c;
        tree.next_insert = tree.next_delete = c * CHUNK_BYTES;
        tree.room = CHUNK;
    }
    while (tree.room <= insertions) {
        const std::int32_t c = take();
        store_->next_chunk[tree.last_chunk] = c;
        tree.last_chunk = c;
        tree.room += CHUNK;
    }
}

namespace {

// Node n takes position x: its key, and where a pair to it points.
void fill(Node& n, const TextRing& text, std::int64_t x) {
    std::memcpy(n.key, text.at(x), MAX_MATCH);
    n.stream_pos = static_cast<std::uint16_t>(x & WINDOW_MASK);
}

}  // namespace

void start_trees(NodeStore& store, ChunkPool& pool, TreeCursor& zero_tree, const TextRing& text) {
    const NodeTrees trees(store);
    for (unsigned b = 0; b < 256; ++b) {
        trees.right(NodeTrees::root(b)) = static_cast<std::int32_t>(NodeTrees::nil(b));
    }
    // Nodes go in position order, -18 first, though -1 is inserted first:
    // deletions then take them in node order as for every later position.
    pool.reserve(zero_tree, MAX_MATCH);
    std::int32_t node[MAX_MATCH];
    for (int i = 0; i < MAX_MATCH; ++i) {
        node[i] = zero_tree.next_insert;
        zero_tree.next_insert = store.after(zero_tree.next_insert);
    }
    zero_tree.room -= MAX_MATCH;
    for (int i = 1; i <= MAX_MATCH; ++i) {
        const std::int32_t n = node[MAX_MATCH - i];
        fill(store.at(n), text, -i);
        tree::walk_one<true>(trees, n, text.at(-i));
    }
}

void walk_block(NodeStore& store, const TextRing& text, const BlockIndex& prev,
                const BlockIndex& cur, TreeCursor& tree, unsigned b, std::uint32_t* results) {
    const NodeTrees trees(store);
    // Positions to delete, in order: the rest of the tree's positions of the
    // block before, then its own as they fall behind. Their nodes follow
    // each other in the same order.
    using Offset = BlockIndex::Offset;
    const Offset* const mine = cur.order + cur.first[b];
    const Offset* const mine_end = cur.order + cur.first[b + 1];
    const Offset* doomed_at = prev.order + prev.first[b] + tree.pending;
    const Offset* doomed_end = prev.order + prev.first[b + 1];
    std::int64_t doomed_base = prev.start;
    std::int64_t doomed_position = 0;
    const auto next_doomed = [&] {
        if (doomed_at == doomed_end && doomed_base == prev.start) {
            doomed_at = mine;
            doomed_end = mine_end;
            doomed_base = cur.start;
        }
        doomed_position = doomed_at != doomed_end ? doomed_base + *doomed_at : INT64_MAX;
    };
    next_doomed();
    std::int32_t doomed = tree.next_delete;
    const auto delete_through = [&](std::int64_t last) {
        while (doomed_position <= last) {
            tree::delete_node(trees, doomed);
            doomed = store.after(doomed);
            ++doomed_at;
            next_doomed();
        }
    };

    // Inside a repeat, the key tends to equal that of the node after the
    // one the tree's previous insertion replaced; -1 when there is none.
    // It starts afresh each block: older nodes may have left their chunks.
    std::int32_t twin = -1;
    std::int32_t r = tree.next_insert;
    std::uint32_t* out = results + cur.first[b];
    const auto keep = [&](std::uint32_t* to, const tree::Walk<NodeTrees, true>& walk) {
        const auto found = static_cast<std::int32_t>(walk.position());
        *to = result(walk.length(), walk.length() > 0 ? store.at(found).stream_pos : 0);
        return walk.length() == MAX_MATCH ? found : -1;
    };
    for (const Offset* at = mine; at != mine_end; ++at, ++out, r = store.after(r)) {
        const std::int64_t t = cur.start + *at;
        delete_through(t - REACH);
        const std::uint8_t* const key = text.at(t);
        fill(store.at(r), text, t);
        if (twin >= 0) {
            const std::int32_t next = store.after(twin);
            if (tree::replace_equal(trees, r, next)) {
                twin = next;
                *out = result(MAX_MATCH, store.at(next).stream_pos);
                continue;
            }
        }
        tree::Walk<NodeTrees, true> walk(trees, r, key);
        bool going = walk.step();
        // When nothing leaves the tree before the next insertion, its walk
        // can follow this one a step behind, their loads overlapping. It
        // then sees the tree exactly as after this walk: wherever this walk
        // changes a link, the next reads it only in a later step.
        if (at + 1 != mine_end && doomed_position > cur.start + at[1] - REACH) {
            const std::int64_t t2 = cur.start + at[1];
            const std::int32_t r2 = store.after(r);
            fill(store.at(r2), text, t2);
            tree::Walk<NodeTrees, true> behind(trees, r2, text.at(t2));
            bool behind_going = true;
            while (going && behind_going) {
                going = walk.step();
                behind_going = behind.step();
            }
            while (going) going = walk.step();
            while (behind_going) behind_going = behind.step();
            keep(out, walk);
            twin = keep(out + 1, behind);
            ++at;
            ++out;
            r = r2;
            continue;
        }
        while (going) going = walk.step();
        twin = keep(out, walk);
    }
    delete_through(cur.start + cur.size - REACH);
    tree.pending = doomed_base == cur.start ? static_cast<int>(doomed_at - mine) : 0;
    tree.next_insert = r;
    tree.next_delete = doomed;
    // The tree's chunks had room for the block's nodes and the one after.
    assert(tree.room > cur.count(b));
    tree.room -= cur.count(b);
}

}  // namespace lzss::threaded
