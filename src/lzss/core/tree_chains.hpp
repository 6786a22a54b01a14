#pragma once

// Storage for the chains that a match tree keeps as sorted arrays (what a
// chain is, and why, is told in tree_walk.hpp; which are kept, in
// chain_rules.hpp). A store holds the chains of one or more trees in one
// slab of node links, each chain a run of entries with room before and
// after it; a chain that outgrows its room moves to the end of the slab, and
// when the slab's end is reached the live chains are packed together at its
// start. Nothing is allocated: a chain that cannot be had or cannot grow is
// simply not kept, which changes no result.

#include <cstdint>
#include <cstring>

namespace lzss::tree {

// `Entry` holds a node (its index or offset); SLAB entries in all, at most
// CHAINS - 1 chains at once. Chain ids are 1..CHAINS-1; 0 is no chain.
template <typename Entry, int SLAB, int CHAINS>
class ChainStore {
  public:
    using Id = std::int16_t;
    using Node = Entry;
    static_assert(CHAINS <= 32767);

    // No chains. A zeroed store must be reset before use.
    void reset() {
        free_count_ = 0;
        for (int c = CHAINS - 1; c >= 1; --c) free_[free_count_++] = static_cast<Id>(c);
        for (Chain& c : chains_) c.lo = -1;
        bump_ = 0;
        live_ = 0;
        std::memset(per_tree_, 0, sizeof per_tree_);
    }

    int live() const { return live_; }
    int live_in(unsigned tree) const { return per_tree_[tree]; }

    // A new empty chain of tree `tree`, along right links if `right`, with
    // room for `capacity` entries; 0 when none can be had.
    Id create(unsigned tree, bool right, int capacity) {
        if (free_count_ == 0) return 0;
        const int at = allocate(capacity);
        if (at < 0) return 0;
        const Id c = free_[--free_count_];
        chains_[c] = {at,
                      at + capacity,
                      at,
                      at,
                      static_cast<std::int16_t>(tree),
                      static_cast<std::int16_t>(right)};
        ++live_;
        ++per_tree_[tree];
        return c;
    }
    // Gives the chain's id and room back; its entries are forgotten.
    void release(Id c) {
        --live_;
        --per_tree_[chains_[c].tree];
        chains_[c].lo = -1;
        free_[free_count_++] = c;
    }

    // The first chain of tree `tree` with an id above `after`, or 0.
    Id next_in(unsigned tree, Id after) const {
        for (int c = after + 1; c < CHAINS; ++c) {
            if (chains_[c].lo >= 0 && chains_[c].tree == static_cast<std::int16_t>(tree)) {
                return static_cast<Id>(c);
            }
        }
        return 0;
    }

    bool right(Id c) const { return chains_[c].right != 0; }
    int size(Id c) const { return chains_[c].last - chains_[c].first; }
    Entry* data(Id c) { return slab_ + chains_[c].first; }
    const Entry* data(Id c) const { return slab_ + chains_[c].first; }

    // Each false when the chain cannot grow; it is then unchanged.
    bool push_back(Id c, Entry e) {
        if (!room(c, 0, 1)) return false;
        slab_[chains_[c].last++] = e;
        return true;
    }
    bool push_front(Id c, Entry e) {
        if (!room(c, 1, 0)) return false;
        slab_[--chains_[c].first] = e;
        return true;
    }
    // Puts chain `from`'s entries after (`after`) or before the entries of
    // `to`; `from` itself is left as it was.
    bool join(Id to, Id from, bool after) {
        const int n = size(from);
        if (!room(to, after ? 0 : n, after ? n : 0)) return false;
        Chain& t = chains_[to];
        Entry* const at = after ? slab_ + t.last : slab_ + t.first - n;
        std::memcpy(at, data(from), sizeof(Entry) * static_cast<std::size_t>(n));
        if (after) {
            t.last += n;
        } else {
            t.first -= n;
        }
        return true;
    }
    // Removes entry i, moving the shorter side of the chain over it.
    void erase(Id c, int i) {
        Chain& ch = chains_[c];
        const int n = ch.last - ch.first;
        Entry* const e = slab_ + ch.first;
        if (i < n - 1 - i) {
            std::memmove(e + 1, e, sizeof(Entry) * static_cast<std::size_t>(i));
            ++ch.first;
        } else {
            std::memmove(e + i, e + i + 1, sizeof(Entry) * static_cast<std::size_t>(n - 1 - i));
            --ch.last;
        }
    }

  private:
    // Entries [first, last) within the chain's room [lo, hi); lo is -1 for
    // an id not in use.
    struct Chain {
        std::int32_t lo, hi, first, last;
        std::int16_t tree, right;
    };

    // Room for `front` more entries before the chain and `back` after it,
    // moving it to a larger room at the slab's end if need be.
    bool room(Id c, int front, int back) {
        {
            const Chain& ch = chains_[c];
            if (ch.first - ch.lo >= front && ch.hi - ch.last >= back) return true;
        }
        const int n = size(c);
        // Growing by the chain's own size keeps the moves few.
        const int spare = n + 16;
        const int at = allocate(n + front + back + spare);
        if (at < 0) return false;
        Chain& ch = chains_[c];  // packing the slab may have moved it
        const int first = at + front + spare / 4;
        std::memcpy(slab_ + first, slab_ + ch.first, sizeof(Entry) * static_cast<std::size_t>(n));
        ch = {at, at + n + front + back + spare, first, first + n, ch.tree, ch.right};
        return true;
    }

    // The start of `size` entries of free room, or -1.
    int allocate(int size) {
        if (SLAB - bump_ < size) pack();
        if (SLAB - bump_ < size) return -1;
        const int at = bump_;
        bump_ += size;
        return at;
    }

    // Moves every live chain to the start of the slab, in slab order, with
    // no room to spare: each only moves towards the start.
    void pack() {
        Id order[CHAINS];
        int n = 0;
        for (int c = 1; c < CHAINS; ++c) {
            if (chains_[c].lo >= 0) order[n++] = static_cast<Id>(c);
        }
        // Few chains live at once, and packing is rare: an insertion sort.
        for (int i = 1; i < n; ++i) {
            const Id c = order[i];
            int j = i;
            for (; j > 0 && chains_[order[j - 1]].lo > chains_[c].lo; --j) order[j] = order[j - 1];
            order[j] = c;
        }
        int to = 0;
        for (int i = 0; i < n; ++i) {
            Chain& ch = chains_[order[i]];
            const int size = ch.last - ch.first;
            std::memmove(slab_ + to, slab_ + ch.first,
                         sizeof(Entry) * static_cast<std::size_t>(size));
            ch.lo = ch.first = to;
            ch.hi = ch.last = to + size;
            to += size;
        }
        bump_ = to;
    }

    Entry slab_[SLAB];
    Chain chains_[CHAINS];
    Id free_[CHAINS];
    std::int32_t free_count_;
    std::int32_t bump_;
    std::int32_t live_;
    std::int16_t per_tree_[256];
};

}  // namespace lzss::tree
