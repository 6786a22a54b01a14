// Any bytes pack to exactly what the plain reference packer gives, unpack to
// themselves, and get in every framing the header and pad byte it promises.
#include <cstdint>
#include <vector>

#include "check.hpp"
#include "lzss/lzss.hpp"
#include "reference_packer.hpp"

using fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> input(data, size);
    const std::vector<std::uint8_t> stream = lzss::pack(input).bytes;
    check(stream == test::reference_pack(std::vector<std::uint8_t>(data, data + size)));
    check(lzss::unpack(stream).bytes == std::vector<std::uint8_t>(data, data + size));

    const std::size_t s = stream.size();
    for (const auto framing : {lzss::Framing::input_size, lzss::Framing::packed_length}) {
        for (const bool even : {false, true}) {
            const lzss::Packed packed = lzss::pack(input, framing, even);
            check(packed.status == lzss::Status::ok);
            const std::vector<std::uint8_t>& out = packed.bytes;
            const bool pad = even && s % 2 == 1;
            check(out.size() == 2 + s + (pad ? 1 : 0));
            check(out.size() <= lzss::max_packed_size(size));
            check(std::equal(stream.begin(), stream.end(), out.begin() + 2));
            if (pad) check(out.back() == (s & 0xFF));
            const unsigned header =
                framing == lzss::Framing::input_size ? out[0] | out[1] << 8 : out[0] << 8 | out[1];
            const std::size_t value = framing == lzss::Framing::input_size ? size : s + 2;
            check(header == (value & 0xFFFF));
            check(lzss::unpack(out, framing).bytes == std::vector<std::uint8_t>(data, data + size));
        }
    }
    const std::vector<std::uint8_t> padded = lzss::pack(input, lzss::Framing::bare, true).bytes;
    check(lzss::unpack(padded).bytes == std::vector<std::uint8_t>(data, data + size));
    return 0;
}
