#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "lzss/export.h"

namespace lzss {

// Byte and block callbacks over buffered binary streams; the handle is a
// std::FILE*. One thread owns each stream.
LZSS_API int file_read_byte(void* file);
LZSS_API int file_write_byte(void* file, int c);
LZSS_API std::size_t file_read_block(void* file, std::uint8_t* to, std::size_t n);
LZSS_API std::size_t file_write_block(void* file, const std::uint8_t* from, std::size_t n);

// A stream that also counts the bytes that crossed it, for callers that must
// know how much was read or written when the stream has no position (a pipe).
struct CountedFile {
    std::FILE* file;
    std::uint64_t bytes;
};

// The same callbacks over a CountedFile handle; only bytes that arrived or
// were accepted are counted.
LZSS_API int counted_file_read_byte(void* counted);
LZSS_API int counted_file_write_byte(void* counted, int c);
LZSS_API std::size_t counted_file_read_block(void* counted, std::uint8_t* to, std::size_t n);
LZSS_API std::size_t counted_file_write_block(void* counted, const std::uint8_t* from,
                                              std::size_t n);

}  // namespace lzss
