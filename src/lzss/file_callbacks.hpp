#pragma once

#include <cstdint>
#include <cstdio>

namespace lzss {

// Byte callbacks over buffered binary streams; the handle is a std::FILE*.
int file_read_byte(void* file);
int file_write_byte(void* file, int c);

// A stream that also counts the bytes that crossed it, for callers that must
// know how much was read or written when the stream has no position (a pipe).
struct CountedFile {
    std::FILE* file;
    std::uint64_t bytes;
};

// The same callbacks over a CountedFile handle; only bytes that arrived or
// were accepted are counted.
int counted_file_read_byte(void* counted);
int counted_file_write_byte(void* counted, int c);

}  // namespace lzss
