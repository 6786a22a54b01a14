#pragma once

// Where packed units go: groups of eight behind their flag byte, handed to
// the sink in blocks. Every packer shares these, so the sink sees the same
// calls from each.

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/block_streams.hpp"
#include "core/pair_unit.hpp"

namespace lzss {

// Output gathered into blocks for the block writer.
class BlockOutput {
  public:
    explicit BlockOutput(BlockSink sink) : sink_(sink) {}

    // Takes n bytes; false once a write has failed. After that nothing more
    // may be put: it would write again.
    bool put(const std::uint8_t* from, std::size_t n) {
        total_ += static_cast<std::int64_t>(n);
        if (SIZE - size_ < n && !finish()) return false;
        assert(n <= SIZE - size_);  // a group at a time, far below the buffer's size
        std::memcpy(buffer_ + size_, from, n);
        size_ += n;
        return true;
    }

    // Hands over what is gathered; false if the sink did not take it all.
    bool finish() {
        const bool ok = sink_(buffer_, size_) == size_;
        size_ = 0;
        return ok;
    }

    // The bytes put so far: the stream's length, which counts more than the
    // sink took when a write failed.
    std::int64_t total() const { return total_; }

  private:
    static constexpr std::size_t SIZE = 32 * 1024;

    BlockSink sink_;
    std::size_t size_ = 0;
    std::int64_t total_ = 0;
    std::uint8_t buffer_[SIZE];
};

// One flag byte and up to eight units of at most two bytes.
struct Group {
    std::uint8_t bytes[1 + 2 * 8];
    unsigned mask = 1;
    int ptr = 1;

    Group() { bytes[0] = 0; }

    void add_literal(std::uint8_t c) {
        bytes[0] |= mask;
        bytes[ptr++] = c;
    }

    // A pair for `len` bytes from stream position `pos`.
    void add_pair(unsigned pos, unsigned len) {
        bytes[ptr++] = pair_byte0(pos);
        bytes[ptr++] = pair_byte1(pos, len);
    }

    // Counts the unit just added; true when it was the group's eighth.
    bool complete() {
        mask = (mask << 1) & 0xFF;
        return mask == 0;
    }

    // Hands the group to `out` and starts the next; false when a write failed.
    template <typename Output>
    bool flush(Output& out) {
        const bool ok = out.put(bytes, static_cast<std::size_t>(ptr));
        bytes[0] = 0;
        mask = 1;
        ptr = 1;
        return ok;
    }
};

}  // namespace lzss
