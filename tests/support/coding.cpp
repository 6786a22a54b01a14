// Packing and unpacking through fresh codec records, as the tests that look
// inside the codec want them.
#include <memory>

#include "byte_callbacks.hpp"
#include "bytes.hpp"
#include "core/codec.hpp"
#include "core/decoder.hpp"
#include "core/memory_streams.hpp"
#include "lzss/lzss.hpp"

namespace test {

namespace {

// One encode or decode into a sink of `capacity` bytes; with `byte_by_byte`,
// every byte goes through the byte callbacks: the plain decoder's, or
// blocks made of them for encode.
Bytes code(const Bytes& input, std::size_t capacity, bool packing, std::int64_t* packed_size,
           bool byte_by_byte = false, const lzss::tree::ChainRules& rules = {}) {
    lzss::MemorySource in{input.data(), input.size(), 0};
    Bytes out(capacity);
    lzss::MemorySink sink{out.data(), out.size(), 0};
    ByteSource bytes_in{memory_read_byte, &in};
    ByteSink bytes_out{memory_write_byte, &sink};
    const lzss::BlockSource source = byte_by_byte ? bytes_in.blocks() : lzss::block_source(in);
    const lzss::BlockSink to = byte_by_byte ? bytes_out.blocks() : lzss::block_sink(sink);
    if (packing) {
        auto codec = std::make_unique<lzss::LzssCodec>();
        codec->chain_rules = rules;
        const std::int64_t size = codec->encode(source, to);
        if (packed_size != nullptr) *packed_size = size;
    } else if (byte_by_byte) {
        decode_bytes(memory_read_byte, &in, memory_write_byte, &sink);
    } else {
        lzss::decode(source, to);
    }
    out.resize(sink.size);
    return out;
}

}  // namespace

Bytes pack(const Bytes& input, std::int64_t* packed_size) {
    return code(input, lzss::max_packed_size(input.size()), true, packed_size);
}

Bytes pack(const Bytes& input, const lzss::tree::ChainRules& rules) {
    return code(input, lzss::max_packed_size(input.size()), true, nullptr, false, rules);
}

Bytes unpack_into(const Bytes& stream, std::size_t capacity, bool byte_by_byte) {
    return code(stream, capacity, false, nullptr, byte_by_byte);
}

// No stream unpacks to more than 9 bytes for each of its own.
Bytes unpack(const Bytes& stream) {
    return code(stream, 9 * stream.size(), false, nullptr);
}

}  // namespace test
