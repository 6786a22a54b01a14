#pragma once

// One match tree driven walk by walk: the one-thread packer and the threaded
// packer's per-tree replay both insert, search, replace and delete through
// it, and it alone applies the sampling, looking and judging rules of
// chain_rules.hpp. It chooses between the plain operations (tree_walk.hpp)
// and the chained ones (chained_tree.hpp), which give the same results, so
// nothing it decides changes a byte.
//
// It is a small value over a storage `Trees`, a chain store (none for a tree
// that has not been given one) and the rules; each tree's Schedule is the
// caller's, as each packer keeps them differently. An operation on one tree
// touches only that tree, its store and its Schedule.

#include <cstddef>
#include <cstdint>

#include "core/chain_rules.hpp"
#include "core/chained_tree.hpp"
#include "core/platform.hpp"
#include "core/tree_walk.hpp"

namespace lzss::tree {

template <typename Trees, typename Store>
class Driver {
  public:
    Driver(const Trees& trees, Store* store, const ChainRules& rules)
        : t_(trees), store_(store), rules_(rules) {}

    // Whether the tree of first byte b keeps chains: every operation on it
    // then keeps them.
    bool keeps(unsigned b) const { return store_ != nullptr && store_->live_in(b) != 0; }
    // Whether its walks go through the chains' code: it keeps chains, or is
    // to look for some.
    bool chained(const Schedule& s, unsigned b) const { return s.look || keeps(b); }

    // Whether the next plain walk of the tree whose Schedule is `s` is to
    // count its nodes; counts that walk.
    bool sampled(Schedule& s) const {
        if (--s.sample > 0) [[likely]] {
            return false;
        }
        s.sample = static_cast<std::int16_t>(s.sample + rules_.sample_every);
        return true;
    }

    // The plain walk for node r with key `key`, in a tree that is not
    // chained(s, b); a sampled one counts its nodes and may mark the tree to
    // look.
    template <bool search>
    Found plain(Schedule& s, std::ptrdiff_t r, const std::uint8_t* key) const {
        if (sampled(s)) [[unlikely]] {
            return counted<search>(s, r, key);
        }
        const auto walk = walk_one<search>(t_, r, key);
        return {walk.length(), walk.position()};
    }
    // The plain walk, counting its nodes: a long one marks the tree to look.
    template <bool search>
    LZSS_NOINLINE Found counted(Schedule& s, std::ptrdiff_t r, const std::uint8_t* key) const {
        int steps;
        const auto walk = walk_counted<search>(t_, r, key, steps);
        Found found{walk.length(), walk.position()};
        if (!s.look && rules_.looks(steps, s.strikes)) {
            s.look = true;
            found.looks = true;
        }
        return found;
    }

    // The walk through the chains' code, in a tree that is chained(s, b)
    // and has a store; every judge_every of them, the tree's chains are
    // judged.
    template <bool search>
    Found chained_walk(Schedule& s, std::ptrdiff_t r, const std::uint8_t* key) const {
        s.look = false;
        ChainedTree<Trees, Store> tree(t_, *store_, rules_);
        const Found found = tree.template walk<search>(r, key);
        s.passed += found.passed;
        if (++s.walks >= rules_.judge_every) [[unlikely]] {
            if (s.passed >= rules_.pays_from * rules_.judge_every) {
                s.strikes = 0;
            } else if (keeps(key[0])) {
                tree.let_go_all(key[0]);
                if (s.strikes < rules_.strikes) ++s.strikes;
            }
            s.walks = 0;
            s.passed = 0;
        }
        return found;
    }

    // What a walk for r does when node p holds r's whole key, without the
    // walk (replace_equal); with `kept` false the tree is known to keep no
    // chains.
    template <bool kept>
    bool replace_equal(std::ptrdiff_t r, std::ptrdiff_t p) const {
        if (kept && keeps(t_.key(r)[0])) {
            return ChainedTree<Trees, Store>(t_, *store_, rules_).replace_equal(r, p);
        }
        return tree::replace_equal(t_, r, p);
    }

    // Removes p from its tree, if it is in one.
    template <bool kept>
    void remove(std::ptrdiff_t p) const {
        if (kept && keeps(t_.key(p)[0])) {
            ChainedTree<Trees, Store>(t_, *store_, rules_).remove(p);
            return;
        }
        delete_node(t_, p);
    }

  private:
    const Trees t_;
    Store* const store_;
    const ChainRules& rules_;
};

}  // namespace lzss::tree
