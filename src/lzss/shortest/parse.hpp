#pragma once

// The shortest parse of one segment, and the stream it goes out as.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/byte_callbacks.hpp"
#include "shortest/match_finder.hpp"
#include "shortest/shortest_packer.hpp"

namespace lzss::shortest {

// Units grouped eight to a flag byte, handed to the writer in blocks. Only
// whole groups go before the end, since a group's flag byte is final only
// once its eighth unit is in.
class StreamOut {
  public:
    StreamOut(BlockWriter write, void* sink) : write_(write), sink_(sink) {}

    void literal(std::uint8_t c) {
        start_unit();
        buffer_[flags_] |= static_cast<std::uint8_t>(mask_);
        buffer_[size_++] = c;
        mask_ <<= 1;
    }
    void pair(unsigned position, unsigned length);

    // False once a write has failed.
    bool ok() const { return ok_; }
    // Hands over the rest; false if a write failed.
    bool finish();
    // Stream bytes handed to the writer.
    std::int64_t total() const { return total_; }

  private:
    static constexpr std::size_t SIZE = 64 * 1024;
    // Room for one group beyond SIZE.
    static constexpr std::size_t GROUP = 1 + 2 * 8;

    void start_unit() {
        if (mask_ != 0x100) return;
        if (size_ >= SIZE) flush();
        flags_ = size_++;
        buffer_[flags_] = 0;
        mask_ = 1;
    }
    void flush();

    BlockWriter write_;
    void* sink_;
    std::size_t size_ = 0;
    std::size_t flags_ = 0;
    unsigned mask_ = 0x100;  // the next unit's flag bit; 0x100 for a new group
    std::int64_t total_ = 0;
    bool ok_ = true;
    std::uint8_t buffer_[SIZE + GROUP];
};

// Chooses the units for the `length` positions from `start` on, whose
// matches are m[0 .. length) (overwritten with the choice) and whose bytes
// are text[0 .. length), writes them to `out` and counts them in `result`.
// Units end by start + length. False once a write has failed.
bool parse_segment(Match* m, const std::uint8_t* text, std::int64_t start, std::int64_t length,
                   StreamOut& out, Result& result);

}  // namespace lzss::shortest
