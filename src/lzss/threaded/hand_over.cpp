#include "threaded/hand_over.hpp"

namespace lzss::threaded {

namespace {

// encode() puts the first input byte at window position START: position t
// of the input has window slot slot(t).
constexpr int START = WINDOW_SIZE - MAX_MATCH;
constexpr int ROOT = WINDOW_SIZE + 1;  // right[ROOT + b] roots the tree for first byte b

int slot(std::int64_t t) {
    return static_cast<int>((t + START) & WINDOW_MASK);
}

void put(LzssCodec& codec, int w, std::uint8_t c) {
    codec.window[w] = c;
    if (w < MAX_MATCH - 1) codec.window[w + WINDOW_SIZE] = c;
}

}  // namespace

void hand_over_trees(NodeStore& store, const TreeState* trees, const TextRing& text,
                     std::int64_t boundary, LzssCodec& codec) {
    codec.init_trees();
    for (std::int64_t x = boundary - REACH + 1; x < boundary + MAX_MATCH; ++x) {
        put(codec, slot(x), *text.at(x));
    }
    // A link to a node becomes its slot; past the nodes lie each tree's link
    // to no node and its root, in turn.
    const auto to_slot = [&](std::int32_t link) -> std::int32_t {
        if (link < NODES * NODE) return slot(store.at(link).stream_pos);
        const int k = link / NODE - NODES;
        return k % 2 != 0 ? ROOT + k / 2 : NIL;
    };
    for (unsigned b = 0; b < 256; ++b) {
        codec.right[ROOT + b] = to_slot(store.at(NodeTrees::root(b)).link[1]);
        const TreeState& tree = trees[b];
        if (tree.first_chunk < 0) continue;
        const auto nil = static_cast<std::int32_t>(NodeTrees::nil(b));
        std::int32_t n = tree.next_delete;
        for (int i = 0; i < tree.queued; ++i, n = store.after(n)) {
            const Node& node = store.at(n);
            // A node replaced by an equal key stays out of the window's trees.
            if (node.parent == nil) continue;
            const int w = slot(node.stream_pos);
            codec.parent[w] = to_slot(node.parent);
            codec.left[w] = to_slot(node.link[0]);
            codec.right[w] = to_slot(node.link[1]);
        }
    }
}

int catch_up(LzssCodec& codec, const TextRing& text, std::int64_t boundary, std::int64_t unit) {
    // The window holds keys to boundary's already, and the trees have let
    // go of boundary - REACH.
    codec.insert_string(slot(boundary));
    for (std::int64_t t = boundary + 1; t <= unit; ++t) {
        codec.delete_string(slot(t - REACH));
        put(codec, slot(t + MAX_MATCH - 1), *text.at(t + MAX_MATCH - 1));
        codec.insert_string(slot(t));
    }
    return slot(unit);
}

}  // namespace lzss::threaded
