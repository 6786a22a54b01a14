#include "lzss/file_callbacks.hpp"

#include <stdio.h>  // getc_unlocked, putc_unlocked

namespace lzss {

// One thread owns each stream, so the unlocked forms are safe and spare a
// lock per byte.

int file_read_byte(void* file) {
    const int c = getc_unlocked(static_cast<std::FILE*>(file));
    return c == EOF ? -1 : c;
}

int file_write_byte(void* file, int c) {
    return putc_unlocked(c & 0xFF, static_cast<std::FILE*>(file)) == EOF ? -1 : 0;
}

int counted_file_read_byte(void* counted) {
    auto* stream = static_cast<CountedFile*>(counted);
    const int c = file_read_byte(stream->file);
    if (c >= 0) ++stream->bytes;
    return c;
}

int counted_file_write_byte(void* counted, int c) {
    auto* stream = static_cast<CountedFile*>(counted);
    const int result = file_write_byte(stream->file, c);
    if (result == 0) ++stream->bytes;
    return result;
}

}  // namespace lzss
