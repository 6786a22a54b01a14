#include "pinned_streams.hpp"

namespace test {

std::vector<PinnedStream> pinned_best_streams() {
    // A file that crosses the packer's 2 MiB chunks, one that its threads
    // share out, and one whose stream overflows a packed-length header.
    return {
        {"text and code 2.5 MiB", text_and_code(5 << 19, 45), 1140440, 17016038825120880684u},
        {"text and code 300000", text_and_code(300000, 46), 130348, 7992299309551797858u},
        {"random 70001", random_bytes(70001, 47), 78735, 5697328800829773873u},
    };
}

std::uint64_t fnv1a(const Bytes& bytes) {
    std::uint64_t hash = 14695981039346656037u;
    for (const std::uint8_t b : bytes) hash = (hash ^ b) * 1099511628211u;
    return hash;
}

}  // namespace test
