#pragma once

// Which chains a match tree keeps (what a chain is, and why a tree keeps
// them, is told in tree_walk.hpp), and what each tree carries from walk to
// walk to decide it. None of this changes a result: the chained operations'
// results and trees are the plain ones', so these rules are a matter of
// speed alone. They are applied in one place, tree_driver.hpp, for both the
// one-thread packer and the threaded one's per-tree replay.
//
// Keeping. A walk through the chains' code that meets `track_at` nodes of
// one chain in a row (its head included) starts keeping that chain; a kept
// chain that shrinks below `keep_from` nodes, or cannot grow in its store,
// is let go.
//
// Sampling. A tree that keeps no chains walks plainly. Each tree counts its
// own plain walks, as a count over all trees could not be kept by a replay
// that walks each tree on its own: one in `sample_every` of a tree's single
// walks, its first one included, counts the nodes it compares. Walks run
// side by side (two at once, for speed) are neither counted nor count, and
// a replacement of a node known to hold the key is no walk. Which walks run
// side by side differs between the packers, and so do the walks sampled;
// no byte depends on it.
//
// Looking. A counted walk of `look_at` << strikes nodes or more marks its
// tree to look: its walks then go through the chains' code until one has (a
// one-thread packer in which no tree keeps chains notices at the end of the
// unit).
//
// Judging. Every `judge_every` walks through the chains' code, a tree lets
// go of all its chains unless they spared its walks `pays_from` nodes each
// on average; each time it lets go it takes a strike (at most `strikes`),
// which doubles the length a counted walk needs to look again, and a
// judgement that finds the chains paying clears its strikes.

#include <cstdint>

namespace lzss::tree {

// The rules' figures; the defaults keep the chains that walks run along for
// long and let go of those that have shrunk to a few nodes. sample_every
// and judge_every are at most 32767: a Schedule counts up to them in 16
// bits, which keeps the codec record small.
struct ChainRules {
    int track_at = 32;
    int keep_from = 8;
    int sample_every = 31;
    int look_at = 48;
    int judge_every = 256;
    int pays_from = 24;
    int strikes = 5;

    // Whether a counted walk of `steps` nodes, in a tree with `struck`
    // strikes, is long enough to look for chains.
    bool looks(int steps, int struck) const { return steps >= look_at << struck; }
};

// What one tree carries between walks for the rules above.
struct Schedule {
    // The nodes the walks through the chains' code passed along kept chains
    // without comparing each, since the tree was last judged, and how many
    // walks those were.
    std::int32_t passed = 0;
    std::int16_t walks = 0;
    std::int16_t sample = 1;  // plain walks until one counts its nodes
    std::uint8_t strikes = 0;
    bool look = false;  // the tree's next walk goes through the chains' code
};

}  // namespace lzss::tree
