// Any bytes decode without fault, to a bounded output; a sink that fails
// stops decoding with a prefix of the full output.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "lzss/codec.hpp"
#include "lzss/lzss.hpp"
#include "lzss/memory_callbacks.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::uint8_t> out = lzss::unpack({data, size});
    // The densest stream is a flag byte and eight 2-byte pairs of 18 bytes.
    if (out.size() > 9 * size) __builtin_trap();

    std::uint8_t buffer[64];
    lzss::MemorySource in{data, size, 0};
    lzss::MemorySink sink{buffer, size % (sizeof buffer + 1), 0};
    auto codec = std::make_unique<lzss::LzssCodec>();
    codec->source = &in;
    codec->sink = &sink;
    codec->read_byte = lzss::memory_read_byte;
    codec->write_byte = lzss::memory_write_byte;
    codec->decode();
    if (sink.size > sink.capacity || sink.size > out.size()) __builtin_trap();
    if (sink.size > 0 && std::memcmp(buffer, out.data(), sink.size) != 0) __builtin_trap();
    if (sink.size < out.size() && sink.size != sink.capacity) __builtin_trap();
    return 0;
}
