// Any bytes pack to exactly what the plain reference packer gives, unpack to
// themselves, and get in every framing the header and pad byte it promises;
// streamed through a packer and an unpacker in pieces of any size, they give
// the same.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "check.hpp"
#include "lzss/lzss.hpp"
#include "reference_packer.hpp"

using fuzz::check;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Hands out `bytes` at most `piece` at a time.
struct Pieces {
    // A reference, not a copy: the vector must outlive the call that reads from it.
    const Bytes& bytes;
    std::size_t piece;
    std::size_t pos = 0;

    // Each call gives the least of the buffer's room, the bytes left and `piece`. With 100 bytes,
    // a piece of 38 and a large enough buffer, the calls return 38, 38, 24 and then 0, which ends
    // the input. A piece of 0 would end it at once, so callers pass at least 1.
    std::ptrdiff_t operator()(std::span<std::uint8_t> buffer) {
        const std::size_t n = std::min({buffer.size(), bytes.size() - pos, piece});
        std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(pos), n, buffer.begin());
        pos += n;
        return static_cast<std::ptrdiff_t>(n);
    }
};

// The file a packer streams: the header it hands back, then what it wrote.
Bytes pack_streamed(const Bytes& input, lzss::Framing framing, bool even, std::size_t piece) {
    lzss::Packer packer({framing, even});
    Bytes out;
    const lzss::Streamed r =
        packer.pack(Pieces{input, piece}, [&](std::span<const std::uint8_t> b) {
            out.insert(out.end(), b.begin(), b.end());
            return true;
        });
    // The size check shows that the packer took every piece, not just that it ended without an
    // error.
    check(r.status == lzss::Status::ok && r.input_size == input.size());
    out.insert(out.begin(), r.header.begin(), r.header.begin() + r.header_size);
    return out;
}

Bytes unpack_streamed(const Bytes& file, lzss::Framing framing, std::size_t piece) {
    lzss::Unpacker unpacker({framing});
    Bytes out;
    const lzss::Streamed r =
        unpacker.unpack(Pieces{file, piece}, [&](std::span<const std::uint8_t> b) {
            out.insert(out.end(), b.begin(), b.end());
            return true;
        });
    check(r.status == lzss::Status::ok);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> input(data, size);
    const std::vector<std::uint8_t> stream = lzss::pack(input).bytes;
    // Once this holds, `stream` serves as the known answer for the framed and streamed forms
    // below.
    check(stream == test::reference_pack(std::vector<std::uint8_t>(data, data + size)));
    check(lzss::unpack(stream).bytes == std::vector<std::uint8_t>(data, data + size));

    const std::size_t s = stream.size();
    for (const auto framing : {lzss::Framing::input_size, lzss::Framing::packed_length}) {
        for (const bool even : {false, true}) {
            const lzss::Packed packed = lzss::pack(input, framing, even);
            check(packed.status == lzss::Status::ok);
            const std::vector<std::uint8_t>& out = packed.bytes;
            // The 2 header bytes do not change the parity, so the stream's length alone decides: 5
            // stream bytes make a file of 2 + 5 + 1 = 8.
            const bool pad = even && s % 2 == 1;
            check(out.size() == 2 + s + (pad ? 1 : 0));
            check(out.size() <= lzss::max_packed_size(size));
            check(std::equal(stream.begin(), stream.end(), out.begin() + 2));
            // The pad byte is the low byte of the stream's length: 45 for a length of 301.
            if (pad) check(out.back() == (s & 0xFF));
            // The two framings store their value in opposite byte orders, the input size with its
            // low byte first.
            const unsigned header =
                framing == lzss::Framing::input_size ? out[0] | out[1] << 8 : out[0] << 8 | out[1];
            // Only the low 16 bits are kept: an input of 65,541 bytes has the header value 5.
            const std::size_t value = framing == lzss::Framing::input_size ? size : s + 2;
            check(header == (value & 0xFFFF));
            check(lzss::unpack(out, framing).bytes == std::vector<std::uint8_t>(data, data + size));
            // Taken from the middle input byte, so the fuzzer can vary it: from 1 to 9,436 bytes.
            // Empty input has no such byte and uses 1.
            const std::size_t piece = 1 + (size != 0 ? data[size / 2] : 0) * 37;
            const Bytes original(data, data + size);
            check(pack_streamed(original, framing, even, piece) == out);
            check(unpack_streamed(out, framing, piece) == original);
        }
    }
    // Without a header nothing tells the unpacker that a pad byte follows, so it must come out as
    // no data at all.
    const std::vector<std::uint8_t> padded = lzss::pack(input, lzss::Framing::bare, true).bytes;
    check(lzss::unpack(padded).bytes == std::vector<std::uint8_t>(data, data + size));
    return 0;
}
