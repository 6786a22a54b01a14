#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "bytes.hpp"

namespace test {

// The shortest-stream packer's bare streams of a few inputs made from
// seeds, pinned by their length and FNV-1a hash: the internal packer's
// tests and the interfaces' tests check the same values, so the interfaces
// are known to give the packer's bytes, in a shared build too.
struct PinnedStream {
    const char* name;
    Bytes input;
    std::size_t size;
    std::uint64_t hash;
};
std::vector<PinnedStream> pinned_best_streams();
std::uint64_t fnv1a(const Bytes& bytes);

}  // namespace test
