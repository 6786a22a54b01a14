#pragma once

// The longest match at every position, and among equally long ones the
// nearest, as the shortest-stream packer needs them.
//
// The finder keeps one binary search tree per hash of a key's first three
// bytes (every match worth a pair shares them) and, for a key that starts
// with a run of one byte three or more long, of the run's length, over the
// keys of the last MAX_DISTANCE positions: a key is the MAX_MATCH bytes from its position on,
// ordered as unsigned bytes. Each new position becomes its tree's root, and
// the walk down splits the old tree around it (the walk compares the new key
// with every node on its way, and each node goes to the side its key lies
// on). So every node is newer than the nodes below it:
// - a node too old for the window ends the walk, with everything below it;
// - the walk meets nodes from the newest on, and keeps the first node that
//   reaches a new best length: the nearest of the longest. The nearest node
//   sharing at least L bytes with the new key is always met, since every key
//   that lies between the two in order shares those L bytes too, and is
//   older, so none can hide it;
// - a node with an equal key (all MAX_MATCH bytes) is the newest such, and
//   the new position takes its place, children and all: an older copy of a
//   key could only be a farther match of the same length.
// A key with a run of r bytes c shares exactly min(r, r') bytes with a key
// whose run of c is r' != r: those matches come from a table of the newest
// position with a run of at least r', for each c and r'. Keeping runs of
// different lengths apart keeps interleaved sorted sequences (counters,
// whose keys start with runs of zeros of as many lengths as the counter
// has leading zero bytes) in trees of their own, where each new key is the
// greatest and its walk ends at once.
// The results are therefore a function of the data alone, whatever the
// trees' shapes: a finder started afresh in the middle of the data, once it
// has taken the MAX_DISTANCE positions before its first, finds what one
// that ran from the start finds.
//
// Positions are indices into a text buffer that the caller owns; the keys
// of the positions given must lie in it, with 24 readable bytes past each
// key's end.

#include <cstdint>

#include "core/constants.hpp"

namespace lzss::best {

// Pairs reach back at most this far: the window less the longest match,
// the most the standard packer's streams use.
inline constexpr unsigned MAX_DISTANCE = WINDOW_SIZE - MAX_MATCH;

// A match in 16 bits: the distance (1..MAX_DISTANCE) in the low 12, the
// length less 3 in the high 4; 0 for no match of 3 bytes or more.
using Match = std::uint16_t;

inline constexpr Match make_match(unsigned length, unsigned distance) {
    return static_cast<Match>((length - (MATCH_THRESHOLD + 1)) << 12 | distance);
}
inline constexpr unsigned match_length(Match m) {
    return m == 0 ? 0 : (m >> 12) + MATCH_THRESHOLD + 1;
}
inline constexpr unsigned match_distance(Match m) {
    return m & 0xFFF;
}

struct MatchFinder {
    static constexpr int HASH_BITS = 13;
    // The root of a tree that has none. Every position the finder takes lies
    // more than MAX_DISTANCE past it, so it reads as a node too old.
    static constexpr std::uint32_t EMPTY = 0;

    // The newest position of each hash, the root of its tree.
    std::uint32_t head[1u << HASH_BITS];
    // For each byte c and each run length r from 3 to MAX_MATCH, the newest
    // position whose key starts with at least r bytes c.
    std::uint32_t runs[256][MAX_MATCH - MATCH_THRESHOLD];
    // The subtrees below each node, indexed by its position modulo the
    // window (no two live nodes share one): links[2 * slot] holds the
    // smaller keys, links[2 * slot + 1] the greater ones. A link holds the
    // low 16 bits of a position, which its age (the new position less it)
    // makes whole: a link still read was set, or handed on to a node that
    // takes an equal key's place, while its node was in the window, and
    // then pointed at a node in the window or held a mark 32768 old (one
    // that was too old is handed on as a fresh mark), so no age that is
    // read reaches 65536.
    std::uint16_t links[2 * WINDOW_SIZE];

    // Forgets every position.
    void reset();
    // Moves every position `by` down, as when the text buffer's bytes move
    // that far towards its start; positions that would fall below
    // MAX_DISTANCE + 1 are forgotten (they are out of every later window).
    void shift(std::uint32_t by);

    // Adds positions from .. to - 1 in turn (each key is text[p .. p +
    // MAX_MATCH)) and stores in out[p - from], when `out` is given, the
    // nearest of the longest matches among the MAX_DISTANCE positions
    // before p. Positions must come in increasing order, each past
    // MAX_DISTANCE.
    void insert(const std::uint8_t* text, std::uint32_t from, std::uint32_t to, Match* out);
};

// The same result, found by trying every distance in turn, for the last
// positions of the data, whose keys are cut short by its end: `room` bytes
// (fewer than MAX_MATCH) are left from p on, and the MAX_DISTANCE bytes
// before p must be readable.
Match search_near_end(const std::uint8_t* text, std::uint32_t p, unsigned room);

}  // namespace lzss::best
