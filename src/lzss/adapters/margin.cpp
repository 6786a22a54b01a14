#include "adapters/margin.hpp"

#include "core/pair_unit.hpp"

namespace lzss::adapters {

void InPlaceMargin::add(const std::uint8_t* bytes, std::size_t size) {
    for (std::size_t k = 0; k < size; ++k) {
        const std::uint8_t c = bytes[k];
        ++read_;
        // A flag byte: its bits with a 1 above them, which marks the group's
        // end once it is all that is left.
        if (flags_ <= 1) {
            flags_ = c | 0x100u;
            continue;
        }
        unsigned length = 1;
        if ((flags_ & 1) == 0) {
            if (!half_) {
                half_ = true;
                continue;
            }
            half_ = false;
            length = pair_length(c);
        }
        flags_ >>= 1;
        made_ += length;
        if (made_ > read_ && made_ - read_ > ahead_) ahead_ = made_ - read_;
    }
}

}  // namespace lzss::adapters
