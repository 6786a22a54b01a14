#pragma once

// The one rule for how many threads a packer runs on. It is applied once,
// where a packer is made; everything below takes the count as settled and
// only asserts that it is.

#include <algorithm>

#include "common/system.hpp"

namespace lzss {

// The most threads any packer runs on, the calling one included.
inline constexpr unsigned MOST_THREADS = 64;

// The threads to run on when `asked` for: 0 is every core the process may
// run on; never more than those cores (more threads than cores only wait)
// nor than MOST_THREADS; at least 1.
inline unsigned resolve_threads(unsigned asked) {
    const unsigned cores = platform::usable_cores();
    return std::min({asked == 0 ? cores : asked, cores, MOST_THREADS});
}

}  // namespace lzss
