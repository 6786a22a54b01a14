/*
 * Packs bytes as LZSS, keeping the strings of a 4096-byte ring in binary search trees, one tree
 * per first byte. Each turn writes a literal or a pair for the string at r, then moves s and r on
 * together, removing the position about to be reused and inserting the new one. Insertion is also
 * the search: it leaves its best match in match_position and match_length for the next turn.
 */
#include "reference_packer.hpp"

#include <vector>

namespace test {

namespace {

constexpr int N = 4096;  // window
constexpr int F = 18;    // longest match
constexpr int THRESHOLD = 2;
constexpr int NONE = N;

struct Packer {
    // The first F - 1 bytes are repeated past the end, so comparing strings near position 4095
    // needs no wrapping.
    std::vector<int> text = std::vector<int>(N + F - 1, 0);
    std::vector<int> lson = std::vector<int>(N + 1, 0);
    std::vector<int> rson = std::vector<int>(N + 257, 0);
    std::vector<int> dad = std::vector<int>(N + 1, 0);
    int match_position = 0;
    int match_length = 0;

    void init() {
        for (int i = N + 1; i <= N + 256; ++i) rson[i] = NONE;
        for (int i = 0; i < N; ++i) dad[i] = NONE;
    }

    void insert(int r) {
        // A root has only a right child, so the walk must start by going right.
        int cmp = 1;
        int p = N + 1 + text[r];
        rson[r] = lson[r] = NONE;
        match_length = 0;
        int i = 0;
        for (;;) {
            if (cmp >= 0) {
                if (rson[p] != NONE) {
                    p = rson[p];
                } else {
                    rson[p] = r;
                    dad[r] = p;
                    return;
                }
            } else {
                if (lson[p] != NONE) {
                    p = lson[p];
                } else {
                    lson[p] = r;
                    dad[r] = p;
                    return;
                }
            }
            for (i = 1; i < F; ++i) {
                cmp = text[r + i] - text[p + i];
                if (cmp != 0) break;
            }
            // Only a longer match replaces the earlier one, so the first position met on the walk
            // wins a tie.
            if (i > match_length) {
                match_position = p;
                match_length = i;
                if (i >= F) break;
            }
        }
        // All F bytes are equal: r takes over p's place in the tree and p drops out. Writes to
        // dad[NONE] land in a spare slot.
        dad[r] = dad[p];
        lson[r] = lson[p];
        rson[r] = rson[p];
        dad[lson[p]] = r;
        dad[rson[p]] = r;
        if (rson[dad[p]] == p) {
            rson[dad[p]] = r;
        } else {
            lson[dad[p]] = r;
        }
        dad[p] = NONE;
    }

    void remove(int p) {
        if (dad[p] == NONE) return;
        int q;
        if (rson[p] == NONE) {
            q = lson[p];
        } else if (lson[p] == NONE) {
            q = rson[p];
        } else {
            // With two children, the largest string of the left subtree takes p's place, which
            // keeps the order.
            q = lson[p];
            if (rson[q] != NONE) {
                do q = rson[q];
                while (rson[q] != NONE);
                rson[dad[q]] = lson[q];
                dad[lson[q]] = dad[q];
                lson[q] = lson[p];
                dad[lson[p]] = q;
            }
            rson[q] = rson[p];
            dad[rson[p]] = q;
        }
        dad[q] = dad[p];
        if (rson[dad[p]] == p) {
            rson[dad[p]] = q;
        } else {
            lson[dad[p]] = q;
        }
        dad[p] = NONE;
    }
};

}  // namespace

Bytes reference_pack(const Bytes& input) {
    Packer k;
    Bytes out;
    std::size_t next = 0;
    const auto get = [&]() { return next < input.size() ? int{input[next++]} : -1; };

    k.init();
    int code[17] = {0};
    int mask = 1;
    int ptr = 1;
    int s = 0;
    int r = N - F;
    int len = 0;
    for (; len < F; ++len) {
        const int c = get();
        if (c < 0) break;
        k.text[r + len] = c;
    }
    if (len == 0) return out;
    for (int i = 1; i <= F; ++i) k.insert(r - i);
    k.insert(r);
    do {
        // Near the end of the input a match may run on into stale window bytes.
        if (k.match_length > len) k.match_length = len;
        if (k.match_length <= THRESHOLD) {
            k.match_length = 1;
            code[0] |= mask;
            code[ptr++] = k.text[r];
        } else {
            // Positions count from the first input byte's slot, 4078: a match at 4077 gives 4095,
            // stored as 0xFF and a low nibble of 0xF.
            const int pos = (k.match_position - (N - F)) & (N - 1);
            code[ptr++] = pos & 0xFF;
            code[ptr++] = ((pos >> 8) & 0x0F) | ((k.match_length - (THRESHOLD + 1)) << 4);
        }
        mask = (mask << 1) & 0xFF;
        if (mask == 0) {
            for (int i = 0; i < ptr; ++i) out.push_back(static_cast<std::uint8_t>(code[i]));
            code[0] = 0;
            mask = 1;
            ptr = 1;
        }
        // Saved because the insertions below overwrite match_length.
        const int last = k.match_length;
        int i = 0;
        for (; i < last; ++i) {
            const int c = get();
            if (c < 0) break;
            // Must come before the byte changes, while the tree still agrees with the text.
            k.remove(s);
            k.text[s] = c;
            if (s < F - 1) k.text[s + N] = c;
            s = (s + 1) & (N - 1);
            r = (r + 1) & (N - 1);
            k.insert(r);
        }
        // The input has run out, so the lookahead shrinks instead of refilling.
        for (; i < last; ++i) {
            k.remove(s);
            s = (s + 1) & (N - 1);
            r = (r + 1) & (N - 1);
            if (--len != 0) k.insert(r);
        }
    } while (len > 0);
    if (ptr > 1) {
        for (int i = 0; i < ptr; ++i) out.push_back(static_cast<std::uint8_t>(code[i]));
    }
    return out;
}

}  // namespace test
