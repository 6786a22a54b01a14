#include "lzss/memory_callbacks.hpp"

namespace lzss {

int memory_read_byte(void* source) {
    auto* in = static_cast<MemorySource*>(source);
    return in->pos < in->size ? in->data[in->pos++] : -1;
}

int memory_write_byte(void* sink, int c) {
    auto* out = static_cast<MemorySink*>(sink);
    if (out->size == out->capacity) return -1;
    out->data[out->size++] = static_cast<std::uint8_t>(c);
    return 0;
}

int vector_write_byte(void* vector, int c) {
    // Running out of memory is a failed write like any other, not an exception.
    try {
        static_cast<std::vector<std::uint8_t>*>(vector)->push_back(static_cast<std::uint8_t>(c));
    } catch (...) {
        return -1;
    }
    return 0;
}

}  // namespace lzss
