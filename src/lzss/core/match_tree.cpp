// The match trees over the codec's own window and link arrays: a node is a
// window position r, whose key is window[r .. r+17] (the mirror bytes past
// WINDOW_SIZE make it contiguous for every r). The trees' rules, and the
// code of every operation, are in tree_walk.hpp.
#include <cstring>

#include "core/codec.hpp"
#include "core/tree_walk.hpp"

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

using Chained = tree::ChainedTree<WindowTrees, decltype(WindowChains::store)>;

// Cheap to build per call: the chains and rules stay in the codec, and the object only refers to
// them.
Chained chained(LzssCodec& codec) {
    return Chained(WindowTrees(codec), codec.chains.store, codec.chain_rules);
}

void report(LzssCodec& codec, int length, std::ptrdiff_t position) {
    // Length 0 comes with no real position, so match_pos then keeps its earlier value.
    if (length > 0) codec.match_pos = static_cast<int>(position);
    codec.match_len = length;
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
    // A parent of NIL means "in no tree", which deletion and replacement test. Child links need no
    // reset, as a walk sets both for the node it inserts.
    for (int p = 0; p < WINDOW_SIZE; ++p) parent[p] = NIL;
    chains.store.reset();
    std::memset(chains.id, 0, sizeof chains.id);
    std::memset(chains.look, 0, sizeof chains.look);
    chains.looking = 0;
    std::memset(chains.walks, 0, sizeof chains.walks);
    std::memset(chains.passed, 0, sizeof chains.passed);
    std::memset(chains.strikes, 0, sizeof chains.strikes);
}

void LzssCodec::insert_string(int r) {
    sample_at<true>(r, true);
}

void LzssCodec::delete_string(int p) {
    delete_at<true>(p);
}

// A walk through the chains' code, which also looks for chains to keep.
template <bool search>
void LzssCodec::chained_walk(int r) {
    const unsigned b = window[r];
    if (chains.look[b] != 0) {
        // chains.looking counts the marked trees, so mark and count change together.
        chains.look[b] = 0;
        --chains.looking;
    }
    Chained trees = chained(*this);
    const tree::Found found = trees.walk<search>(r, &window[r]);
    report(*this, found.length, found.position);
    chains.passed[b] += found.passed;
    if (++chains.walks[b] < chain_rules.judge_every) return;
    // With ChainRules' defaults, 256 walks must have skipped at least 24 * 256 = 6144 nodes in
    // total.
    if (chains.passed[b] >= chain_rules.pays_from * chain_rules.judge_every) {
        chains.strikes[b] = 0;
    } else if (keeps_chains(b)) {
        trees.let_go_all(b);
        if (chains.strikes[b] < chain_rules.strikes) ++chains.strikes[b];
    }
    chains.walks[b] = chains.passed[b] = 0;
}

// The plain walk doesn't update chain arrays, so `kept` may be false only while the tree keeps no
// chains.
template <bool kept>
void LzssCodec::search_at(int r) {
    if (kept && walks_chained(window[r])) return chained_walk<true>(r);
    report(*this, tree::walk_one<true>(WindowTrees(*this), r, &window[r]));
}

template <bool kept>
void LzssCodec::place_at(int r) {
    if (kept && walks_chained(window[r])) return chained_walk<false>(r);
    report(*this, tree::walk_one<false>(WindowTrees(*this), r, &window[r]));
}

template <bool kept>
void LzssCodec::sample_at(int r, bool search) {
    const unsigned b = window[r];
    if (kept && walks_chained(b)) {
        if (search) return chained_walk<true>(r);
        return chained_walk<false>(r);
    }
    int steps;
    if (search) {
        report(*this, tree::walk_counted<true>(WindowTrees(*this), r, &window[r], steps));
    } else {
        report(*this, tree::walk_counted<false>(WindowTrees(*this), r, &window[r], steps));
    }
    // Only plain walks are counted; a chained walk is judged by the nodes it skipped instead.
    note_steps(b, steps);
}

template <bool kept>
void LzssCodec::delete_at(int p) {
    // window[p] picks the tree, so it must still hold the byte p was inserted under.
    if (kept && keeps_chains(window[p])) {
        chained(*this).remove(p);
        return;
    }
    tree::delete_node(WindowTrees(*this), p);
}

template <bool kept>
bool LzssCodec::replace_at(int r, int p) {
    const bool replaced = kept && keeps_chains(window[r])
                              ? chained(*this).replace_equal(r, p)
                              : tree::replace_equal(WindowTrees(*this), r, p);
    // On failure r is in no tree yet and the match fields are untouched, so the caller still has
    // to insert r.
    if (!replaced) return false;
    match_pos = p;
    match_len = MAX_MATCH;
    return true;
}

// The template bodies are in this source file, so other sources can link only to the forms
// instantiated here.
template void LzssCodec::search_at<false>(int);
template void LzssCodec::search_at<true>(int);
template void LzssCodec::place_at<false>(int);
template void LzssCodec::place_at<true>(int);
template void LzssCodec::delete_at<false>(int);
template void LzssCodec::delete_at<true>(int);
template bool LzssCodec::replace_at<false>(int, int);
template bool LzssCodec::replace_at<true>(int, int);
template void LzssCodec::sample_at<false>(int, bool);
template void LzssCodec::sample_at<true>(int, bool);

void LzssCodec::place_two_strings(int r1, int r2, bool search_second) {
    if (search_second) {
        walk_two<true>(*this, r1, r2);
    } else {
        walk_two<false>(*this, r1, r2);
    }
}

void LzssCodec::note_steps(unsigned b, int steps) {
    // Each strike doubles the length needed: by default 48 steps with none, 192 with two. A tree
    // already marked is not counted again.
    if (chain_rules.looks(steps, chains.strikes[b]) && chains.look[b] == 0) {
        chains.look[b] = 1;
        ++chains.looking;
    }
}

}  // namespace lzss
