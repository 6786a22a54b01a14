#pragma once

// The in-place margin of a packed stream, counted from its bytes as they
// pass, a block at a time: how many bytes beyond the unpacked length a
// buffer needs so that the stream, placed at its end, can be unpacked into
// its start without any byte made landing on a stream byte not yet read.

#include <cstddef>
#include <cstdint>

namespace lzss::adapters {

class InPlaceMargin {
  public:
    void add(const std::uint8_t* bytes, std::size_t size);

    // For the bytes added so far, taken as the whole stream: a cut unit at
    // the end, or a pad byte, gives nothing and is only more to hold.
    std::uint64_t value() const { return read_ + ahead_ - made_; }

  private:
    std::uint64_t read_ = 0;  // stream bytes added
    std::uint64_t made_ = 0;  // bytes the complete units give
    // The most the bytes made have been ahead of the bytes read, at the end
    // of any unit. A buffer of read_ + ahead_ bytes holds the stream and
    // keeps every unit's output behind its unread input.
    std::uint64_t ahead_ = 0;
    unsigned flags_ = 0;  // the group's flag bits not used, above a 1 bit
    bool half_ = false;   // the first byte of a pair has passed
};

}  // namespace lzss::adapters
