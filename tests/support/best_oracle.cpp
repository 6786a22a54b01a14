/*
 * Two measures of the same stream format: shortest_bits computes the least cost of an input,
 * working from its end to its start, and stream_units walks a finished stream and tallies its
 * units. Both place bytes in a 4096-byte ring, so a pair's distance is taken modulo that size.
 */
#include "best_oracle.hpp"

#include <algorithm>
#include <vector>

namespace test {

std::uint64_t shortest_bits(const Bytes& input) {
    constexpr unsigned N = 4096;
    constexpr unsigned FARTHEST = 4078;
    const std::size_t n = input.size();
    // best[i] is the least cost of the input from i on; best[n] is 0, and later entries are final
    // before i needs them.
    std::vector<std::uint64_t> best(n + 1, 0);
    std::vector<std::uint8_t> window(N);
    for (std::size_t i = n; i-- > 0;) {
        // The decoder's window once the first i bytes are out.
        std::fill(window.begin(), window.end(), 0);
        for (std::size_t j = 0; j < i; ++j) window[j % N] = input[j];
        best[i] = 9 + best[i + 1];
        for (unsigned p = 0; p < N; ++p) {
            // At i = 10, p = 9 gives distance 1 and p = 10 gives 4096, which is skipped.
            const unsigned distance = static_cast<unsigned>((i + N - p - 1) % N) + 1;
            if (distance > FARTHEST) continue;
            // Play the pair (p, L) for the longest L that gives the input's
            // bytes, each byte stored before the next is read; then put the
            // window back.
            std::uint8_t saved[18];
            std::size_t len = 0;
            while (len < 18 && i + len < n) {
                const std::uint8_t c = window[(p + len) % N];
                if (c != input[i + len]) break;
                saved[len] = window[(i + len) % N];
                window[(i + len) % N] = c;
                ++len;
            }
            for (std::size_t k = len; k-- > 0;) window[(i + k) % N] = saved[k];
            // Shorter lengths match too, and may leave a cheaper remainder.
            for (std::size_t l = 3; l <= len; ++l) best[i] = std::min(best[i], 17 + best[i + l]);
        }
    }
    return best[0];
}

StreamUnits stream_units(const Bytes& stream) {
    StreamUnits units;
    std::size_t at = 0;
    std::uint64_t made = 0;
    while (at < stream.size()) {
        const unsigned flags = stream[at++];
        for (int k = 0; k < 8 && at < stream.size(); ++k) {
            if (flags >> k & 1) {
                ++units.literals;
                ++at;
                ++made;
                continue;
            }
            // A pair cut off after its first byte is not counted.
            if (at + 1 >= stream.size()) return units;
            // Bytes 0x34 0x52 give p = 0x234 and length 5 + 3 = 8.
            const unsigned p = stream[at] | (stream[at + 1] & 0x0F) << 8;
            const unsigned len = (stream[at + 1] >> 4) + 3;
            at += 2;
            const unsigned distance = static_cast<unsigned>((made + 4096 - p - 1) % 4096) + 1;
            units.farthest = std::max(units.farthest, distance);
            ++units.pairs;
            made += len;
        }
    }
    return units;
}

}  // namespace test
