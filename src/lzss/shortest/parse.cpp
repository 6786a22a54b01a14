#include "shortest/parse.hpp"

#include <algorithm>

#include "core/pair_unit.hpp"

namespace lzss::shortest {

namespace {

constexpr std::uint32_t LITERAL_BITS = 9;
constexpr std::uint32_t PAIR_BITS = 17;

}  // namespace

void StreamOut::pair(unsigned position, unsigned length) {
    start_unit();
    buffer_[size_++] = pair_byte0(position);
    buffer_[size_++] = pair_byte1(position, length);
    mask_ <<= 1;
}

void StreamOut::flush() {
    if (ok_ && size_ != 0) {
        ok_ = write_(sink_, buffer_, size_) == size_;
        total_ += static_cast<std::int64_t>(size_);
    }
    size_ = 0;
}

bool StreamOut::finish() {
    flush();
    return ok_;
}

bool parse_segment(Match* m, const std::uint8_t* text, std::int64_t start, std::int64_t length,
                   StreamOut& out, Result& result) {
    // Backwards: bits[j % 32] is the fewest bits for positions j.. of the
    // segment; a unit reaches at most MAX_MATCH ahead.
    std::uint32_t bits[32];
    const auto n = static_cast<std::size_t>(length);
    bits[n & 31] = 0;
    for (std::size_t j = n; j-- > 0;) {
        const Match found = m[j];
        const std::uint32_t literal = bits[(j + 1) & 31] + LITERAL_BITS;
        std::uint32_t best = literal;
        Match choice = 0;
        const unsigned longest = std::min<std::size_t>(match_length(found), n - j);
        if (longest > MATCH_THRESHOLD) {
            // The longest pair that leads to the fewest bits; a literal only
            // when it does better than every pair.
            std::uint32_t after = UINT32_MAX;
            unsigned len = 0;
            for (unsigned l = longest; l > MATCH_THRESHOLD; --l) {
                const std::uint32_t b = bits[(j + l) & 31];
                if (b < after) {
                    after = b;
                    len = l;
                }
            }
            if (after + PAIR_BITS <= literal) {
                best = after + PAIR_BITS;
                choice = make_match(len, match_distance(found));
            }
        }
        bits[j & 31] = best;
        m[j] = choice;
    }

    // Forwards, unit by unit. Stream positions count from the first byte,
    // the window's zeros lying just before it.
    std::uint64_t literals = 0;
    std::uint64_t pairs = 0;
    for (std::size_t j = 0; j < n;) {
        const Match unit = m[j];
        if (unit == 0) {
            out.literal(text[j]);
            ++literals;
            ++j;
        } else {
            const auto at = static_cast<std::uint64_t>(start) + j;
            out.pair(static_cast<unsigned>((at - match_distance(unit)) & WINDOW_MASK),
                     match_length(unit));
            ++pairs;
            j += match_length(unit);
        }
    }
    result.literals += literals;
    result.pairs += pairs;
    return out.ok();
}

}  // namespace lzss::shortest
