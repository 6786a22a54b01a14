#include "best/match_finder.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

#include "core/platform.hpp"

namespace lzss::best {

namespace {

constexpr std::uint32_t SLOT_MASK = WINDOW_SIZE - 1;

// How many of the key's bytes from the first on are that byte, up to
// MAX_MATCH.
inline unsigned run_of(const std::uint8_t* key) {
    const std::uint64_t all = key[0] * 0x0101010101010101u;
    unsigned run = 0;
    for (; run < MAX_MATCH - 8; run += 8) {
        const std::uint64_t w = platform::load_be64(key + run);
        if (w != all) return run + platform::common_prefix_bytes(w, all);
    }
    while (run < MAX_MATCH && key[run] == key[0]) ++run;
    return run;
}

// The tree of a key: its first three bytes, and for a key that starts
// with a run of three or more, the run's length too.
inline std::uint32_t tree_of(const std::uint8_t* key, unsigned run) {
    const std::uint32_t v = key[0] | std::uint32_t{key[1]} << 8 | std::uint32_t{key[2]} << 16 |
                            (run > MATCH_THRESHOLD ? run : 0) << 24;
    return (v * 0x9E3779B1u) >> (32 - MatchFinder::HASH_BITS);
}

}  // namespace

void MatchFinder::reset() {
    std::memset(head, 0, sizeof head);
    std::memset(runs, 0, sizeof runs);
}

void MatchFinder::shift(std::uint32_t by) {
    const auto move = [by](std::uint32_t& p) { p = p > by + MAX_DISTANCE ? p - by : EMPTY; };
    for (auto& p : head) move(p);
    for (auto& row : runs) {
        for (auto& p : row) move(p);
    }
    for (auto& link : links) link = static_cast<std::uint16_t>(link - by);
    // A node's links sit in the slot of its position, which moves too.
    const std::uint32_t slots = by & SLOT_MASK;
    std::rotate(links, links + 2 * slots, links + 2 * WINDOW_SIZE);
}

namespace {

// What a cut link holds: a position this far back reads as too old.
constexpr std::uint32_t CUT_AGE = 0x8000;

// The longest of a walk, and how far back it lies.
struct Longest {
    unsigned len;
    std::uint32_t age;
};

// The walk of one new position p down its tree; see match_finder.hpp.
inline Longest walk_tree(MatchFinder& f, const std::uint8_t* text, std::uint32_t p,
                         std::uint32_t tree) {
    const std::uint8_t* const key = text + p;
    std::uint32_t& root = f.head[tree];
    std::uint32_t age = p - root;
    root = p;
    // Where the next node found smaller (smaller_to) or greater (greater_to)
    // than the key hangs: first p's own subtrees, then a child link of the
    // last node put on that side. Every key below lies between the last
    // smaller and the last greater node, so it shares with the new key at
    // least the fewer bytes of theirs (smaller_shared, greater_shared). The
    // two sides live in registers, picked by conditional moves: a side
    // chosen by index would go through memory, and each step would wait on
    // the last one's store.
    std::uint16_t* smaller_to = &f.links[2 * (p & SLOT_MASK)];
    std::uint16_t* greater_to = &f.links[2 * (p & SLOT_MASK) + 1];
    unsigned smaller_shared = 0;
    unsigned greater_shared = 0;
    unsigned best = MATCH_THRESHOLD;
    std::uint32_t best_age = 0;
    while (age <= MAX_DISTANCE) {
        const std::uint32_t node = p - age;
        const unsigned known = std::min(smaller_shared, greater_shared);
        const std::uint8_t* const a = text + node;
        // Eight key bytes at a time as big-endian words: the first word
        // that differs gives both the shared length and the order.
        std::uint64_t wa = platform::load_be64(a + known);
        std::uint64_t wb = platform::load_be64(key + known);
        unsigned len = known;
        while (wa == wb && len < MAX_MATCH - 8) {
            len += 8;
            wa = platform::load_be64(a + len);
            wb = platform::load_be64(key + len);
        }
        if (wa == wb) {
            len = MAX_MATCH;
        } else {
            len = std::min<unsigned>(len + platform::common_prefix_bytes(wa, wb), MAX_MATCH);
        }
        const bool smaller = wa < wb;
        const bool better = len > best;
        best = platform::choose(better, len, best);
        best_age = platform::choose(better, age, best_age);
        std::uint16_t* const below = &f.links[2 * (node & SLOT_MASK)];
        if (len == MAX_MATCH) {
            // An equal key: p takes the node's place, and its links. A link
            // handed on like this could go on from node to node for ever, so
            // one too old already becomes a fresh cut: a link read is never
            // older than twice the window, and its age never wraps.
            const auto fresh = [p](std::uint16_t link) {
                return static_cast<std::uint16_t>(p - link) > MAX_DISTANCE
                           ? static_cast<std::uint16_t>(p - CUT_AGE)
                           : link;
            };
            *smaller_to = fresh(below[0]);
            *greater_to = fresh(below[1]);
            return {best, best_age};
        }
        // The node and the subtree on its far side go to their side of p;
        // the walk goes on into the subtree on the near side.
        *platform::choose(smaller, smaller_to, greater_to) = static_cast<std::uint16_t>(node);
        smaller_to = platform::choose(smaller, below + 1, smaller_to);
        greater_to = platform::choose(smaller, greater_to, below);
        smaller_shared = platform::choose(smaller, len, smaller_shared);
        greater_shared = platform::choose(smaller, greater_shared, len);
        age = static_cast<std::uint16_t>(p - below[smaller ? 1 : 0]);
    }
    *greater_to = static_cast<std::uint16_t>(p - CUT_AGE);
    *smaller_to = static_cast<std::uint16_t>(p - CUT_AGE);
    return {best, best_age};
}

// Position p's match: from its tree, and for a key that starts with a run,
// from the newest positions with long enough runs of the same byte.
inline Match walk(MatchFinder& f, const std::uint8_t* text, std::uint32_t p) {
    const std::uint8_t* const key = text + p;
    const unsigned run = run_of(key);
    Longest found = walk_tree(f, text, p, tree_of(key, run));
    if (run > MATCH_THRESHOLD) {
        // A key with a run of r shares exactly min(r, r') bytes with one of
        // another run r' of the same byte, which lives in another tree. Its
        // tree's own nodes share at least r, so only a better match there
        // than r needs nothing more.
        std::uint32_t* const newest = f.runs[key[0]];
        if (found.len <= run) {
            for (unsigned r = run; r > MATCH_THRESHOLD; --r) {
                const std::uint32_t age = p - newest[r - (MATCH_THRESHOLD + 1)];
                if (age <= MAX_DISTANCE) {
                    found = {r, age};
                    break;
                }
            }
        }
        for (unsigned r = MATCH_THRESHOLD + 1; r <= run; ++r) {
            newest[r - (MATCH_THRESHOLD + 1)] = p;
        }
    }
    return found.len > MATCH_THRESHOLD ? make_match(found.len, found.age) : Match{0};
}

}  // namespace

void MatchFinder::insert(const std::uint8_t* text, std::uint32_t from, std::uint32_t to,
                         Match* out) {
    if (out == nullptr) {
        for (std::uint32_t p = from; p < to; ++p) walk(*this, text, p);
    } else {
        for (std::uint32_t p = from; p < to; ++p) out[p - from] = walk(*this, text, p);
    }
}

Match search_near_end(const std::uint8_t* text, std::uint32_t p, unsigned room) {
    const std::uint8_t* const key = text + p;
    unsigned best = MATCH_THRESHOLD;
    unsigned best_distance = 0;
    for (unsigned d = 1; d <= MAX_DISTANCE && best < room; ++d) {
        const std::uint8_t* const from = key - d;
        unsigned len = 0;
        while (len < room && from[len] == key[len]) ++len;
        if (len > best) {
            best = len;
            best_distance = d;
        }
    }
    return best > MATCH_THRESHOLD ? make_match(best, best_distance) : Match{0};
}

}  // namespace lzss::best
