#include "handlers.hpp"

#include <cstddef>
#include <span>

#include "os.hpp"
#include "threads.hpp"

namespace cli {

namespace {

// The input as the packer and unpacker read it, a block at a time: 0 at its
// end, -1 once reading has failed.
struct ReadFile {
    std::FILE* file;

    std::ptrdiff_t operator()(std::span<std::uint8_t> buffer) const {
        const std::size_t got = std::fread(buffer.data(), 1, buffer.size(), file);
        if (got > 0) return static_cast<std::ptrdiff_t>(got);
        return std::ferror(file) != 0 ? -1 : 0;
    }
};

struct WriteFile {
    std::FILE* file;

    bool operator()(std::span<const std::uint8_t> bytes) const {
        return std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    }
};

Outcome outcome_of(lzss::Status status) {
    switch (status) {
        case lzss::Status::ok:
            return Outcome::done;
        case lzss::Status::read_failed:
            return Outcome::cant_read;
        case lzss::Status::bad_header:
            return Outcome::bad_header;
        case lzss::Status::out_of_memory:
            return Outcome::out_of_memory;
        default:
            break;
    }
    return Outcome::cant_write;
}

}  // namespace

Outcome pack(const Job& job, lzss::Framing framing, bool even) {
    const bool header = framing != lzss::Framing::bare;
    // Room for the header goes first: an output that cannot be positioned
    // (a pipe, a terminal) could only get the header after the stream. The
    // null device keeps nothing, a header no more than the rest.
    if (header && !job.output_discards &&
        (job.output_start < 0 || !os::seek(job.output, job.output_start + lzss::HEADER_SIZE))) {
        return Outcome::cant_write;
    }

    lzss::Packer packer({framing, even, packing_threads()});
    // Without the memory threads need, one thread packs the same bytes.
    if (packer.status() == lzss::Status::out_of_memory) packer = lzss::Packer({framing, even, 1});
    if (!packer) return outcome_of(packer.status());
    const lzss::Streamed packed = packer.pack(ReadFile{job.input}, WriteFile{job.output});
    if (!packed) return outcome_of(packed.status);
    if (!header) return Outcome::done;
    if (packed.header_wrapped) {
        job.overflow->what = framing == lzss::Framing::input_size ? "input size" : "packed length";
        job.overflow->value = packed.header_value;
    }
    if (job.output_discards) return Outcome::done;

    // The header goes in last, at the start; the position is then put back
    // at the end, where whoever shares the output (a shell's redirection)
    // goes on writing. A header that did not land right after the start (an
    // output that appends, whatever the position) is a failed write.
    const std::int64_t end = os::tell(job.output);
    if (end < 0 || !os::seek(job.output, job.output_start) ||
        std::fwrite(packed.header.data(), 1, packed.header.size(), job.output) !=
            packed.header.size() ||
        std::fflush(job.output) != 0 ||
        os::tell(job.output) != job.output_start + lzss::HEADER_SIZE ||
        !os::seek(job.output, end)) {
        return Outcome::cant_write;
    }
    return Outcome::done;
}

namespace {

Outcome unpack_with(const Job& job, lzss::Framing framing, bool even) {
    lzss::Unpacker unpacker({framing, even});
    if (!unpacker) return outcome_of(unpacker.status());
    return outcome_of(unpacker.unpack(ReadFile{job.input}, WriteFile{job.output}).status);
}

}  // namespace

Outcome unpack(const Job& job, bool even) {
    return unpack_with(job, lzss::Framing::bare, even);
}

Outcome unpack_framed(const Job& job, lzss::Framing framing) {
    return unpack_with(job, framing, false);
}

}  // namespace cli
