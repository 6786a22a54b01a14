#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace lzss {

// Byte callbacks over memory, for in-process packing, tests and benchmarks.

struct MemorySource {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t pos;
};
int memory_read_byte(void* source);

// A fixed buffer; a write past its capacity fails.
struct MemorySink {
    std::uint8_t* data;
    std::size_t capacity;
    std::size_t size;
};
int memory_write_byte(void* sink, int c);

// Appends to a std::vector (the handle), which grows as needed.
int vector_write_byte(void* vector, int c);

}  // namespace lzss
