// Packs and unpacks through the library; exits 0 when the bytes are right.
#include <cstdio>
#include <vector>

#include <lzss/lzss.hpp>

int main() {
    const std::vector<std::uint8_t> input{'a', 'b'};
    const std::vector<std::uint8_t> expected{0x00, 0x05, 0x03, 0x61, 0x62, 0x03};
    const lzss::Packed packed = lzss::pack(input, lzss::Framing::packed_length, true);
    const lzss::Packed bare = lzss::pack(input);
    const bool ok = packed && packed.bytes == expected && lzss::unpack(bare.bytes).bytes == input;
    std::puts(ok ? "consumer: ok" : "consumer: wrong bytes");
    return ok ? 0 : 1;
}
