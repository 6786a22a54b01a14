#pragma once

// Checks on the match trees for builds with assertions on (no NDEBUG): a
// tree whose links no longer make a search tree stops the program at once,
// with a message that says what broke, instead of leaving a walk to go
// round a loop of links for ever or a wrong match to show up much later.
// Two kinds, both cheap enough for every walk and every deletion:
// - a walk (or a run along a chain of links) is bounded: no tree holds more
//   nodes than WALK_BOUND, so a walk that meets more has met a loop;
// - the node that takes a deleted node's place is checked against its
//   parent and children: the links agree both ways and the keys lie in
//   order.
// With NDEBUG every form below is empty, and the code the compiler makes
// is the same as without them.

#include <cstddef>
#include <cstdint>
#include <cstring>

#if !defined(NDEBUG)
#include <cstdio>
#include <cstdlib>
#endif

#include "core/constants.hpp"

namespace lzss::tree {

// More nodes than any tree can hold: the codec's window has WINDOW_SIZE,
// the threaded packer's node store some 150000.
inline constexpr long WALK_BOUND = 1L << 18;

#if !defined(NDEBUG)

[[noreturn]] inline void tree_fault(const char* what, std::ptrdiff_t node) {
    std::fprintf(stderr, "lzss: match tree broken at node %td: %s\n", node, what);
    std::fflush(stderr);
    std::abort();
}

// Counts the nodes one walk meets.
class WalkBound {
  public:
    void step(std::ptrdiff_t node) {
        if (++steps_ > WALK_BOUND) tree_fault("a walk went round a loop of links", node);
    }

  private:
    long steps_ = 0;
};

// Key order within one tree (bytes 1..17, unsigned): below zero when a's
// key is smaller than b's.
template <typename Trees>
int key_order(const Trees& t, std::ptrdiff_t a, std::ptrdiff_t b) {
    return std::memcmp(t.key(a) + 1, t.key(b) + 1, MAX_MATCH - 1);
}

// Node q, in the tree whose link to no node is `nil`, has a parent that
// links to it, children that link back to it, a smaller key than its right
// child and a greater one than its left child; and, below a node, the key
// order with that parent that the side it hangs from says.
template <typename Trees>
void check_node(const Trees& t, std::ptrdiff_t q, std::ptrdiff_t nil) {
    if (q == nil) return;
    const std::ptrdiff_t up = t.parent(q);
    if (up == nil) tree_fault("a node in a tree has no parent", q);
    // A root has only its right link, and no key.
    if (up == t.root(t.key(q)[0])) {
        if (t.right(up) != q) tree_fault("a node's root does not link to it", q);
    } else {
        const bool right = t.right(up) == q;
        if (!right && t.left(up) != q) tree_fault("a node's parent does not link to it", q);
        if ((key_order(t, q, up) > 0) != right) {
            tree_fault("a node lies on the wrong side of its parent", q);
        }
    }
    const std::ptrdiff_t lower = t.left(q);
    const std::ptrdiff_t upper = t.right(q);
    if (lower != nil && (t.parent(lower) != q || key_order(t, lower, q) >= 0)) {
        tree_fault("a node's left child is not below it", q);
    }
    if (upper != nil && (t.parent(upper) != q || key_order(t, upper, q) <= 0)) {
        tree_fault("a node's right child is not above it", q);
    }
}

// A macro, so that without assertions not even its arguments are left for
// the compiler to weigh when it decides what to inline.
#define LZSS_CHECK_NODE(t, q, nil) ::lzss::tree::check_node(t, q, nil)

#else

class WalkBound {
  public:
    void step(std::ptrdiff_t) {}
};

#define LZSS_CHECK_NODE(t, q, nil) static_cast<void>(0)

#endif

}  // namespace lzss::tree
