#pragma once

// The match tree's operations, written once over any node storage: the
// codec's window (match_tree.cpp) and the threaded packer's node store
// (NodeTrees, block_trees.hpp) walk, replace and delete with this same code.
//
// A storage type `Trees` is a small view that gives:
//   key(p)       the MAX_MATCH key bytes of node p, contiguous;
//   left(p), right(p), parent(p)
//                references to the links of node p; they are also indexed
//                by each tree's link to no node, and right by each root;
//   child(greater, p)
//                right(p) when `greater`, else left(p), chosen without a
//                branch;
//   nil(b)       the link to no node in the tree of first byte b, whose
//                slot absorbs writes made through such links;
//   root(b)      the root index of that tree, which has only a right link.
// A storage where all trees share one nil (the window) simply ignores b.
// Trees that own their nil slot can be worked on by different threads at
// once: no operation on one tree touches a slot of another.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/constants.hpp"
#include "core/platform.hpp"

namespace lzss::tree {

// Equal keys: the newer position r takes p's place, children and all, and
// p leaves its tree (whose link to no node is `nil`).
template <typename Trees>
void replace_node(const Trees& t, std::ptrdiff_t p, std::ptrdiff_t r, std::ptrdiff_t nil) {
    const auto to = static_cast<std::int32_t>(r);
    const std::int32_t up = t.parent(p);
    t.parent(r) = up;
    t.left(r) = t.left(p);
    t.right(r) = t.right(p);
    t.parent(t.left(p)) = to;
    t.parent(t.right(p)) = to;
    t.child(t.right(up) == p, up) = to;
    t.parent(p) = static_cast<std::int32_t>(nil);
}

// One walk down a tree, which both searches and inserts: every node met on
// the way is compared with the new key, and the first node reaching a new
// best length is kept, so among equally long matches the one nearest the
// root wins. A walk that does not `search` only inserts: it changes the tree
// the same way but keeps no lengths, which nobody reads for most positions.
// A walk is a value so that walks in different trees can advance side by
// side.
template <typename Trees, bool search>
class Walk {
  public:
    // A walk for node r, whose key is `key` (r's own, or the same bytes
    // elsewhere, where they may be quicker to read).
    Walk(const Trees& trees, std::ptrdiff_t r, const std::uint8_t* key)
        : t_(trees),
          r_(r),
          key1_(platform::load_be64(key + 1)),
          key2_(platform::load_be64(key + 9)),
          key3_(key[17]),
          nil_(trees.nil(key[0])),
          p_(trees.root(key[0])),
          next_(trees.right(p_)) {
        t_.left(r) = t_.right(r) = static_cast<std::int32_t>(nil_);
    }
    Walk(const Trees& trees, std::ptrdiff_t r) : Walk(trees, r, trees.key(r)) {}

    // Moves one node down; returns false once r is in the tree.
    bool step() {
        if (next_ == nil_) {
            attach();
            return false;
        }
        p_ = next_;
        // Both children load while the key is compared, so stepping down
        // does not wait for a load that depends on the comparison.
        const std::ptrdiff_t lower = t_.left(p_);
        const std::ptrdiff_t upper = t_.right(p_);
        // Key bytes 1..17 are two big-endian words and a byte: comparing the
        // words compares eight bytes in order, and the leading zeros of
        // their XOR count the bytes that agree.
        const std::uint8_t* node = t_.key(p_);
        int i = 0;
        if (const std::uint64_t v = platform::load_be64(node + 1); v != key1_) [[likely]] {
            if constexpr (search) i = 1 + platform::common_prefix_bytes(key1_, v);
            greater_ = key1_ > v;
            next_ = platform::pick_if_greater(key1_, v, lower, upper);
        } else {
            if (const std::uint64_t w = platform::load_be64(node + 9); w != key2_) {
                if constexpr (search) i = 9 + platform::common_prefix_bytes(key2_, w);
                greater_ = key2_ > w;
            } else if (node[17] != key3_) {
                i = 17;
                greater_ = key3_ > node[17];
            } else {
                best_len_ = MAX_MATCH;
                best_pos_ = p_;
                replace_node(t_, p_, r_, nil_);
                return false;
            }
            next_ = greater_ ? upper : lower;
        }
        if constexpr (search) {
            best_pos_ = i > best_len_ ? p_ : best_pos_;
            best_len_ = i > best_len_ ? i : best_len_;
        }
        return true;
    }

    // The longest prefix shared with a node met on the way (0 for an empty
    // tree), and the first node that reached it. Without the search, only an
    // 18-byte match (a replacement) is known, else 0.
    int length() const { return best_len_; }
    std::ptrdiff_t position() const { return best_pos_; }

  private:
    void attach() {
        t_.child(greater_, p_) = static_cast<std::int32_t>(r_);
        t_.parent(r_) = static_cast<std::int32_t>(p_);
    }

    const Trees t_;
    const std::ptrdiff_t r_;
    const std::uint64_t key1_;
    const std::uint64_t key2_;
    const std::uint8_t key3_;
    const std::ptrdiff_t nil_;
    std::ptrdiff_t p_;     // the node last compared (a root at first)
    std::ptrdiff_t next_;  // the child to step to, or nil_ to attach below p_
    bool greater_ = true;  // the key is greater than p_'s; a root has only a right link
    int best_len_ = 0;
    std::ptrdiff_t best_pos_ = 0;
};

// Runs one walk to its end.
template <bool search, typename Trees>
Walk<Trees, search> walk_one(const Trees& trees, std::ptrdiff_t r, const std::uint8_t* key) {
    Walk<Trees, search> walk(trees, r, key);
    while (walk.step()) {
    }
    return walk;
}

// Runs two walks in different trees, which touch no common node, side by
// side: their loads then overlap instead of waiting on each other.
template <typename First, typename Second>
void walk_side_by_side(First& first, Second& second) {
    bool first_going = true;
    bool second_going = true;
    while (first_going && second_going) {
        first_going = first.step();
        second_going = second.step();
    }
    while (first_going && first.step()) {
    }
    while (second_going && second.step()) {
    }
}

// What a walk for r does when node p holds r's whole key, without the walk:
// a walk for a key already in the tree ends at that node and puts r in its
// place. False, and nothing changes, when p's key differs or p is in no
// tree. The first byte is compared before p's links are read, so that p
// need not be in r's tree: links of other trees are never read.
template <typename Trees>
bool replace_equal(const Trees& t, std::ptrdiff_t r, std::ptrdiff_t p) {
    const std::uint8_t* const key = t.key(r);
    const std::uint8_t* const other = t.key(p);
    if (key[0] != other[0]) return false;
    const std::ptrdiff_t nil = t.nil(key[0]);
    if (t.parent(p) == nil) return false;
    if (std::memcmp(key + 1, other + 1, MAX_MATCH - 1) != 0) return false;
    replace_node(t, p, r, nil);
    return true;
}

// Removes p from its tree; nothing happens when p is in no tree.
template <typename Trees>
void delete_node(const Trees& t, std::ptrdiff_t p) {
    using platform::choose;
    const std::int32_t nil = static_cast<std::int32_t>(t.nil(t.key(p)[0]));
    const std::int32_t up = t.parent(p);
    if (up == nil) return;
    const std::int32_t lower = t.left(p);
    const std::int32_t upper = t.right(p);
    const bool both = (lower != nil) & (upper != nil);
    // The left child (or with none, the right child or nil) takes p's place;
    // with two children, the greatest node of the left subtree does. The
    // cases share their writes, spare links landing in the nil slot, so that
    // only the search for that greatest node is a branch.
    std::int32_t q = choose(lower == nil, upper, lower);
    if (choose(both, t.right(lower), nil) != nil) {
        do q = t.right(q);
        while (t.right(q) != nil);
        t.right(t.parent(q)) = t.left(q);
        t.parent(t.left(q)) = t.parent(q);
        t.left(q) = lower;
        t.parent(lower) = q;
    }
    // With two children q takes p's right subtree; with one, q is that
    // child and its parent is set again below.
    t.right(choose(both, q, nil)) = upper;
    t.parent(upper) = q;
    t.parent(q) = up;
    t.child(t.right(up) == p, up) = q;
    t.parent(p) = nil;
}

}  // namespace lzss::tree
