#pragma once

#include <stdio.h>  // getc_unlocked, putc_unlocked

#include <cstdint>
#include <cstdio>

namespace lzss {

// Byte callbacks over buffered binary streams; the handle is a std::FILE*.
// They are inline so that the codec can call them directly, without the
// indirect call, when it sees them installed. One thread owns each stream,
// so the unlocked forms are safe and spare a lock per byte.

inline int file_read_byte(void* file) {
    const int c = getc_unlocked(static_cast<std::FILE*>(file));
    return c == EOF ? -1 : c;
}

inline int file_write_byte(void* file, int c) {
    return putc_unlocked(c & 0xFF, static_cast<std::FILE*>(file)) == EOF ? -1 : 0;
}

// A stream that also counts the bytes that crossed it, for callers that must
// know how much was read or written when the stream has no position (a pipe).
struct CountedFile {
    std::FILE* file;
    std::uint64_t bytes;
};

// The same callbacks over a CountedFile handle; only bytes that arrived or
// were accepted are counted.

inline int counted_file_read_byte(void* counted) {
    auto* stream = static_cast<CountedFile*>(counted);
    const int c = file_read_byte(stream->file);
    if (c >= 0) ++stream->bytes;
    return c;
}

inline int counted_file_write_byte(void* counted, int c) {
    auto* stream = static_cast<CountedFile*>(counted);
    const int result = file_write_byte(stream->file, c);
    if (result == 0) ++stream->bytes;
    return result;
}

}  // namespace lzss
