#pragma once

// The match trees' operations for a tree that keeps its long chains as
// sorted arrays; the rules, chains included, are tree_walk.hpp's, and the
// results and shapes are those of its plain operations.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/chain_rules.hpp"
#include "core/constants.hpp"
#include "core/platform.hpp"
#include "core/tree_check.hpp"
#include "core/tree_walk.hpp"

namespace lzss::tree {

// A walk's result: the longest shared prefix and the first node reaching
// it, how many nodes the walk passed along kept chains without comparing
// each, and whether it marked its tree to look for chains (tree_driver.hpp).
struct Found {
    int length;
    std::ptrdiff_t position;
    int passed = 0;
    bool looks = false;
};

// Key bytes 1..17 of a node as two big-endian words and a byte, which
// compare as the bytes do.
struct KeyWords {
    std::uint64_t a, b;
    unsigned c;
};

inline KeyWords key_words(const std::uint8_t* key) {
    return {platform::load_be64(key + 1), platform::load_be64(key + 9), key[17]};
}

inline bool greater_key(const KeyWords& x, const KeyWords& y) {
    if (x.a != y.a) return x.a > y.a;
    if (x.b != y.b) return x.b > y.b;
    return x.c > y.c;
}

// How many of the MAX_MATCH key bytes two keys of one tree share (byte 0
// always).
inline int shared_bytes(const KeyWords& x, const KeyWords& y) {
    if (x.a != y.a) return 1 + platform::common_prefix_bytes(x.a, y.a);
    if (x.b != y.b) return 9 + platform::common_prefix_bytes(x.b, y.b);
    return x.c != y.c ? MAX_MATCH - 1 : MAX_MATCH;
}

// The operations of a tree that keeps chains (see the page above), over a
// storage `Trees` that gives chain(right, p) as well, and a store of
// chains; the tree's results and shape are the plain operations'.
template <typename Trees, typename Store>
class ChainedTree {
  public:
    using Id = typename Store::Id;
    using Entry = typename Store::Node;

    ChainedTree(const Trees& trees, Store& store, const ChainRules& rules)
        : t_(trees), s_(store), rules_(rules) {}

    // The walk for node r with key `key`, which inserts r as Walk does and
    // finds what it finds, skipping along kept chains.
    template <bool search>
    Found walk(std::ptrdiff_t r, const std::uint8_t* key) {
        const KeyWords k = key_words(key);
        tree_ = key[0];
        nil_ = t_.nil(tree_);
        root_ = t_.root(tree_);
        t_.left(r) = t_.right(r) = static_cast<std::int32_t>(nil_);
        Found found{0, 0};
        std::ptrdiff_t p = t_.right(root_);
        if (p == nil_) {
            attach(root_, true, r);
            return found;
        }
        bool first = true;    // p is the first node met, under the root
        bool arrived = true;  // p was reached along a right link
        std::ptrdiff_t head = p;
        int run = 0;  // nodes of head's chain met so far, head included
        WalkBound bound;
        for (;;) {
            bound.step(p);
            const KeyWords node = key_words(t_.key(p));
            const int i = shared_bytes(k, node);
            if (i == MAX_MATCH) {
                replace(p, r);
                found.length = MAX_MATCH;
                found.position = p;
                return found;
            }
            if (search && i > found.length) {
                found.length = i;
                found.position = p;
            }
            const bool right = greater_key(k, node);
            // Turning, p heads the chain the walk now follows.
            if (first || right != arrived) {
                head = p;
                run = 1;
                first = false;
            } else {
                ++run;
            }
            Id c = t_.chain(right, p);
            if (c == 0 && run >= rules_.track_at) c = track(head, right);
            if (c != 0) {
                // The walk passes the chain's nodes after p while the key lies
                // beyond them, and turns or stops at the first that it does not.
                const Entry* const chain = s_.data(c);
                const int n = s_.size(c);
                const int from = run;  // p is entry run - 1
                int j = from;
                if (j < n) {
                    if (beyond(k, chain[n - 1], right)) {
                        j = n;
                    } else {
                        int hi = n - 1;
                        while (j < hi) {
                            const int mid = j + (hi - j) / 2;
                            if (beyond(k, chain[mid], right)) {
                                j = mid + 1;
                            } else {
                                hi = mid;
                            }
                        }
                    }
                }
                // The passed nodes lie on one side of the key in key order, so
                // their shared lengths grow along the chain: the last is the
                // longest, and the first to reach it wins.
                if (search && j > from) {
                    const int m = shared_bytes(k, words(chain[j - 1]));
                    if (m > found.length) {
                        int lo = from;
                        int hi = j - 1;
                        while (lo < hi) {
                            const int mid = lo + (hi - lo) / 2;
                            if (shared_bytes(k, words(chain[mid])) >= m) {
                                hi = mid;
                            } else {
                                lo = mid + 1;
                            }
                        }
                        found.length = m;
                        found.position = chain[lo];
                    }
                }
                found.passed += j - from;
                if (j == n) {
                    attach(chain[n - 1], right, r);
                    return found;
                }
                p = chain[j];
                arrived = right;
                continue;
            }
            const std::ptrdiff_t next = t_.child(right, p);
            if (next == nil_) {
                attach(p, right, r);
                return found;
            }
            p = next;
            arrived = right;
        }
    }

    // replace_equal, keeping the chains.
    bool replace_equal(std::ptrdiff_t r, std::ptrdiff_t p) {
        const std::uint8_t* const key = t_.key(r);
        const std::uint8_t* const other = t_.key(p);
        if (key[0] != other[0]) return false;
        tree_ = key[0];
        nil_ = t_.nil(tree_);
        root_ = t_.root(tree_);
        if (t_.parent(p) == nil_) return false;
        if (std::memcmp(key + 1, other + 1, MAX_MATCH - 1) != 0) return false;
        replace(p, r);
        return true;
    }

    // delete_node, keeping the chains: their changes are worked out on the
    // tree as it is before the deletion, which then runs as always.
    void remove(std::ptrdiff_t p) {
        tree_ = t_.key(p)[0];
        nil_ = t_.nil(tree_);
        root_ = t_.root(tree_);
        const std::ptrdiff_t up = t_.parent(p);
        if (up == nil_) return;
        const std::ptrdiff_t lower = t_.left(p);
        const std::ptrdiff_t upper = t_.right(p);
        // Under the root p heads both its chains; elsewhere it continues its
        // parent's chain on the side it hangs from.
        const bool continues_right = up != root_ && t_.right(up) == p;
        const bool continues_left = up != root_ && t_.left(up) == p;
        if (upper == nil_) {
            // The left child (or nothing) takes p's place.
            take_out(false, p);
            take_out(true, p);
            if (lower != nil_ && continues_right) link_chains(true, up, lower);
        } else if (lower == nil_) {
            take_out(true, p);
            take_out(false, p);
            if (continues_left) link_chains(false, up, upper);
        } else if (t_.right(lower) == nil_) {
            // The left child takes p's place and p's right subtree.
            take_out(true, lower);
            substitute(true, p, lower);
            take_out(false, p);
        } else {
            // The greatest node of the left subtree, q, takes p's place; its
            // own left child takes q's.
            std::ptrdiff_t q;
            if (const Id c = t_.chain(true, lower); c != 0) {
                q = s_.data(c)[s_.size(c) - 1];
            } else {
                q = t_.right(lower);
                while (t_.right(q) != nil_) q = t_.right(q);
            }
            const std::ptrdiff_t q_up = t_.parent(q);
            const std::ptrdiff_t q_lower = t_.left(q);
            take_out(true, q);
            if (q_lower != nil_) link_chains(true, q_up, q_lower);
            take_out(false, q);
            substitute(false, p, q);
            substitute(true, p, q);
        }
        delete_node(t_, p);
    }

    // Stops keeping every chain of the tree of first byte b.
    void let_go_all(unsigned b) {
        for (Id c = s_.next_in(b, 0); c != 0; c = s_.next_in(b, c)) let_go(c);
    }

  private:
    KeyWords words(std::ptrdiff_t p) const { return key_words(t_.key(p)); }

    // Whether the walk for key k goes on past node p along the chain's
    // direction.
    bool beyond(const KeyWords& k, std::ptrdiff_t p, bool right) const {
        const KeyWords node = words(p);
        return right ? greater_key(k, node) : greater_key(node, k);
    }

    void attach(std::ptrdiff_t p, bool right, std::ptrdiff_t r) {
        t_.child(right, p) = static_cast<std::int32_t>(r);
        t_.parent(r) = static_cast<std::int32_t>(p);
        LZSS_CHECK_NODE(t_, r, nil_);
        if (p == root_) return;
        if (const Id c = t_.chain(right, p); c != 0) {
            if (s_.push_back(c, static_cast<Entry>(r))) {
                t_.chain(right, r) = c;
            } else {
                let_go(c);
            }
        }
    }

    // Keeps the chain from `head` along right (or left) links; 0 when the
    // store has no room for it.
    Id track(std::ptrdiff_t head, bool right) {
        int n = 0;
        for (std::ptrdiff_t x = head; x != nil_; x = t_.child(right, x)) ++n;
        const Id c = s_.create(tree_, right, n + n / 2 + 16);
        if (c == 0) return 0;
        for (std::ptrdiff_t x = head; x != nil_; x = t_.child(right, x)) {
            s_.push_back(c, static_cast<Entry>(x));
            t_.chain(right, x) = c;
        }
        return c;
    }

    // Stops keeping chain c.
    void let_go(Id c) {
        const bool right = s_.right(c);
        const Entry* const e = s_.data(c);
        for (int i = 0, n = s_.size(c); i < n; ++i) t_.chain(right, e[i]) = 0;
        s_.release(c);
    }

    // Where node x stands in kept chain c, which holds it.
    int find(Id c, std::ptrdiff_t x) const {
        const Entry* const e = s_.data(c);
        const int n = s_.size(c);
        if (e[0] == x) return 0;
        if (e[n - 1] == x) return n - 1;
        const KeyWords kx = words(x);
        const bool right = s_.right(c);
        int lo = 1;
        int hi = n - 2;
        while (lo < hi) {
            const int mid = lo + (hi - lo) / 2;
            if (beyond(kx, e[mid], right)) {
                lo = mid + 1;
            } else {
                hi = mid;
            }
        }
        return lo;
    }

    // Removes x from its chain along right (or left) links.
    void take_out(bool right, std::ptrdiff_t x) {
        const Id c = t_.chain(right, x);
        if (c == 0) return;
        s_.erase(c, find(c, x));
        t_.chain(right, x) = 0;
        if (s_.size(c) < rules_.keep_from) let_go(c);
    }

    // Node q takes p's place in p's chain along right (or left) links.
    void substitute(bool right, std::ptrdiff_t p, std::ptrdiff_t q) {
        const Id c = t_.chain(right, p);
        if (c == 0) return;
        s_.data(c)[find(c, p)] = static_cast<Entry>(q);
        t_.chain(right, q) = c;
        t_.chain(right, p) = 0;
    }

    // r takes p's place, children and all (replace_node), in p's chains too.
    void replace(std::ptrdiff_t p, std::ptrdiff_t r) {
        substitute(false, p, r);
        substitute(true, p, r);
        replace_node(t_, p, r, nil_);
    }

    // The chain that ends at node `last` goes on with the chain that `head`
    // heads: one chain once the deletion under way is done.
    void link_chains(bool right, std::ptrdiff_t last, std::ptrdiff_t head) {
        const Id a = t_.chain(right, last);
        const Id b = t_.chain(right, head);
        if (a == 0 && b == 0) return;
        if (b == 0) {
            for (std::ptrdiff_t x = head; x != nil_; x = t_.child(right, x)) {
                if (!s_.push_back(a, static_cast<Entry>(x))) return let_go(a);
                t_.chain(right, x) = a;
            }
            return;
        }
        if (a == 0) {
            // The nodes up to `last`, from the end back to the chain's head.
            for (std::ptrdiff_t x = last;;) {
                if (!s_.push_front(b, static_cast<Entry>(x))) return let_go(b);
                t_.chain(right, x) = b;
                const std::ptrdiff_t up = t_.parent(x);
                if (up == root_ || t_.child(right, up) != x) return;
                x = up;
            }
        }
        // Both kept: the shorter joins the longer.
        const bool into_a = s_.size(b) <= s_.size(a);
        const Id to = into_a ? a : b;
        const Id from = into_a ? b : a;
        if (!s_.join(to, from, into_a)) {
            let_go(a);
            let_go(b);
            return;
        }
        const Entry* const e = s_.data(from);
        for (int i = 0, n = s_.size(from); i < n; ++i) t_.chain(right, e[i]) = to;
        s_.release(from);
    }

    const Trees t_;
    Store& s_;
    const ChainRules& rules_;
    unsigned tree_ = 0;
    std::ptrdiff_t nil_ = 0;
    std::ptrdiff_t root_ = 0;
};

}  // namespace lzss::tree
