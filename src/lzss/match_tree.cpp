#include "lzss/codec.hpp"

namespace lzss {

namespace {
constexpr int ROOT = WINDOW_SIZE + 1;  // right[ROOT + b] roots the tree for first byte b
}

void LzssCodec::init_trees() {
    for (int i = ROOT; i < ROOT + 256; ++i) right[i] = NIL;
    for (int p = 0; p < WINDOW_SIZE; ++p) parent[p] = NIL;
}

// One walk both searches and inserts: every node met on the way is compared
// with the new key, and the first node reaching a new best length is kept,
// so among equally long matches the one nearest the root wins.
void LzssCodec::insert_string(int r) {
    const std::uint8_t* key = &window[r];
    int cmp = 1;
    int p = ROOT + key[0];
    left[r] = right[r] = NIL;
    match_len = 0;
    for (;;) {
        int* child = cmp >= 0 ? &right[p] : &left[p];
        if (*child == NIL) {
            *child = r;
            parent[r] = p;
            return;
        }
        p = *child;
        int i = 1;
        for (; i < MAX_MATCH; ++i) {
            cmp = key[i] - window[p + i];
            if (cmp != 0) break;
        }
        if (i > match_len) {
            match_pos = p;
            match_len = i;
            if (i >= MAX_MATCH) break;
        }
    }
    // Equal keys: the newer position r takes p's place, children and all.
    parent[r] = parent[p];
    left[r] = left[p];
    right[r] = right[p];
    parent[left[p]] = r;
    parent[right[p]] = r;
    if (right[parent[p]] == p) {
        right[parent[p]] = r;
    } else {
        left[parent[p]] = r;
    }
    parent[p] = NIL;
}

void LzssCodec::delete_string(int p) {
    if (parent[p] == NIL) return;
    int q;
    if (right[p] == NIL) {
        q = left[p];
    } else if (left[p] == NIL) {
        q = right[p];
    } else {
        // Two children: the greatest node of the left subtree takes p's place.
        q = left[p];
        if (right[q] != NIL) {
            do q = right[q];
            while (right[q] != NIL);
            right[parent[q]] = left[q];
            parent[left[q]] = parent[q];
            left[q] = left[p];
            parent[left[p]] = q;
        }
        right[q] = right[p];
        parent[right[p]] = q;
    }
    parent[q] = parent[p];
    if (right[parent[p]] == p) {
        right[parent[p]] = q;
    } else {
        left[parent[p]] = q;
    }
    parent[p] = NIL;
}

}  // namespace lzss
