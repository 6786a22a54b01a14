#include "best/parse.hpp"

#include <algorithm>
#include <bit>

namespace lzss::best {

namespace {

constexpr std::uint32_t LITERAL_BITS = 9;
constexpr std::uint32_t PAIR_BITS = 17;

}  // namespace

bool parse_segment(Match* m, const std::uint8_t* text, std::int64_t start, std::int64_t length,
                   Group& group, BlockOutput& out, Summary& result) {
    // Backwards. For each position x of the segment (from the end, where
    // nothing is left to code) the fewest bits from x on, as a key that
    // also orders positions with as few bits, the later first:
    // bits << 32 | ~x. A pair from j of length l lands at j + l, so the best
    // pair from j is the least key over j + 3 .. j + longest: a range of 1
    // to 16 keys, whose least is the lesser of two spans of a power of two
    // that cover it. span[k][x % 32] is the least key of x .. x + 2^k - 1,
    // for k up to 3 (spans of 8 cover every range), kept for the positions
    // a unit can reach.
    constexpr std::uint64_t NONE = UINT64_MAX;
    std::uint64_t span[4][32];
    for (auto& row : span) {
        for (auto& key : row) key = NONE;
    }
    const auto n = static_cast<std::size_t>(length);
    const auto key_of = [](std::uint64_t bits, std::size_t x) {
        return bits << 32 | (~static_cast<std::uint32_t>(x));
    };
    const auto place = [&](std::size_t x, std::uint64_t key) {
        span[0][x & 31] = key;
        span[1][x & 31] = std::min(key, span[0][(x + 1) & 31]);
        span[2][x & 31] = std::min(span[1][x & 31], span[1][(x + 2) & 31]);
        span[3][x & 31] = std::min(span[2][x & 31], span[2][(x + 4) & 31]);
    };
    place(n, key_of(0, n));
    // The fewest bits from j + 1 on, at hand for the literal.
    std::uint64_t next = 0;
    for (std::size_t j = n; j-- > 0;) {
        const Match found = m[j];
        const std::uint64_t literal = next + LITERAL_BITS;
        std::uint64_t best = literal;
        Match choice = 0;
        const unsigned longest = std::min<std::size_t>(match_length(found), n - j);
        if (longest > MATCH_THRESHOLD) {
            // The least key over j + 3 .. j + longest: the fewest bits after
            // a pair, and of those the longest pair. A literal only when it
            // does better than every pair.
            const unsigned count = longest - MATCH_THRESHOLD;  // 1..16
            const int k = std::min(static_cast<int>(std::bit_width(count)) - 1, 3);
            const std::size_t first = j + MATCH_THRESHOLD + 1;
            const std::size_t last = j + longest + 1 - (std::size_t{1} << k);
            const std::uint64_t after = std::min(span[k][first & 31], span[k][last & 31]);
            const std::uint64_t pair = (after >> 32) + PAIR_BITS;
            if (pair <= literal) {
                best = pair;
                const std::uint32_t lands = ~static_cast<std::uint32_t>(after);
                choice = make_match(lands - static_cast<std::uint32_t>(j), match_distance(found));
            }
        }
        place(j, key_of(best, j));
        next = best;
        m[j] = choice;
    }

    // Forwards, unit by unit. Stream positions count from the first byte,
    // the window's zeros lying just before it.
    std::uint64_t literals = 0;
    std::uint64_t pairs = 0;
    bool written = true;
    for (std::size_t j = 0; j < n;) {
        const Match unit = m[j];
        if (unit == 0) {
            group.add_literal(text[j]);
            ++literals;
            ++j;
        } else {
            const auto at = static_cast<std::uint64_t>(start) + j;
            group.add_pair(static_cast<unsigned>((at - match_distance(unit)) & WINDOW_MASK),
                           match_length(unit));
            ++pairs;
            j += match_length(unit);
        }
        if (group.complete() && !group.flush(out)) {
            written = false;
            break;
        }
    }
    result.literals += literals;
    result.pairs += pairs;
    return written;
}

}  // namespace lzss::best
