#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "core/chained_tree.hpp"
#include "core/codec.hpp"

namespace {

using lzss::LzssCodec;
using lzss::MAX_MATCH;
using lzss::NIL;
using lzss::WINDOW_SIZE;
namespace tree = lzss::tree;

constexpr int ROOT = WINDOW_SIZE + 1;

std::unique_ptr<LzssCodec> fresh_trees() {
    auto codec = std::make_unique<LzssCodec>();
    codec->init_trees();
    return codec;
}

// Length of the common prefix of the 18-byte keys at a and b.
int common_prefix(const LzssCodec& c, int a, int b) {
    int i = 0;
    while (i < MAX_MATCH && c.window[a + i] == c.window[b + i]) ++i;
    return i;
}

// Key order within one tree: bytes 1..17, unsigned, first difference decides.
int compare_keys(const LzssCodec& c, int a, int b) {
    return std::memcmp(&c.window[a + 1], &c.window[b + 1], MAX_MATCH - 1);
}

// Checks every tree: links agree both ways, keys share the tree's first byte
// and lie in strict order, and no position is in two places. Returns the
// positions found in trees.
std::vector<int> check_trees(const LzssCodec& c) {
    std::vector<int> seen_in(WINDOW_SIZE, -1);
    std::vector<int> members;
    for (int b = 0; b < 256; ++b) {
        std::vector<int> in_order;
        // Iterative in-order walk from the root's right child.
        std::vector<int> stack;
        int node = c.right[ROOT + b];
        if (node != NIL) {
            EXPECT_EQ(c.parent[node], ROOT + b);
        }
        while (node != NIL || !stack.empty()) {
            while (node != NIL) {
                // A node out of range or met twice ends the check: a loop of
                // links would keep the walk going for ever.
                if (node < 0 || node >= WINDOW_SIZE || seen_in[node] != -1) {
                    ADD_FAILURE() << "tree " << b << ": position " << node
                                  << (node >= 0 && node < WINDOW_SIZE ? " found twice"
                                                                      : " out of the window");
                    return members;
                }
                seen_in[node] = b;
                stack.push_back(node);
                if (c.left[node] != NIL) {
                    EXPECT_EQ(c.parent[c.left[node]], node);
                }
                if (c.right[node] != NIL) {
                    EXPECT_EQ(c.parent[c.right[node]], node);
                }
                node = c.left[node];
            }
            node = stack.back();
            stack.pop_back();
            EXPECT_EQ(c.window[node], b);
            in_order.push_back(node);
            node = c.right[node];
        }
        for (std::size_t i = 1; i < in_order.size(); ++i) {
            EXPECT_LT(compare_keys(c, in_order[i - 1], in_order[i]), 0)
                << "tree " << b << " out of order at " << in_order[i];
        }
        members.insert(members.end(), in_order.begin(), in_order.end());
    }
    for (int p = 0; p < WINDOW_SIZE; ++p) {
        EXPECT_EQ(c.parent[p] != NIL, seen_in[p] != -1) << "parent link of " << p;
    }
    return members;
}

TEST(MatchTree, StaysValidAndFindsTheLongestMatchUnderRandomUse) {
    for (const int alphabet : {2, 3, 16, 256}) {
        auto c = fresh_trees();
        std::mt19937 rng(static_cast<unsigned>(alphabet));
        for (int i = 0; i < WINDOW_SIZE; ++i) {
            c->window[i] = static_cast<std::uint8_t>(rng() % alphabet);
        }
        std::memcpy(&c->window[WINDOW_SIZE], c->window, MAX_MATCH - 1);

        std::vector<int> in_tree;
        for (int step = 0; step < 20000; ++step) {
            const int p = static_cast<int>(rng() % WINDOW_SIZE);
            if (c->parent[p] != NIL) {
                c->delete_string(p);
                continue;
            }
            // The best match the tree could offer before the insertion.
            int best = 0;
            for (int q = 0; q < WINDOW_SIZE; ++q) {
                if (c->parent[q] != NIL && c->window[q] == c->window[p]) {
                    best = std::max(best, common_prefix(*c, p, q));
                }
            }
            c->match_pos = -1;
            c->insert_string(p);
            ASSERT_EQ(c->match_len, best) << "alphabet " << alphabet << " step " << step;
            if (best > 0) {
                EXPECT_EQ(common_prefix(*c, p, c->match_pos), best);
                // An equal key leaves the tree; the newer position stays.
                if (best == MAX_MATCH) {
                    EXPECT_EQ(c->parent[c->match_pos], NIL);
                }
            }
            if (step % 1000 == 0) check_trees(*c);
        }
        check_trees(*c);
    }
}

TEST(MatchTree, InsertIntoEmptyTree) {
    auto c = fresh_trees();
    c->window[100] = 7;
    c->match_pos = 1234;
    c->insert_string(100);
    EXPECT_EQ(c->match_len, 0);
    EXPECT_EQ(c->match_pos, 1234);
    EXPECT_EQ(c->right[ROOT + 7], 100);
    EXPECT_EQ(c->parent[100], ROOT + 7);
}

// Keys that differ at byte 1 only: {100: 'a' 5..., 200: 'a' 2..., 300: 'a' 8...}.
std::unique_ptr<LzssCodec> three_node_tree() {
    auto c = fresh_trees();
    for (int p : {100, 200, 300, 400}) c->window[p] = 'a';
    c->window[101] = 5;
    c->window[201] = 2;
    c->window[301] = 8;
    c->window[401] = 5;  // equal to the key at 100
    c->insert_string(100);
    c->insert_string(200);
    c->insert_string(300);
    return c;
}

TEST(MatchTree, EqualKeyReplacesTheNodeInPlace) {
    auto c = three_node_tree();
    ASSERT_EQ(c->left[100], 200);
    ASSERT_EQ(c->right[100], 300);
    c->insert_string(400);
    EXPECT_EQ(c->match_len, MAX_MATCH);
    EXPECT_EQ(c->match_pos, 100);
    EXPECT_EQ(c->parent[100], NIL);
    EXPECT_EQ(c->right[ROOT + 'a'], 400);
    EXPECT_EQ(c->parent[400], ROOT + 'a');
    EXPECT_EQ(c->left[400], 200);
    EXPECT_EQ(c->right[400], 300);
    EXPECT_EQ(c->parent[200], 400);
    EXPECT_EQ(c->parent[300], 400);
    check_trees(*c);
}

TEST(MatchTree, DeletingAnAbsentPositionChangesNothing) {
    auto c = three_node_tree();
    c->insert_string(400);  // replaces 100, which is now in no tree
    const auto before = std::make_unique<LzssCodec>(*c);
    c->delete_string(100);
    c->delete_string(500);  // never inserted
    EXPECT_EQ(std::memcmp(c.get(), before.get(), sizeof(LzssCodec)), 0);
}

TEST(MatchTree, DeletingANodeWithTwoChildren) {
    // Root 100 with left child 200 (which has only a left child, 500) and right
    // child 300: deleting 100 lifts 200 into its place, keeping 500 below it.
    auto c = three_node_tree();
    c->window[500] = 'a';
    c->window[501] = 1;
    c->insert_string(500);
    ASSERT_EQ(c->left[200], 500);
    c->delete_string(100);
    EXPECT_EQ(c->parent[100], NIL);
    EXPECT_EQ(c->right[ROOT + 'a'], 200);
    EXPECT_EQ(c->parent[200], ROOT + 'a');
    EXPECT_EQ(c->left[200], 500);
    EXPECT_EQ(c->right[200], 300);
    EXPECT_EQ(c->parent[300], 200);
    check_trees(*c);
}

TEST(MatchTree, DeletingANodeWhoseLeftSubtreeHasARightSpine) {
    // The greatest key left of the deleted node takes its place.
    auto c = three_node_tree();  // 100 (5) with left 200 (2) and right 300 (8)
    c->window[500] = 'a';
    c->window[501] = 3;
    c->window[600] = 'a';
    c->window[601] = 4;
    c->insert_string(500);  // right of 200
    c->insert_string(600);  // right of 500
    c->delete_string(100);
    EXPECT_EQ(c->right[ROOT + 'a'], 600);
    EXPECT_EQ(c->left[600], 200);
    EXPECT_EQ(c->right[600], 300);
    EXPECT_EQ(c->right[500], NIL);
    check_trees(*c);
}

// With assertions on, a tree whose links are broken stops the program at
// once, with a message, rather than sending a walk round a loop for ever or
// a wrong match into the stream.
TEST(MatchTreeDeathTest, BrokenLinksStopTheProgramAtOnce) {
#if defined(NDEBUG)
    GTEST_SKIP() << "the checks are in builds with assertions on";
#else
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // 300, the greatest key, links back to the root's child: a loop that a
    // walk for a still greater key goes round.
    EXPECT_DEATH(
        {
            auto c = three_node_tree();
            c->right[300] = 100;
            c->window[600] = 'a';
            c->window[601] = 9;
            c->insert_string(600);
        },
        "match tree broken at node .*: a walk went round a loop of links");
    // The node that takes a deleted one's place has a child whose parent
    // link names another node.
    EXPECT_DEATH(
        {
            auto c = three_node_tree();
            c->window[500] = 'a';
            c->window[501] = 9;
            c->window[600] = 'a';
            c->window[601] = 10;
            c->insert_string(500);  // right of 300
            c->insert_string(600);  // right of 500
            c->parent[600] = 300;
            c->delete_string(300);  // 500 takes its place
        },
        "match tree broken at node 500: a node's right child is not above it");
#endif
}

TEST(MatchTree, PrimingOverZerosLeavesOneNode) {
    auto c = fresh_trees();
    for (int r = 4077; r >= 4060; --r) c->insert_string(r);
    EXPECT_EQ(c->right[ROOT], 4060);
    EXPECT_EQ(c->left[4060], NIL);
    EXPECT_EQ(c->right[4060], NIL);
    EXPECT_EQ(check_trees(*c), std::vector<int>{4060});
}

// A node storage of the tests' own for the tree operations: NODES nodes
// whose keys are set at will, a few trees, links in vectors.
class TestTrees {
  public:
    static constexpr int NODES = 700;
    static constexpr int TREES = 3;

    struct Data {
        std::vector<std::int32_t> link[2] = {std::vector<std::int32_t>(NODES + 1 + TREES),
                                             std::vector<std::int32_t>(NODES + 1 + TREES)};
        std::vector<std::int32_t> up = std::vector<std::int32_t>(NODES + 1 + TREES, NODES);
        std::vector<std::int16_t> ids[2] = {std::vector<std::int16_t>(NODES + 1 + TREES),
                                            std::vector<std::int16_t>(NODES + 1 + TREES)};
        std::vector<std::uint8_t> keys = std::vector<std::uint8_t>(NODES * MAX_MATCH);
    };

    explicit TestTrees(Data& d) : d_(d) {}

    const std::uint8_t* key(std::ptrdiff_t p) const { return &d_.keys[p * MAX_MATCH]; }
    std::int32_t& left(std::ptrdiff_t p) const { return d_.link[0][p]; }
    std::int32_t& right(std::ptrdiff_t p) const { return d_.link[1][p]; }
    std::int32_t& parent(std::ptrdiff_t p) const { return d_.up[p]; }
    std::int32_t& child(bool greater, std::ptrdiff_t p) const { return d_.link[greater][p]; }
    std::int16_t& chain(bool right, std::ptrdiff_t p) const { return d_.ids[right][p]; }
    static constexpr std::ptrdiff_t nil(unsigned) { return NODES; }
    static constexpr std::ptrdiff_t root(unsigned b) { return NODES + 1 + b; }

  private:
    Data& d_;
};

// Checks that every kept chain is exactly a maximal chain of its tree, from
// its head to its end, that the ids name it, and that the store holds no
// other chain.
template <typename Store>
void check_chains(const TestTrees::Data& d, const Store& store) {
    const TestTrees t(const_cast<TestTrees::Data&>(d));
    std::set<int> seen[2];
    int per_tree[TestTrees::TREES] = {};
    for (int p = 0; p < TestTrees::NODES; ++p) {
        for (const bool right : {false, true}) {
            const int c = t.chain(right, p);
            if (t.parent(p) == TestTrees::NODES) {
                ASSERT_EQ(c, 0) << "node " << p << " is in no tree";
            }
            if (c == 0 || !seen[right].insert(c).second) continue;
            ASSERT_EQ(store.right(static_cast<std::int16_t>(c)), right);
            const auto* e = store.data(static_cast<std::int16_t>(c));
            const int n = store.size(static_cast<std::int16_t>(c));
            ASSERT_GT(n, 0);
            const int up = t.parent(e[0]);
            const bool head = up > TestTrees::NODES || t.child(right, up) != e[0];
            ASSERT_TRUE(head) << "chain " << c << " does not start at its head";
            for (int i = 0; i < n; ++i) {
                ASSERT_EQ(t.chain(right, e[i]), c) << "entry " << i << " of chain " << c;
                const int next = t.child(right, e[i]);
                ASSERT_EQ(next, i + 1 < n ? e[i + 1] : TestTrees::NODES)
                    << "entry " << i << " of chain " << c;
            }
            ++per_tree[t.key(e[0])[0]];
        }
    }
    int count = 0;
    for (int b = 0; b < TestTrees::TREES; ++b) {
        EXPECT_EQ(store.live_in(static_cast<unsigned>(b)), per_tree[b]) << "tree " << b;
        count += per_tree[b];
    }
    EXPECT_EQ(store.live(), count);
}

// Keys that come in sorted runs, as counters and sorted lines give them:
// several interleaved rising or falling sequences, some noise and equal
// keys now and then.
struct KeyMaker {
    std::mt19937 rng;
    std::uint64_t value[4] = {1000, 1u << 30, 5000000, 77};
    int step[4] = {1, -1, 3, 1};

    void make(std::uint8_t* key, const TestTrees::Data& d, const std::vector<int>& in_tree) {
        const unsigned kind = rng() % 16;
        if (kind == 0 && !in_tree.empty()) {
            const int p = in_tree[rng() % in_tree.size()];
            std::memcpy(key, &d.keys[p * MAX_MATCH], MAX_MATCH);
            return;
        }
        key[0] = static_cast<std::uint8_t>(rng() % TestTrees::TREES);
        std::memset(key + 1, 0, MAX_MATCH - 1);
        if (kind == 1) {
            for (int i = 1; i < MAX_MATCH; ++i) key[i] = static_cast<std::uint8_t>(rng() % 3);
            return;
        }
        const unsigned s = kind % 4;
        value[s] += static_cast<std::uint64_t>(static_cast<std::int64_t>(step[s]));
        // The counter at a varying depth in the key, so that shared lengths vary.
        const int at = 1 + static_cast<int>(s) * 2;
        for (int i = 0; i < 8; ++i)
            key[at + i] = static_cast<std::uint8_t>(value[s] >> (56 - 8 * i));
        key[MAX_MATCH - 1] = static_cast<std::uint8_t>(rng() % 2);
    }
};

// Random insertions, deletions (oldest first mostly, any node at times) and
// replacements on two copies of the same trees: one through the plain
// operations, one keeping chains by `rules` in `store`. Every walk's result
// and every link must agree, and the chains must stay exact.
template <typename Store>
void run_against_plain(Store& store, const tree::ChainRules& rules, std::uint32_t seed, int steps) {
    TestTrees::Data plain_data;
    TestTrees::Data chained_data;
    const TestTrees plain(plain_data);
    const TestTrees kept(chained_data);
    for (int b = 0; b < TestTrees::TREES; ++b) {
        plain.right(TestTrees::root(b)) = chained_data.link[1][TestTrees::root(b)] =
            TestTrees::NODES;
    }
    store.reset();
    tree::ChainedTree<TestTrees, Store> chained(kept, store, rules);
    KeyMaker keys{std::mt19937(seed)};
    std::vector<int> in_tree;  // in insertion order
    std::vector<int> free_nodes;
    for (int p = TestTrees::NODES - 1; p >= 0; --p) free_nodes.push_back(p);
    std::mt19937 rng(seed + 1);
    for (int step = 0; step < steps; ++step) {
        const unsigned what = rng() % 8;
        if ((what < 3 && !in_tree.empty()) || free_nodes.empty()) {
            const std::size_t at = what == 0 ? rng() % in_tree.size() : 0;
            const int p = in_tree[at];
            in_tree.erase(in_tree.begin() + static_cast<std::ptrdiff_t>(at));
            tree::delete_node(plain, p);
            chained.remove(p);
            free_nodes.push_back(p);
        } else {
            const int r = free_nodes.back();
            free_nodes.pop_back();
            keys.make(&plain_data.keys[r * MAX_MATCH], plain_data, in_tree);
            std::memcpy(&chained_data.keys[r * MAX_MATCH], &plain_data.keys[r * MAX_MATCH],
                        MAX_MATCH);
            // Now and then the shortcut for an equal key instead of a walk,
            // with the node of that key or another one.
            if (what == 3 && !in_tree.empty()) {
                const int p = in_tree[rng() % in_tree.size()];
                if (rng() % 2 == 0) {
                    std::memcpy(&plain_data.keys[r * MAX_MATCH], plain.key(p), MAX_MATCH);
                    std::memcpy(&chained_data.keys[r * MAX_MATCH], plain.key(p), MAX_MATCH);
                }
                const bool replaced = tree::replace_equal(plain, r, p);
                ASSERT_EQ(chained.replace_equal(r, p), replaced) << "step " << step;
                if (replaced) {
                    std::replace(in_tree.begin(), in_tree.end(), p, r);
                    free_nodes.push_back(p);
                    continue;
                }
            }
            const bool search = what != 4;
            const tree::Found got = search ? chained.template walk<true>(r, plain.key(r))
                                           : chained.template walk<false>(r, plain.key(r));
            int length;
            std::ptrdiff_t position;
            if (search) {
                const auto w = tree::walk_one<true>(plain, r, plain.key(r));
                length = w.length();
                position = w.position();
            } else {
                const auto w = tree::walk_one<false>(plain, r, plain.key(r));
                length = w.length();
                position = w.position();
            }
            ASSERT_EQ(got.length, length) << "step " << step;
            if (length > 0) {
                ASSERT_EQ(got.position, position) << "step " << step;
            }
            if (length == MAX_MATCH) {
                std::replace(in_tree.begin(), in_tree.end(), static_cast<int>(position), r);
                free_nodes.push_back(static_cast<int>(position));
            } else {
                in_tree.push_back(r);
            }
        }
        for (const int side : {0, 1}) {
            ASSERT_TRUE(plain_data.link[side] == chained_data.link[side]) << "step " << step;
        }
        ASSERT_TRUE(plain_data.up == chained_data.up) << "step " << step;
        if (step % 97 == 0) check_chains(chained_data, store);
    }
    check_chains(chained_data, store);
}

TEST(MatchTreeChains, GiveThePlainWalksResultsAndTrees) {
    struct Case {
        int track_at;
        int keep_from;
    };
    // Chains kept from two nodes on, or only long ones, let go at once or
    // kept down to a single node.
    const Case cases[] = {{2, 1}, {2, 2}, {3, 1}, {8, 4}, {32, 8}};
    auto large = std::make_unique<tree::ChainStore<std::int32_t, 4096, 512>>();
    // A store this small runs out of room and of ids again and again.
    auto small = std::make_unique<tree::ChainStore<std::int16_t, 160, 6>>();
    std::uint32_t seed = 1;
    for (const Case& c : cases) {
        const tree::ChainRules rules{c.track_at, c.keep_from};
        run_against_plain(*large, rules, seed++, 30000);
        run_against_plain(*small, rules, seed++, 30000);
    }
}

}  // namespace
