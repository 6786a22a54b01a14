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
//
// The walk itself (tree_walk.hpp) is shared with the threaded packer; here
// it runs over the codec's own window and arrays.
#include "core/codec.hpp"
#include "core/tree_walk.hpp"

namespace lzss {

namespace {

constexpr int ROOT = WINDOW_SIZE + 1;  // right[ROOT + b] roots the tree for first byte b

// The codec's window and link arrays as the tree operations see them: all
// trees share the one NIL.
class WindowTrees {
  public:
    explicit WindowTrees(LzssCodec& codec) : c_(codec) {}

    const std::uint8_t* key(std::ptrdiff_t p) const { return &c_.window[p]; }
    std::int32_t& left(std::ptrdiff_t p) const { return c_.left[p]; }
    std::int32_t& right(std::ptrdiff_t p) const { return c_.right[p]; }
    std::int32_t& parent(std::ptrdiff_t p) const { return c_.parent[p]; }
    std::int32_t& child(bool greater, std::ptrdiff_t p) const {
        return platform::choose(greater, c_.right, c_.left)[p];
    }
    static constexpr std::ptrdiff_t nil(unsigned) { return NIL; }
    static constexpr std::ptrdiff_t root(unsigned b) { return ROOT + b; }

  private:
    LzssCodec& c_;
};

template <typename Walk>
void report(LzssCodec& codec, const Walk& walk) {
    if (walk.length() > 0) codec.match_pos = static_cast<int>(walk.position());
    codec.match_len = walk.length();
}

// Two walks in different trees, the first only placing its position.
template <bool search_second>
void walk_two(LzssCodec& codec, int r1, int r2) {
    const WindowTrees trees(codec);
    tree::Walk<WindowTrees, false> first(trees, r1);
    tree::Walk<WindowTrees, search_second> second(trees, r2);
    tree::walk_side_by_side(first, second);
    report(codec, first);
    report(codec, second);
}

}  // namespace

void LzssCodec::init_trees() {
    for (int i = ROOT; i < ROOT + 256; ++i) right[i] = NIL;
    for (int p = 0; p < WINDOW_SIZE; ++p) parent[p] = NIL;
}

void LzssCodec::insert_string(int r) {
    report(*this, tree::walk_one<true>(WindowTrees(*this), r, &window[r]));
}

void LzssCodec::place_string(int r) {
    report(*this, tree::walk_one<false>(WindowTrees(*this), r, &window[r]));
}

void LzssCodec::place_two_strings(int r1, int r2, bool search_second) {
    if (search_second) {
        walk_two<true>(*this, r1, r2);
    } else {
        walk_two<false>(*this, r1, r2);
    }
}

bool LzssCodec::replace_equal(int r, int p) {
    if (!tree::replace_equal(WindowTrees(*this), r, p)) return false;
    match_pos = p;
    match_len = MAX_MATCH;
    return true;
}

void LzssCodec::delete_string(int p) {
    tree::delete_node(WindowTrees(*this), p);
}

}  // namespace lzss
