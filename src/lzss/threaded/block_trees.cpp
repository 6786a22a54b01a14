#include "threaded/block_trees.hpp"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstdint>
#include <cstring>

#include "core/tree_driver.hpp"

namespace lzss::threaded {

static_assert(NODES + 2 * 256 < tree::WALK_BOUND, "a walk may meet every node of the store");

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

int ChunkPool::needed(const TreeState& tree, int insertions) {
    // A tree deletes each node REACH positions after its own: it never
    // holds more at once.
    const int most = std::min(tree.queued + insertions, REACH);
    return most == 0 ? 1 : (most - 1) / CHUNK + 2;
}

int ChunkPool::owned(const TreeState& tree, int* through_insert) const {
    const std::int32_t insert_chunk = tree.next_insert / CHUNK_BYTES;
    int n = 0;
    for (std::int32_t c = tree.next_delete / CHUNK_BYTES;; c = store_->chunk_links[c].next) {
        ++n;
        if (c == insert_chunk) *through_insert = n;
        if (c == tree.last_chunk) return n;
    }
}

void ChunkPool::recycle(TreeState& tree, int insertions) {
    if (tree.first_chunk < 0) return;
    int through_insert = 0;
    int n = owned(tree, &through_insert);
    const int keep = std::max(needed(tree, insertions), through_insert);
    // The chunks before the oldest node's are empty.
    const std::int32_t in_use = tree.next_delete / CHUNK_BYTES;
    while (tree.first_chunk != in_use) {
        const std::int32_t c = tree.first_chunk;
        tree.first_chunk = store_->chunk_links[c].next;
        if (n < keep) {
            store_->chunk_links[tree.last_chunk].next = c;
            tree.last_chunk = c;
            ++n;
        } else {
            assert(free_count_ < CHUNKS);
            free_[free_count_++] = c;
        }
    }
    if (n > keep) {
        std::int32_t last = in_use;
        for (int i = 1; i < keep; ++i) last = store_->chunk_links[last].next;
        for (std::int32_t c = last; c != tree.last_chunk;) {
            c = store_->chunk_links[c].next;
            free_[free_count_++] = c;
        }
        tree.last_chunk = last;
    }
}

void ChunkPool::reserve(TreeState& tree, int insertions) {
    if (tree.first_chunk < 0) {
        if (insertions == 0) return;
        const std::int32_t c = take();
        tree.first_chunk = tree.last_chunk = c;
        tree.next_insert = tree.next_delete = c * CHUNK_BYTES;
        tree.queued = 0;
    }
    int through_insert = 0;
    for (int n = owned(tree, &through_insert); n < needed(tree, insertions); ++n) {
        const std::int32_t c = take();
        store_->chunk_links[tree.last_chunk].next = c;
        tree.last_chunk = c;
    }
}

void ChainStores::init() {
    free_.store((1u << COUNT) - 1, std::memory_order_relaxed);
}

int ChainStores::take() {
    std::uint32_t free = free_.load(std::memory_order_acquire);
    while (free != 0) {
        const std::uint32_t lowest = free & (~free + 1);
        if (free_.compare_exchange_weak(free, free & ~lowest, std::memory_order_acq_rel,
                                        std::memory_order_acquire)) {
            const int i = std::countr_zero(lowest);
            stores_[i].reset();
            return i;
        }
    }
    return -1;
}

void ChainStores::settle(TreeState* trees) {
    for (int b = 0; b < 256; ++b) {
        TreeState& tree = trees[b];
        if (tree.chain_store >= 0 && stores_[tree.chain_store].live() == 0) {
            give_back(tree.chain_store);
            tree.chain_store = -1;
        }
    }
}

namespace {

// Node n takes position x: its key, and where a pair to it points.
void fill(Node& n, const TextRing& text, std::int64_t x) {
    std::memcpy(n.key, text.at(x), MAX_MATCH);
    n.stream_pos = static_cast<std::uint16_t>(x & WINDOW_MASK);
}

}  // namespace

void start_trees(NodeStore& store, ChunkPool& pool, TreeState& zero_tree, const TextRing& text) {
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
    zero_tree.queued = MAX_MATCH;
    for (int i = 1; i <= MAX_MATCH; ++i) {
        const std::int32_t n = node[MAX_MATCH - i];
        fill(store.at(n), text, -i);
        tree::walk_one<true>(trees, n, text.at(-i));
    }
}

namespace {

using Driver = tree::Driver<NodeTrees, NodeChains>;
using Offset = BlockIndex::Offset;

// The positions a tree deletes, in order: the rest of its positions of the
// block before, then its own as they fall behind, as offsets from the
// block's start. Their nodes follow each other in the same order.
struct Doomed {
    const Offset* at;
    const Offset* end;
    const Offset* mine;  // the tree's own positions in this block
    const Offset* mine_end;
    std::int32_t shift;  // from the block before's start to this one's; 0 in this one
    bool in_prev;
    std::int32_t offset;  // of the next position to delete; INT32_MAX for none
    std::int32_t node;    // its node
    int count;            // positions deleted so far

    void next() {
        if (at == end && in_prev) {
            at = mine;
            end = mine_end;
            shift = 0;
            in_prev = false;
        }
        offset = at != end ? static_cast<std::int32_t>(*at) + shift : INT32_MAX;
    }
};

// One tree's work for one block (walk_block). Its positions are walked by
// one of two loops: the plain one while the tree keeps no chains, the
// chains' one while it keeps some or is to look for some; each hands over
// to the other when that changes. The loops keep their state in locals.
class TreeBlock {
  public:
    TreeBlock(NodeStore& store, ChainStores& chains, const tree::ChainRules& rules,
              const TextRing& text, const BlockIndex& prev, const BlockIndex& cur, TreeState& tree,
              unsigned b, std::uint32_t* results)
        : store_(store),
          chains_(chains),
          rules_(rules),
          text_(text),
          tree_(tree),
          b_(b),
          start_(cur.start),
          size_(cur.size),
          end_(cur.order + cur.first[b + 1]),
          at_(cur.order + cur.first[b]),
          out_(results + cur.first[b]),
          r_(tree.next_insert),
          schedule_(tree.schedule),
          doomed_{prev.order + prev.first[b] + tree.pending,
                  prev.order + prev.first[b + 1],
                  at_,
                  end_,
                  -prev.size,
                  true,
                  0,
                  tree.next_delete,
                  0} {
        doomed_.next();
        if (tree.chain_store >= 0) kept_ = &chains_.at(tree.chain_store);
    }

    void run() {
        while (at_ != end_) {
            if (chained()) {
                walk<true>();
            } else {
                walk<false>();
            }
        }
        if (keeps()) {
            delete_through<true>(doomed_, size_ - REACH);
        } else {
            delete_through<false>(doomed_, size_ - REACH);
        }
        tree_.pending = doomed_.in_prev ? 0 : static_cast<int>(doomed_.at - doomed_.mine);
        tree_.next_insert = r_;
        tree_.next_delete = doomed_.node;
        tree_.queued += static_cast<int>(end_ - doomed_.mine) - doomed_.count;
        tree_.schedule = schedule_;
    }

  private:
    // The tree's operations, over its store of chains if it has one.
    Driver driver() const { return Driver(NodeTrees(store_), kept_, rules_); }
    // Whether the tree keeps chains: then every operation on it keeps them.
    bool keeps() const { return driver().keeps(b_); }
    bool chained() const { return driver().chained(schedule_, b_); }

    // Deletes the positions up to offset `last`.
    template <bool chained>
    void delete_through(Doomed& doomed, std::int32_t last) const {
        while (doomed.offset <= last) {
            driver().remove<chained>(doomed.node);
            doomed.node = store_.after(doomed.node);
            ++doomed.at;
            ++doomed.count;
            doomed.next();
        }
    }

    // The node the insertion after node r takes. Past the end of r's chunk
    // that is the first node of the tree's oldest chunk, once all its nodes
    // are deleted (`doomed` is the next to go): a tree then cycles through
    // as few chunks as it keeps nodes, which stay in its core's cache,
    // rather than through fresh ones for the whole block.
    std::int32_t next_node(std::int32_t r, std::int32_t doomed) {
        const auto u = static_cast<std::uint32_t>(r) + NODE;
        if (u % CHUNK_BYTES != 0) return static_cast<std::int32_t>(u);
        const auto c = static_cast<std::int32_t>((u - NODE) / CHUNK_BYTES);
        const std::int32_t oldest = tree_.first_chunk;
        if (oldest != c && oldest != doomed / CHUNK_BYTES) {
            tree_.first_chunk = store_.chunk_links[oldest].next;
            store_.chunk_links[oldest].next = store_.chunk_links[c].next;
            store_.chunk_links[c].next = oldest;
            if (tree_.last_chunk == c) tree_.last_chunk = oldest;
            return oldest * CHUNK_BYTES;
        }
        return store_.chunk_links[c].next * CHUNK_BYTES;
    }

    // Stores a walk's result; returns the node it replaced, or -1.
    std::int32_t keep(std::uint32_t* to, int length, std::ptrdiff_t position) const {
        const auto found = static_cast<std::int32_t>(position);
        *to = result(length, length > 0 ? store_.at(found).stream_pos : 0);
        return length == MAX_MATCH ? found : -1;
    }

    // Walks positions until all are done or the other loop is to take over.
    template <bool chained>
    void walk() {
        const NodeTrees trees(store_);
        NodeStore& store = store_;
        const Offset* at = at_;
        const Offset* const end = end_;
        std::uint32_t* out = out_;
        std::int32_t r = r_;
        std::int32_t twin = twin_;
        Doomed doomed = doomed_;
        bool done = true;
        for (; at != end; ++at, ++out, r = next_node(r, doomed.node)) {
            const auto offset = static_cast<std::int32_t>(*at);
            const std::int64_t t = start_ + offset;
            delete_through<chained>(doomed, offset - REACH);
            const std::uint8_t* const key = text_.at(t);
            fill(store.at(r), text_, t);
            // Inside a repeat, the key tends to equal that of the node after
            // the one the tree's previous insertion replaced.
            if (twin >= 0) {
                const std::int32_t next = store.after(twin);
                if (driver().replace_equal<chained>(r, next)) {
                    twin = next;
                    *out = result(MAX_MATCH, store.at(next).stream_pos);
                    continue;
                }
            }
            if constexpr (chained) {
                twin = walk_chained(r, key, out);
                if (!this->chained()) {
                    done = false;
                    break;
                }
            } else {
                const Driver plain = driver();
                if (plain.sampled(schedule_)) [[unlikely]] {
                    const tree::Found found = plain.counted<true>(schedule_, r, key);
                    twin = keep(out, found.length, found.position);
                    if (found.looks) {
                        done = false;
                        break;
                    }
                    continue;
                }
                tree::Walk<NodeTrees, true> walk(trees, r, key);
                // When nothing leaves the tree before the next insertion, its
                // walk follows this one a step behind.
                if (at + 1 != end && doomed.offset > static_cast<std::int32_t>(at[1]) - REACH) {
                    const std::int64_t t2 = start_ + at[1];
                    const std::int32_t r2 = next_node(r, doomed.node);
                    const auto behind = tree::walk_behind(walk, [&] {
                        fill(store.at(r2), text_, t2);
                        return tree::Walk<NodeTrees, true>(trees, r2, text_.at(t2));
                    });
                    keep(out, walk.length(), walk.position());
                    twin = keep(out + 1, behind.length(), behind.position());
                    ++at;
                    ++out;
                    r = r2;
                    continue;
                }
                while (walk.step()) {
                }
                twin = keep(out, walk.length(), walk.position());
            }
        }
        if (!done) {
            // The position that made the loop stop is done.
            ++at;
            ++out;
            r = next_node(r, doomed.node);
        }
        at_ = at;
        out_ = out;
        r_ = r;
        twin_ = twin;
        doomed_ = doomed;
    }

    // The walk of a tree that keeps chains or is to look for some, which
    // needs a store of chains first. Returns the node it replaced, or -1.
    std::int32_t walk_chained(std::int32_t r, const std::uint8_t* key, std::uint32_t* out) {
        if (kept_ == nullptr) {
            tree_.chain_store = chains_.take();
            if (tree_.chain_store < 0) {
                // No store is left: the tree stops looking and walks plainly.
                schedule_.look = false;
                const auto walk = tree::walk_one<true>(NodeTrees(store_), r, key);
                return keep(out, walk.length(), walk.position());
            }
            kept_ = &chains_.at(tree_.chain_store);
        }
        const tree::Found found = driver().chained_walk<true>(schedule_, r, key);
        if (kept_->live() == 0) {
            chains_.give_back(tree_.chain_store);
            tree_.chain_store = -1;
            kept_ = nullptr;
        }
        return keep(out, found.length, found.position);
    }

    NodeStore& store_;
    ChainStores& chains_;
    const tree::ChainRules& rules_;
    const TextRing& text_;
    TreeState& tree_;
    const unsigned b_;
    const std::int64_t start_;
    const std::int32_t size_;
    const Offset* const end_;
    const Offset* at_;
    std::uint32_t* out_;
    std::int32_t r_;
    tree::Schedule schedule_;  // the tree's, written back when the block is done
    // The node after the one the tree's previous insertion replaced, or -1.
    // It starts afresh each block: older nodes may have left their chunks.
    std::int32_t twin_ = -1;
    NodeChains* kept_ = nullptr;
    Doomed doomed_;
};

}  // namespace

void walk_block(NodeStore& store, ChainStores& chains, const tree::ChainRules& rules,
                const TextRing& text, const BlockIndex& prev, const BlockIndex& cur,
                TreeState& tree, unsigned b, std::uint32_t* results) {
    TreeBlock(store, chains, rules, text, prev, cur, tree, b, results).run();
}

}  // namespace lzss::threaded
