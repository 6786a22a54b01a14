#include "handlers.hpp"

#include "lzss/codec.hpp"
#include "lzss/file_callbacks.hpp"

namespace cli {

int unpack(const Job& job, bool even) {
    // Counting the unpacked bytes, rather than asking the output for its
    // position, keeps the pad rule right on pipes and terminals.
    lzss::CountedFile out{job.output, 0};
    lzss::LzssCodec codec{};
    codec.source = job.input;
    codec.sink = &out;
    codec.read_byte = lzss::file_read_byte;
    codec.write_byte = lzss::counted_file_write_byte;
    codec.decode();
    if (even && (out.bytes & 1) != 0) std::fputc(0x00, job.output);
    return 0;
}

}  // namespace cli
