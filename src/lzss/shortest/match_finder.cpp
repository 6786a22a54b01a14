#include "shortest/match_finder.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

#include "core/platform.hpp"

namespace lzss::shortest {

namespace {

constexpr std::uint32_t SLOT_MASK = WINDOW_SIZE - 1;

inline std::uint32_t hash3(const std::uint8_t* key) {
    const std::uint32_t v = key[0] | std::uint32_t{key[1]} << 8 | std::uint32_t{key[2]} << 16;
    return (v * 0x9E3779B1u) >> (32 - MatchFinder::HASH_BITS);
}

}  // namespace

void MatchFinder::reset() {
    std::memset(head, 0, sizeof head);
}

void MatchFinder::shift(std::uint32_t by) {
    const auto move = [by](std::uint32_t& p) { p = p > by + MAX_DISTANCE ? p - by : EMPTY; };
    for (auto& p : head) move(p);
    for (auto& p : links) move(p);
    // A node's links sit in the slot of its position, which moves too.
    const std::uint32_t slots = by & SLOT_MASK;
    std::rotate(links, links + 2 * slots, links + 2 * WINDOW_SIZE);
}

Match MatchFinder::insert(const std::uint8_t* text, std::uint32_t p) {
    const std::uint8_t* const key = text + p;
    std::uint32_t& root = head[hash3(key)];
    std::uint32_t node = root;
    root = p;
    // Where the next node found smaller (greater) than the key hangs: first
    // p's own subtrees, then a child link of the last node put on that side.
    std::uint32_t* to_smaller = &links[2 * (p & SLOT_MASK)];
    std::uint32_t* to_greater = to_smaller + 1;
    // Every key below lies between the last smaller and the last greater
    // node, so it shares with the new key at least the fewer bytes of theirs.
    unsigned len_smaller = 0;
    unsigned len_greater = 0;
    unsigned best = MATCH_THRESHOLD;
    std::uint32_t best_node = 0;
    while (p - node <= MAX_DISTANCE) {
        const unsigned known = std::min(len_smaller, len_greater);
        const std::uint8_t* const a = text + node + known;
        const std::uint8_t* const b = key + known;
        // Sixteen bytes in two big-endian words: the first word that
        // differs gives both the shared length and the order.
        const std::uint64_t a1 = platform::load_be64(a);
        const std::uint64_t b1 = platform::load_be64(b);
        const std::uint64_t a2 = platform::load_be64(a + 8);
        const std::uint64_t b2 = platform::load_be64(b + 8);
        const unsigned same1 = static_cast<unsigned>(std::countl_zero(a1 ^ b1)) / 8;
        const unsigned same2 = static_cast<unsigned>(std::countl_zero(a2 ^ b2)) / 8;
        unsigned len = known + same1 + (same1 == 8 ? same2 : 0);
        bool node_smaller = same1 < 8 ? a1 < b1 : a2 < b2;
        if (len == known + 16 && len < MAX_MATCH) {
            // Sixteen equal bytes from a start below 2: the last ones by hand.
            while (len < MAX_MATCH && text[node + len] == key[len]) ++len;
            if (len < MAX_MATCH) node_smaller = text[node + len] < key[len];
        }
        len = std::min<unsigned>(len, MAX_MATCH);
        const bool better = len > best;
        best = platform::choose(better, len, best);
        best_node = platform::choose(better, node, best_node);
        std::uint32_t* const below = &links[2 * (node & SLOT_MASK)];
        if (len == MAX_MATCH) {
            // An equal key: p takes the node's place.
            *to_smaller = below[0];
            *to_greater = below[1];
            return make_match(best, p - best_node);
        }
        // The node and the subtree on its far side go to their side of p;
        // the walk goes on into the subtree on the near side.
        *platform::choose(node_smaller, to_smaller, to_greater) = node;
        std::uint32_t* const next = below + (node_smaller ? 1 : 0);
        to_smaller = platform::choose(node_smaller, next, to_smaller);
        to_greater = platform::choose(node_smaller, to_greater, next);
        len_smaller = platform::choose(node_smaller, len, len_smaller);
        len_greater = platform::choose(node_smaller, len_greater, len);
        node = *next;
    }
    *to_smaller = EMPTY;
    *to_greater = EMPTY;
    return best > MATCH_THRESHOLD ? make_match(best, p - best_node) : Match{0};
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

}  // namespace lzss::shortest
