#pragma once

#include <cstdlib>

namespace fuzz {

// A broken property is a crash, which the fuzzer and the replay driver both
// report with the input that caused it.
inline void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace fuzz
