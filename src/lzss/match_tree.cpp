// The match tree: for the string at the current window position, the longest
// earlier string in the window that agrees with it, up to MAX_MATCH bytes.
//
// - A node is a window position r; its key is window[r .. r+17] (the mirror
//   bytes past WINDOW_SIZE make the key contiguous for every r).
// - There are 256 trees, one per value of a key's first byte. The tree for
//   byte b hangs from right[ROOT + b]; roots are never compared.
// - Within a tree, keys are ordered by bytes 1..17 as unsigned values, the
//   first difference deciding: greater keys to the right, smaller to the left.
// - No two nodes share a key: inserting a key equal to a node's (all 18
//   bytes) puts the new position in that node's place, children and all.
// - One walk from the root both searches and inserts. The first node to reach
//   a new best length is kept, so among equally long matches the one nearest
//   the root wins. These choices fix the packed bytes: the walk is exact.
// - NIL (WINDOW_SIZE) is the link to no node. Its slot in left, right and
//   parent absorbs writes made through NIL links, so that the link updates
//   need no tests for missing children.
#include <cstring>

#include "lzss/codec.hpp"
#include "lzss/platform.hpp"

namespace lzss {

namespace {

using platform::choose;
using platform::load_be64;
using platform::pick_if_greater;

constexpr int ROOT = WINDOW_SIZE + 1;  // right[ROOT + b] roots the tree for first byte b

// Equal keys: the newer position r takes p's place, children and all.
void replace_node(LzssCodec& c, int p, int r) {
    c.parent[r] = c.parent[p];
    c.left[r] = c.left[p];
    c.right[r] = c.right[p];
    c.parent[c.left[p]] = r;
    c.parent[c.right[p]] = r;
    choose(c.right[c.parent[p]] == p, c.right, c.left)[c.parent[p]] = r;
    c.parent[p] = NIL;
}

// One walk down a tree, which both searches and inserts: every node met on
// the way is compared with the new key, and the first node reaching a new
// best length is kept, so among equally long matches the one nearest the
// root wins. A walk that does not `search` only inserts: it changes the tree
// the same way but keeps no lengths, which nobody reads for most positions.
// A walk is a value so that two of them can advance side by side.
template <bool search>
class Walk {
  public:
    Walk(LzssCodec& codec, int r)
        : c_(codec),
          r_(r),
          key1_(load_be64(&codec.window[r + 1])),
          key2_(load_be64(&codec.window[r + 9])),
          key3_(codec.window[r + 17]),
          p_(ROOT + codec.window[r]),
          next_(codec.right[p_]) {
        c_.left[r] = c_.right[r] = NIL;
    }

    // Moves one node down; returns false once r is in the tree.
    bool step() {
        if (next_ == NIL) {
            attach();
            return false;
        }
        p_ = next_;
        // Both children load while the key is compared, so stepping down
        // does not wait for a load that depends on the comparison.
        const std::ptrdiff_t lower = c_.left[p_];
        const std::ptrdiff_t upper = c_.right[p_];
        // Key bytes 1..17 are two big-endian words and a byte: comparing the
        // words compares eight bytes in order, and the leading zeros of
        // their XOR count the bytes that agree.
        const std::uint8_t* node = &c_.window[p_];
        int i = 0;
        if (const std::uint64_t v = load_be64(node + 1); v != key1_) [[likely]] {
            if constexpr (search) i = 1 + platform::common_prefix_bytes(key1_, v);
            greater_ = key1_ > v;
            next_ = pick_if_greater(key1_, v, lower, upper);
        } else {
            if (const std::uint64_t w = load_be64(node + 9); w != key2_) {
                if constexpr (search) i = 9 + platform::common_prefix_bytes(key2_, w);
                greater_ = key2_ > w;
            } else if (node[17] != key3_) {
                i = 17;
                greater_ = key3_ > node[17];
            } else {
                best_len_ = MAX_MATCH;
                best_pos_ = p_;
                replace_node(c_, p_, r_);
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

    // The walk's result, as insert_string leaves it; without the search,
    // only an 18-byte match (a replacement) is known, else 0.
    void report() const {
        if (best_len_ > 0) c_.match_pos = best_pos_;
        c_.match_len = best_len_;
    }

  private:
    void attach() {
        choose(greater_, c_.right, c_.left)[p_] = r_;
        c_.parent[r_] = p_;
    }

    LzssCodec& c_;
    const int r_;
    const std::uint64_t key1_;
    const std::uint64_t key2_;
    const std::uint8_t key3_;
    std::ptrdiff_t p_;     // the node last compared (a root at first)
    std::ptrdiff_t next_;  // the child to step to, or NIL to attach below p_
    bool greater_ = true;  // the key is greater than p_'s; a root has only a right link
    int best_len_ = 0;
    int best_pos_ = 0;
};

template <bool search>
void walk_one(LzssCodec& codec, int r) {
    Walk<search> walk(codec, r);
    while (walk.step()) {
    }
    walk.report();
}

// Two walks in different trees touch no common node, so they can advance
// side by side; their loads then overlap instead of waiting on each other.
template <bool search_second>
void walk_two(LzssCodec& codec, int r1, int r2) {
    Walk<false> first(codec, r1);
    Walk<search_second> second(codec, r2);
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
    first.report();
    second.report();
}

}  // namespace

void LzssCodec::init_trees() {
    for (int i = ROOT; i < ROOT + 256; ++i) right[i] = NIL;
    for (int p = 0; p < WINDOW_SIZE; ++p) parent[p] = NIL;
}

void LzssCodec::insert_string(int r) {
    walk_one<true>(*this, r);
}

void LzssCodec::place_string(int r) {
    walk_one<false>(*this, r);
}

void LzssCodec::place_two_strings(int r1, int r2, bool search_second) {
    if (search_second) {
        walk_two<true>(*this, r1, r2);
    } else {
        walk_two<false>(*this, r1, r2);
    }
}

bool LzssCodec::replace_equal(int r, int p) {
    if (parent[p] == NIL) return false;
    if (std::memcmp(&window[r], &window[p], MAX_MATCH) != 0) return false;
    replace_node(*this, p, r);
    match_pos = p;
    match_len = MAX_MATCH;
    return true;
}

void LzssCodec::delete_string(int p) {
    const int up = parent[p];
    if (up == NIL) return;
    const int lower = left[p];
    const int upper = right[p];
    const bool both = (lower != NIL) & (upper != NIL);
    // The left child (or with none, the right child or NIL) takes p's place;
    // with two children, the greatest node of the left subtree does. The
    // cases share their writes, spare links landing in slot NIL, so that
    // only the search for that greatest node is a branch.
    int q = choose(lower == NIL, upper, lower);
    if (choose(both, right[lower], NIL) != NIL) {
        do q = right[q];
        while (right[q] != NIL);
        right[parent[q]] = left[q];
        parent[left[q]] = parent[q];
        left[q] = lower;
        parent[lower] = q;
    }
    // With two children q takes p's right subtree; with one, q is that
    // child and its parent is set again below.
    right[choose(both, q, NIL)] = upper;
    parent[upper] = q;
    parent[q] = up;
    choose(right[up] == p, right, left)[up] = q;
    parent[p] = NIL;
}

}  // namespace lzss
