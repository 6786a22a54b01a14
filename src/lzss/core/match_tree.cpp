// The match trees over the codec's own window and link arrays: a node is a
// window position r, whose key is window[r .. r+17] (the mirror bytes past
// WINDOW_SIZE make it contiguous for every r). The trees' rules, and the
// code of every operation, are in tree_walk.hpp; the operations are
// driven, and chains kept, by tree_driver.hpp.
#include <cstring>

#include "core/codec.hpp"
#include "core/tree_driver.hpp"

namespace lzss {

namespace {

// Inserts, deletes and replaces window positions by running, per call, either the plain tree
// operations or the chained ones, through a view of the codec's arrays. Walks leave their result
// in match_pos and match_len. A sampled plain walk that runs long marks its tree in chains.look; a
// chained walk clears that mark and may start keeping chains, which are judged at intervals and
// dropped if they don't pay. init_trees must run before any of this.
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
    // Selects the array first and indexes it afterwards, so the choice of side needs no branch on
    // x86-64 builds.
    std::int32_t& child(bool greater, std::ptrdiff_t p) const {
        return platform::choose(greater, c_.right, c_.left)[p];
    }
    // Row 0 is for left chains and row 1 for right ones, as a node can be in one of each at once.
    std::int16_t& chain(bool right, std::ptrdiff_t p) const { return c_.chains.id[right][p]; }
    // Spare writes from all trees land in this one slot, so two trees of one codec must not be
    // changed from different threads at once.
    static constexpr std::ptrdiff_t nil(unsigned) { return NIL; }
    static constexpr std::ptrdiff_t root(unsigned b) { return ROOT + b; }

  private:
    LzssCodec& c_;
};

using Driver = tree::Driver<WindowTrees, decltype(WindowChains::store)>;

Driver driver(LzssCodec& codec) {
    return Driver(WindowTrees(codec), &codec.chains.store, codec.chain_rules);
}

void report(LzssCodec& codec, int length, std::ptrdiff_t position) {
    // Length 0 comes with no real position, so match_pos then keeps its earlier value.
    if (length > 0) codec.match_pos = static_cast<int>(position);
    codec.match_len = length;
}

void report(LzssCodec& codec, const tree::Found& found) {
    report(codec, found.length, found.position);
}

template <typename Walk>
void report(LzssCodec& codec, const Walk& walk) {
    report(codec, walk.length(), walk.position());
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
    chains.store.reset();
    std::memset(chains.id, 0, sizeof chains.id);
    for (tree::Schedule& s : chains.schedule) s = {};
    chains.looking = 0;
}

void LzssCodec::insert_string(int r) {
    insert_at<true, true>(r);
}

void LzssCodec::delete_string(int p) {
    delete_at<true>(p);
}

template <bool kept, bool search>
void LzssCodec::insert_at(int r) {
    const Driver trees = driver(*this);
    const std::uint8_t* const key = &window[r];
    tree::Schedule& s = chains.schedule[key[0]];
    if (kept && trees.chained(s, key[0])) {
        if (s.look) --chains.looking;
        report(*this, trees.chained_walk<search>(s, r, key));
        return;
    }
    const tree::Found found = trees.plain<search>(s, r, key);
    if (found.looks) ++chains.looking;
    report(*this, found);
}

template <bool kept>
void LzssCodec::delete_at(int p) {
    driver(*this).remove<kept>(p);
}

template <bool kept>
bool LzssCodec::replace_at(int r, int p) {
    if (!driver(*this).replace_equal<kept>(r, p)) return false;
    match_pos = p;
    match_len = MAX_MATCH;
    return true;
}

template void LzssCodec::insert_at<false, false>(int);
template void LzssCodec::insert_at<false, true>(int);
template void LzssCodec::insert_at<true, false>(int);
template void LzssCodec::insert_at<true, true>(int);
template void LzssCodec::delete_at<false>(int);
template void LzssCodec::delete_at<true>(int);
template bool LzssCodec::replace_at<false>(int, int);
template bool LzssCodec::replace_at<true>(int, int);

void LzssCodec::place_two_strings(int r1, int r2, bool search_second) {
    if (search_second) {
        walk_two<true>(*this, r1, r2);
    } else {
        walk_two<false>(*this, r1, r2);
    }
}

}  // namespace lzss
