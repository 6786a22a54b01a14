#pragma once

namespace lzss {

// Ring buffer length; every window position is reduced with WINDOW_SIZE - 1.
inline constexpr int WINDOW_SIZE = 4096;
// Longest match, and the length of the string each tree node stands for.
inline constexpr int MAX_MATCH = 18;
// Matches this long or shorter are cheaper as literals; pairs carry 3..18.
inline constexpr int MATCH_THRESHOLD = 2;
// The link value that points to no node.
inline constexpr int NIL = WINDOW_SIZE;

inline constexpr int WINDOW_MASK = WINDOW_SIZE - 1;

}  // namespace lzss
