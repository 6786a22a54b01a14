// Any bytes decode without fault, to a bounded output, and the in-memory
// unpack, both block decoders (the larger through one record reused by every
// run) and decoding one byte at a time into a growing vector all agree; a
// sink that fails, one byte at a time or part way through a block, stops
// decoding with a prefix of the full output. As a framed file, the same
// bytes are unpacked exactly when their header fits their stream.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "byte_callbacks.hpp"
#include "check.hpp"
#include "core/block_decoder.hpp"
#include "core/memory_streams.hpp"
#include "lzss/lzss.hpp"

namespace {

using fuzz::check;
using Bytes = std::vector<std::uint8_t>;

// The plain decoder, a byte at a time.
void decode_into(const std::uint8_t* data, std::size_t size, void* sink, test::ByteWriter write) {
    lzss::MemorySource in{data, size, 0};
    test::decode_bytes(test::memory_read_byte, &in, write, sink);
}

// Decodes through one of the block decoders into a sink of `capacity`.
Bytes decode_blocks_into(const Bytes& stream, std::size_t capacity, bool small) {
    static const auto blocks = std::make_unique<lzss::DecoderBlocks>();
    lzss::MemorySource in{stream.data(), stream.size(), 0};
    Bytes out(capacity);
    lzss::MemorySink sink{out.data(), out.size(), 0};
    if (small) {
        lzss::decode_small_blocks(lzss::memory_read_block, lzss::memory_write_block, &in, &sink);
    } else {
        lzss::decode_blocks(*blocks, lzss::memory_read_block, lzss::memory_write_block, &in, &sink);
    }
    out.resize(sink.size);
    return out;
}

// The header rules spelled out once more, plainly, for the framed forms.
void check_framed(const std::uint8_t* data, std::size_t size) {
    for (const auto framing : {lzss::Framing::input_size, lzss::Framing::packed_length}) {
        const lzss::Unpacked result = lzss::unpack({data, size}, framing);
        if (size < 2) {
            check(result.status == lzss::Status::bad_header);
            continue;
        }
        const Bytes bare = lzss::unpack({data + 2, size - 2}).bytes;
        const std::size_t rest = size - 2;
        bool fits;
        if (framing == lzss::Framing::input_size) {
            fits = (data[0] | data[1] << 8) == static_cast<int>(bare.size() % 65536);
        } else {
            const std::size_t header = static_cast<std::size_t>(data[0] << 8 | data[1]);
            fits = (rest + 2) % 65536 == header ||
                   (rest % 2 == 0 && rest > 0 && (rest + 1) % 65536 == header);
        }
        check(result.status == (fits ? lzss::Status::ok : lzss::Status::bad_header));
        check(fits ? result.bytes == bare : result.bytes.empty());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Bytes full;
    decode_into(data, size, &full, test::vector_write_byte);
    // The densest stream is a flag byte and eight 2-byte pairs of 18 bytes.
    check(full.size() <= 9 * size);
    check(lzss::unpack({data, size}).bytes == full);

    std::uint8_t buffer[64];
    lzss::MemorySink sink{buffer, size % (sizeof buffer + 1), 0};
    decode_into(data, size, &sink, test::memory_write_byte);
    check(sink.size <= sink.capacity && sink.size <= full.size());
    check(sink.size == 0 || std::memcmp(buffer, full.data(), sink.size) == 0);
    check(sink.size == full.size() || sink.size == sink.capacity);

    const Bytes stream(data, data + size);
    for (const bool small : {false, true}) {
        check(decode_blocks_into(stream, full.size() + 1, small) == full);
        const std::size_t part = full.size() * (size % 8) / 8;
        check(decode_blocks_into(stream, part, small) == Bytes(full.begin(), full.begin() + part));
    }

    check_framed(data, size);
    return 0;
}
