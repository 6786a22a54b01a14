#include <cassert>
#include <cstddef>
#include <cstring>

#include "core/codec.hpp"
#include "core/output_groups.hpp"

namespace lzss {

namespace {

// The encoder puts the first input byte here; the stream counts from 0.
constexpr int START = WINDOW_SIZE - MAX_MATCH;

// Input through the block reader, a buffer at a time. A short block means
// the input has ended, so the reader is not asked again.
class BlockInput {
  public:
    explicit BlockInput(BlockSource source) : source_(source) {}

    int operator()() {
        if (pos_ == end_ && !refill()) return -1;
        return buffer_[pos_++];
    }

  private:
    static constexpr std::size_t SIZE = 16 * 1024;

    bool refill() {
        if (ended_) return false;
        end_ = source_(buffer_, SIZE);
        ended_ = end_ < SIZE;
        pos_ = 0;
        return end_ != 0;
    }

    BlockSource source_;
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
    bool ended_ = false;
    std::uint8_t buffer_[SIZE];
};

}  // namespace

std::int64_t LzssCodec::encode(BlockSource source, BlockSink sink) {
    BlockInput in(source);
    BlockOutput out(sink);
    encode_with<false>(in, out, nullptr, 0);
    return out.total();
}

void LzssCodec::encode_on(int r, Group& group, BlockOutput& out, BlockSource source) {
    BlockInput in(source);
    encode_with<true>(in, out, &group, r);
}

template <bool resumed, typename Read, typename Write>
void LzssCodec::encode_with(Read& read, Write& write, const Group* resume, int resume_r) {
    // The units under way are this loop's own, even when it resumes: a group
    // it held by reference could be any of the record's bytes to the
    // compiler, which would then keep none of them in registers.
    Group group;
    int s = 0;
    int r = START;
    int len = 0;
    if constexpr (resumed) {
        group = *resume;
        r = resume_r;
        len = MAX_MATCH;
        // The position that leaves next is the one just past the lookahead.
        s = (r + MAX_MATCH) & WINDOW_MASK;
    } else {
        (void)resume;
        (void)resume_r;
        init_trees();
        // The whole window reads as zero before data arrive: the tree walks
        // compare positions that short inputs never write.
        std::memset(window, 0, sizeof window);
        for (; len < MAX_MATCH; ++len) {
            const int c = read();
            if (c < 0) break;
            window[r + len] = static_cast<std::uint8_t>(c);
        }
        if (len == 0) return;
        for (int i = 1; i <= MAX_MATCH; ++i) insert_string(r - i);
        insert_string(r);
    }

    // Inside a repeat, each new key tends to equal the key one past the node
    // the previous insertion replaced: checking that node first spares the
    // walk, which would end there. NIL when there is no such node to try.
    int twin = NIL;
    const auto next_twin = [&] {
        twin = match_len == MAX_MATCH ? (match_pos + 1) & WINDOW_MASK : NIL;
    };
    next_twin();

    // One unit: sent, then the window slid over the bytes it covers. With
    // `kept` false no tree keeps chains or is to look for some, and the tree
    // operations are the plain ones: only a walk through the chains' code
    // starts keeping a chain, and a plain walk that runs long just marks its
    // tree to look, from the next unit on.
    const auto units = [&]<bool kept>() {
        do {
            // The position that leaves next is the one just past the lookahead.
            assert(s == ((r + MAX_MATCH) & WINDOW_MASK));
            assert(match_len >= 0 && match_len <= MAX_MATCH);
            // A match may run past the end of the data into stale window bytes.
            if (match_len > len) match_len = len;
            if (match_len <= MATCH_THRESHOLD) {
                match_len = 1;
                group.add_literal(window[r]);
            } else {
                group.add_pair((match_pos - START) & WINDOW_MASK, match_len);
            }
            // A failed write ends packing: nothing after it could reach the sink.
            if (group.complete() && !group.flush(write)) return false;

            // Evicts the oldest position and puts a new byte in its place.
            const auto slide_in = [&](int c) {
                delete_at<kept>(s);
                window[s] = static_cast<std::uint8_t>(c);
                if (s < MAX_MATCH - 1) window[s + WINDOW_SIZE] = static_cast<std::uint8_t>(c);
                s = (s + 1) & WINDOW_MASK;
            };
            // Only the last position a unit slides over needs its match: it
            // decides the next unit. The others are only placed in their trees.
            const auto insert = [&](int at, bool decides) {
                if (twin == NIL || !replace_at<kept>(at, twin)) {
                    if (decides) {
                        insert_at<kept, true>(at);
                    } else {
                        insert_at<kept, false>(at);
                    }
                }
                next_twin();
            };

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
                    (parent[s] == NIL || window[s] != window[r]) &&
                    (!kept || (!walks_chained(window[r]) && !walks_chained(window[next])))) {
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
                delete_at<kept>(s);
                s = (s + 1) & WINDOW_MASK;
                r = (r + 1) & WINDOW_MASK;
                if (--len != 0) insert(r, i + 1 == last);
            }
        } while (len > 0 && any_chained<kept>() == kept);
        return true;
    };
    while (len > 0) {
        const bool written =
            any_chained() ? units.template operator()<true>() : units.template operator()<false>();
        if (!written) return;
    }
    if (group.ptr > 1 && !group.flush(write)) return;
    write.finish();
}

}  // namespace lzss
