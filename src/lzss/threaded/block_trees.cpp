#include "threaded/block_trees.hpp"

#include <algorithm>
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

void ChainStores::init() {
    for (free_count_ = 0; free_count_ < COUNT; ++free_count_) free_[free_count_] = free_count_;
    taken_.store(0, std::memory_order_relaxed);
}

int ChainStores::take() {
    const int k = taken_.fetch_add(1, std::memory_order_relaxed);
    if (k >= free_count_) return -1;
    stores_[free_[k]].reset();
    return free_[k];
}

void ChainStores::settle(TreeCursor* trees) {
    const int taken = std::min(taken_.load(std::memory_order_relaxed), free_count_);
    int n = 0;
    for (int k = taken; k < free_count_; ++k) free_[n++] = free_[k];
    for (int b = 0; b < 256; ++b) {
        TreeCursor& tree = trees[b];
        if (tree.chain_store >= 0 && stores_[tree.chain_store].live() == 0) {
            free_[n++] = tree.chain_store;
            tree.chain_store = -1;
        }
    }
    free_count_ = n;
    taken_.store(0, std::memory_order_relaxed);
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

void walk_block(NodeStore& store, ChainStores& chains, const tree::ChainRules& rules,
                const TextRing& text, const BlockIndex& prev, const BlockIndex& cur,
                TreeCursor& tree, unsigned b, std::uint32_t* results) {
    const NodeTrees trees(store);
    using Chained = tree::ChainedTree<NodeTrees, NodeChains>;
    NodeChains* kept = tree.chain_store >= 0 ? &chains.at(tree.chain_store) : nullptr;
    // Whether the tree keeps chains now: then every operation on it keeps them.
    const auto keeps = [&] { return kept != nullptr && kept->live() != 0; };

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
            if (keeps()) {
                Chained(trees, *kept, rules).remove(doomed);
            } else {
                tree::delete_node(trees, doomed);
            }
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
    const auto keep_found = [&](std::uint32_t* to, int length, std::ptrdiff_t position) {
        const auto found = static_cast<std::int32_t>(position);
        *to = result(length, length > 0 ? store.at(found).stream_pos : 0);
        return length == MAX_MATCH ? found : -1;
    };
    const auto keep = [&](std::uint32_t* to, const tree::Walk<NodeTrees, true>& walk) {
        return keep_found(to, walk.length(), walk.position());
    };
    for (const Offset* at = mine; at != mine_end; ++at, ++out, r = store.after(r)) {
        const std::int64_t t = cur.start + *at;
        delete_through(t - REACH);
        const std::uint8_t* const key = text.at(t);
        fill(store.at(r), text, t);
        if (twin >= 0) {
            const std::int32_t next = store.after(twin);
            if (keeps() ? Chained(trees, *kept, rules).replace_equal(r, next)
                        : tree::replace_equal(trees, r, next)) {
                twin = next;
                *out = result(MAX_MATCH, store.at(next).stream_pos);
                continue;
            }
        }
        // A tree that keeps chains, or is to look for some, walks through the
        // chains' code, and now and then judges whether they pay.
        if (tree.look && kept == nullptr) {
            tree.chain_store = chains.take();
            if (tree.chain_store >= 0) {
                kept = &chains.at(tree.chain_store);
            } else {
                tree.look = false;
            }
        }
        if (tree.look || keeps()) {
            tree.look = false;
            Chained chained(trees, *kept, rules);
            const tree::Found found = chained.walk<true>(r, key);
            twin = keep_found(out, found.length, found.position);
            tree.passed += found.passed;
            if (++tree.walks >= rules.judge_every) {
                if (tree.passed >= rules.pays_from * rules.judge_every) {
                    tree.strikes = 0;
                } else if (keeps()) {
                    chained.let_go_all(b);
                    if (tree.strikes < rules.strikes) ++tree.strikes;
                }
                tree.walks = tree.passed = 0;
            }
            continue;
        }
        tree::Walk<NodeTrees, true> walk(trees, r, key);
        if (--tree.sample <= 0) {
            // A walk that counts its steps: a long one makes the tree look.
            tree.sample += rules.sample_every;
            int steps = 0;
            while (walk.step()) ++steps;
            tree.look = steps >= rules.look_at << tree.strikes;
            twin = keep(out, walk);
            continue;
        }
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
            --tree.sample;
            continue;
        }
        while (going) going = walk.step();
        twin = keep(out, walk);
    }
    delete_through(cur.start + cur.size - REACH);
    tree.pending = doomed_base == cur.start ? static_cast<int>(doomed_at - mine) : 0;
    tree.next_insert = r;
    tree.next_delete = doomed;
    tree.room -= cur.count(b);
}

}  // namespace lzss::threaded
