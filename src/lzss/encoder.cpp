#include <cstring>

#include "lzss/codec.hpp"
#include "lzss/file_callbacks.hpp"
#include "lzss/memory_callbacks.hpp"
#include "lzss/pair_unit.hpp"

namespace lzss {

namespace {

// The encoder puts the first input byte here; the stream counts from 0.
constexpr int START = WINDOW_SIZE - MAX_MATCH;

// One flag byte and up to eight units of at most two bytes.
struct Group {
    std::uint8_t bytes[1 + 2 * 8];
    unsigned mask = 1;
    int ptr = 1;

    Group() { bytes[0] = 0; }

    template <typename Write>
    void flush(LzssCodec& codec, Write write) {
        for (int i = 0; i < ptr; ++i) write(bytes[i]);
        codec.packed_size += ptr;
        bytes[0] = 0;
        mask = 1;
        ptr = 1;
    }
};

}  // namespace

template <ByteReader read, ByteWriter write>
bool LzssCodec::encode_direct() {
    if (read_byte != read || write_byte != write) return false;
    void* const in = source;
    void* const out = sink;
    encode_with([in] { return read(in); }, [out](int c) { return write(out, c); });
    return true;
}

void LzssCodec::encode() {
    if (encode_direct<counted_file_read_byte, file_write_byte>() ||
        encode_direct<memory_read_byte, memory_write_byte>()) {
        return;
    }
    // Any other callbacks go through the function pointers.
    encode_with([this] { return read_byte(source); },
                [this](int c) { return write_byte(sink, c); });
}

template <typename Read, typename Write>
void LzssCodec::encode_with(Read read, Write write) {
    init_trees();
    Group group;
    int s = 0;
    int r = START;
    // The whole window reads as zero before data arrive: the tree walks
    // compare positions that short inputs never write.
    std::memset(window, 0, sizeof window);

    int len = 0;
    for (; len < MAX_MATCH; ++len) {
        const int c = read();
        if (c < 0) break;
        window[r + len] = static_cast<std::uint8_t>(c);
    }
    if (len == 0) return;
    // Evicts the oldest position and puts a new byte in its place.
    const auto slide_in = [&](int c) {
        delete_string(s);
        window[s] = static_cast<std::uint8_t>(c);
        if (s < MAX_MATCH - 1) window[s + WINDOW_SIZE] = static_cast<std::uint8_t>(c);
        s = (s + 1) & WINDOW_MASK;
    };
    for (int i = 1; i <= MAX_MATCH; ++i) insert_string(r - i);
    insert_string(r);

    // Inside a repeat, each new key tends to equal the key one past the node
    // the previous insertion replaced: checking that node first spares the
    // walk, which would end there. NIL when there is no such node to try.
    int twin = NIL;
    const auto next_twin = [&] {
        twin = match_len == MAX_MATCH ? (match_pos + 1) & WINDOW_MASK : NIL;
    };
    // Only the last position a unit slides over needs its match: it decides
    // the next unit. The others are only placed in their trees.
    const auto insert = [&](int at, bool decides) {
        if (twin == NIL || !replace_equal(at, twin)) {
            if (decides) {
                insert_string(at);
            } else {
                place_string(at);
            }
        }
        next_twin();
    };
    next_twin();

    while (len > 0) {
        // A match may run past the end of the data into stale window bytes.
        if (match_len > len) match_len = len;
        if (match_len <= MATCH_THRESHOLD) {
            match_len = 1;
            group.bytes[0] |= group.mask;
            group.bytes[group.ptr++] = window[r];
        } else {
            const unsigned pos = (match_pos - START) & WINDOW_MASK;
            group.bytes[group.ptr++] = pair_byte0(pos);
            group.bytes[group.ptr++] = pair_byte1(pos, match_len);
        }
        group.mask = (group.mask << 1) & 0xFF;
        if (group.mask == 0) group.flush(*this, write);

        // Slide the window over the bytes this unit covered.
        const int last = match_len;
        int i = 0;
        while (i < last) {
            const int c = read();
            if (c < 0) break;
            slide_in(c);
            r = (r + 1) & WINDOW_MASK;
            ++i;
            // The next insertion may run beside this one when neither its
            // tree nor the tree of the position it evicts is this one's: the
            // eviction and both walks then touch disjoint trees.
            const int next = (r + 1) & WINDOW_MASK;
            if (twin == NIL && i < last && window[next] != window[r] &&
                (parent[s] == NIL || window[s] != window[r])) {
                const int c2 = read();
                if (c2 >= 0) {
                    slide_in(c2);
                    place_two_strings(r, next, i + 1 == last);
                    next_twin();
                    r = next;
                    ++i;
                    continue;
                }
            }
            insert(r, i == last);
        }
        // The input has ended: shrink the lookahead instead of reading.
        for (; i < last; ++i) {
            delete_string(s);
            s = (s + 1) & WINDOW_MASK;
            r = (r + 1) & WINDOW_MASK;
            if (--len != 0) insert(r, i + 1 == last);
        }
    }
    if (group.ptr > 1) group.flush(*this, write);
}

}  // namespace lzss
