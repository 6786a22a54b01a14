#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "core/codec.hpp"

namespace {

using lzss::LzssCodec;
using lzss::MAX_MATCH;
using lzss::NIL;
using lzss::WINDOW_SIZE;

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
                EXPECT_LT(node, WINDOW_SIZE);
                EXPECT_EQ(seen_in[node], -1) << "position " << node << " found twice";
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

TEST(MatchTree, PrimingOverZerosLeavesOneNode) {
    auto c = fresh_trees();
    for (int r = 4077; r >= 4060; --r) c->insert_string(r);
    EXPECT_EQ(c->right[ROOT], 4060);
    EXPECT_EQ(c->left[4060], NIL);
    EXPECT_EQ(c->right[4060], NIL);
    EXPECT_EQ(check_trees(*c), std::vector<int>{4060});
}

}  // namespace
