#pragma once

// The match trees
// ===============
//
// This page holds the match trees' rules; the code below it, and the chained
// tree over it (chained_tree.hpp), are the only places they are written,
// used over the codec's window (match_tree.cpp) and over the threaded
// packer's node store (block_trees.hpp). Every walk's result, and so every
// packed byte, follows from these rules, ties included: whatever the code
// does to go faster, its results and its trees are those of the plain walk
// described here. That is why the trees insert at the leaves and delete each
// node explicitly, and never rebalance: among equally long matches the one
// nearest the root wins, so the bytes depend on the exact shape these steps
// give.
//
// Nodes
// -----
// A node stands for a position in the input, r; its key is the MAX_MATCH
// (18) bytes from r on, as the window holds them while r is in a tree (a
// node's key never changes while it is in one). There are 256 trees, one
// per first key byte; the tree for byte b hangs from its root, which has
// only a right link and is never compared. Within a tree, keys are ordered
// by bytes 1..17 as unsigned values, the first difference deciding; greater
// keys lie to the right of a node, smaller ones to its left. No two nodes of
// a tree have equal keys. Each tree has a link to no node, nil, whose own
// slot absorbs writes made through such links, so that link updates need no
// tests for missing children.
//
// The walk and its ties
// ---------------------
// Inserting a node r is one walk from the root, which also finds r's
// longest match: at each node met, r's key is compared with the node's (the
// shared length runs from 1 to 18, byte 0 always being shared); the walk
// goes right when r's key is greater, left when smaller, and puts r in the
// first empty link it comes to. The match is the longest shared length met
// on the way and the first node that reached it: a later node that only
// equals the best length does not replace it, so among equally long matches
// the one nearest the root wins. (That node is the shallowest of all the
// tree's nodes sharing that length with r.) A walk that only places r keeps
// no lengths; it changes the tree the same way.
//
// Replacement
// -----------
// A walk that meets a node p with r's whole key (18 shared bytes) stops
// there, and r takes p's place, children and parent link and all; p leaves
// the tree. The same holds when p is known beforehand to hold r's key
// (replace_equal), which spares the walk inside repeats.
//
// Deletion
// --------
// A position leaves its tree before its byte leaves the window (nothing
// happens if it has already left, replaced). When it has at most one child,
// that child (or nothing) takes its place. With two children, the greatest
// node of its left subtree takes its place: that is its left child itself
// when the left child has no right child (it keeps its own left subtree and
// takes the deleted node's right one); else the end of the left child's run
// of right links, whose own left child first takes its place there.
//
// Chains
// ------
// A left (right) chain is a run of nodes each the left (right) child of the
// one before; a maximal chain starts at its head, a node that is not the
// left (right) child of a node (the root's child heads both its chains) and
// ends at a node with no left (right) child. A walk goes along a chain from
// its head for as long as r's key lies beyond the chain's nodes, and keys
// sorted in the input make chains thousands of nodes long (walks of over a
// thousand nodes on big-endian counters). Along a right chain keys grow, and
// all the nodes the walk passes lie below r's key, so the lengths they share
// with it grow too: where the walk leaves the chain is a binary search for
// the first node not below r's key, and the first node to reach the best of
// the passed lengths is a second one, over the passed nodes (and the same,
// mirrored, for left chains). So a tree may keep its long chains as arrays
// of nodes in chain order (ChainedTree in chained_tree.hpp, with the arrays
// in tree_chains.hpp), and a walk that meets the head of a kept chain skips
// along it with those two searches, then goes on as the plain walk from the
// node where it turns or stops. The arrays follow every change to the tree:
// an insertion adds its node at the end of the chain it hangs from; a
// replacement puts the new node in the old one's entries; a deletion takes
// its node out of its chains (at the head, inside or at the end), puts the
// node that takes its place into its entries, and joins two chains into one
// where the deletion makes one continue the other: the left child of a
// deleted right child with no right child continues its parent's right
// chain, the right child of a deleted left child with no left child its
// parent's left chain, and the left child of the greatest node of a left
// subtree, lifted into its place, continues that subtree's right chain.
// Which chains a tree keeps, and when it looks for them, is a matter of
// speed alone, decided in one place (tree_driver.hpp).
//
// Storage
// -------
// The operations work over a small view, `Trees`, that gives:
//   key(p)       the MAX_MATCH key bytes of node p, contiguous;
//   left(p), right(p), parent(p)
//                references to the links of node p; they are also indexed
//                by each tree's nil, and right by each root;
//   child(greater, p)
//                right(p) when `greater`, else left(p), chosen without a
//                branch;
//   nil(b)       the link to no node in the tree of first byte b;
//   root(b)      the root index of that tree;
//   chain(right, p)
//                a reference to the id of the kept chain along right (or
//                left) links that holds node p, 0 when none does (for the
//                chained operations only).
// A storage where all trees share one nil (the window) simply ignores b.
// Trees that own their nil slot (and their chain store) can be worked on by
// different threads at once: no operation on one tree touches a slot of
// another.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/constants.hpp"
#include "core/platform.hpp"
#include "core/tree_check.hpp"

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
    LZSS_CHECK_NODE(t, r, nil);
}

// The plain walk, which inserts and, if it does `search`, finds the match.
// It compares eight key bytes at a time and steps down by conditional moves.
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
        bound_.step(p_);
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
            next_ = platform::pick_if_greater(key1_, v, lower, upper);
        } else {
            bool greater;
            if (const std::uint64_t w = platform::load_be64(node + 9); w != key2_) {
                if constexpr (search) i = 9 + platform::common_prefix_bytes(key2_, w);
                greater = key2_ > w;
            } else if (node[17] != key3_) {
                i = 17;
                greater = key3_ > node[17];
            } else {
                best_len_ = MAX_MATCH;
                best_pos_ = p_;
                replace_node(t_, p_, r_, nil_);
                return false;
            }
            next_ = greater ? upper : lower;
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
    // The side r goes on is worked out once, here, rather than at every
    // step: a root has only a right link, and below a node the key compares
    // as at the last step.
    void attach() {
        bool greater = true;
        if (p_ != t_.root(t_.key(r_)[0])) {
            const std::uint8_t* node = t_.key(p_);
            const std::uint64_t v = platform::load_be64(node + 1);
            const std::uint64_t w = platform::load_be64(node + 9);
            greater = v != key1_ ? key1_ > v : w != key2_ ? key2_ > w : key3_ > node[17];
        }
        t_.child(greater, p_) = static_cast<std::int32_t>(r_);
        t_.parent(r_) = static_cast<std::int32_t>(p_);
        LZSS_CHECK_NODE(t_, r_, nil_);
    }

    const Trees t_;
    const std::ptrdiff_t r_;
    const std::uint64_t key1_;
    const std::uint64_t key2_;
    const std::uint8_t key3_;
    const std::ptrdiff_t nil_;
    std::ptrdiff_t p_;     // the node last compared (a root at first)
    std::ptrdiff_t next_;  // the child to step to, or nil_ to attach below p_
    int best_len_ = 0;
    std::ptrdiff_t best_pos_ = 0;
    [[no_unique_address]] WalkBound bound_;
};

// Runs one walk to its end.
template <bool search, typename Trees>
Walk<Trees, search> walk_one(const Trees& trees, std::ptrdiff_t r, const std::uint8_t* key) {
    Walk<Trees, search> walk(trees, r, key);
    while (walk.step()) {
    }
    return walk;
}

// Runs one walk to its end, counting the nodes it compares.
template <bool search, typename Trees>
Walk<Trees, search> walk_counted(const Trees& trees, std::ptrdiff_t r, const std::uint8_t* key,
                                 int& steps) {
    Walk<Trees, search> walk(trees, r, key);
    int n = 0;
    while (walk.step()) ++n;
    steps = n;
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

// Runs a walk and, a step behind it, the walk of the next insertion into the
// same tree, which `make_second` makes, their loads overlapping. The second
// sees the tree exactly as after the first: wherever the first changes a
// link, the second reads it only in a later step (making a walk reads the
// root's link, so the second is made after the first's first step). Nothing
// may leave the tree between the two.
template <typename Walk, typename MakeSecond>
Walk walk_behind(Walk& first, MakeSecond make_second) {
    const bool going = first.step();
    Walk second = make_second();
    if (going) {
        walk_side_by_side(first, second);
    } else {
        while (second.step()) {
        }
    }
    return second;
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
LZSS_ALWAYS_INLINE void delete_node(const Trees& t, std::ptrdiff_t p) {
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
        WalkBound bound;
        do bound.step(q = t.right(q));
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
    LZSS_CHECK_NODE(t, q, nil);
}

}  // namespace lzss::tree
