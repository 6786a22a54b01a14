/*
 * Adapts stdio streams to the codec's byte and block callbacks. The counted forms pass their
 * wrapped stream to the plain ones and add what these report as moved, so both forms return the
 * same results.
 */
#include "adapters/file_callbacks.hpp"

#include "core/platform.hpp"

namespace lzss {

// Each stream has one owner, so the forms that skip the stream's lock are
// safe.
using platform::get_byte;
using platform::put_byte;

int file_read_byte(void* file) {
    const int c = get_byte(static_cast<std::FILE*>(file));
    // EOF is only promised to be negative, so it is mapped to a fixed -1, for end of input and
    // read errors alike.
    return c == EOF ? -1 : c;
}

int file_write_byte(void* file, int c) {
    return put_byte(c & 0xFF, static_cast<std::FILE*>(file)) == EOF ? -1 : 0;
}

std::size_t file_read_block(void* file, std::uint8_t* to, std::size_t n) {
    // With an item size of 1, a short read returns the exact number of bytes.
    return std::fread(to, 1, n, static_cast<std::FILE*>(file));
}

std::size_t file_write_block(void* file, const std::uint8_t* from, std::size_t n) {
    return std::fwrite(from, 1, n, static_cast<std::FILE*>(file));
}

int counted_file_read_byte(void* counted) {
    auto* stream = static_cast<CountedFile*>(counted);
    const int c = file_read_byte(stream->file);
    // A zero byte is data and counts too.
    if (c >= 0) ++stream->bytes;
    return c;
}

int counted_file_write_byte(void* counted, int c) {
    auto* stream = static_cast<CountedFile*>(counted);
    const int result = file_write_byte(stream->file, c);
    if (result == 0) ++stream->bytes;
    return result;
}

std::size_t counted_file_read_block(void* counted, std::uint8_t* to, std::size_t n) {
    auto* stream = static_cast<CountedFile*>(counted);
    const std::size_t got = file_read_block(stream->file, to, n);
    stream->bytes += got;
    return got;
}

std::size_t counted_file_write_block(void* counted, const std::uint8_t* from, std::size_t n) {
    auto* stream = static_cast<CountedFile*>(counted);
    const std::size_t written = file_write_block(stream->file, from, n);
    // Counts bytes stdio accepted; a buffered stream may still fail to flush them later.
    stream->bytes += written;
    return written;
}

}  // namespace lzss
