#include "handlers.hpp"

#include <cstddef>
#include <span>

namespace cli {

namespace {

// The input as the packer and unpacker read it, a block at a time: 0 at its
// end, -1 once reading has failed. The library calls it on this thread, so
// it counts the bytes for the progress display too.
struct ReadFile {
    os::Input& input;
    Progress& progress;

    std::ptrdiff_t operator()(std::span<std::uint8_t> buffer) const {
        // The first end of the input is its end: a terminal gives one for
        // each Ctrl-D, and what is typed after it is no longer this input.
        if (std::feof(input.file) != 0) return 0;
        os::clear_c_library_error();
        const std::size_t got = std::fread(buffer.data(), 1, buffer.size(), input.file);
        progress.read(got);
        const bool failed = got < buffer.size() && std::ferror(input.file) != 0;
        if (failed && !input.reason.known()) input.reason = os::c_library_error();
        if (got > 0) return static_cast<std::ptrdiff_t>(got);
        return failed ? -1 : 0;
    }
};

struct WriteFile {
    os::Output& output;

    bool operator()(std::span<const std::uint8_t> bytes) const {
        os::clear_c_library_error();
        if (std::fwrite(bytes.data(), 1, bytes.size(), output.file) == bytes.size()) {
            os::written(output, bytes.size());
            return true;
        }
        output.failed(os::c_library_error());
        return false;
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

void summarize(const Job& job, lzss::Framing framing, const lzss::Streamed& streamed) {
    job.summary.framing = framing;
    job.summary.input_bytes = streamed.input_size;
    job.summary.output_bytes = streamed.output_size;
    job.summary.header = streamed.header_size > 0;
    job.summary.header_value = streamed.header_value;
}

// The output's position could not be set or read.
Outcome cant_position(const Job& job) {
    job.output.failed(os::c_library_error());
    return Outcome::cant_write;
}

}  // namespace

Outcome pack(const Job& job, lzss::Framing framing, bool even) {
    const bool header = framing != lzss::Framing::bare;
    os::Output& output = job.output;
    // Room for the header goes first: an output that cannot be positioned
    // (a pipe, a terminal) could only get the header after the stream. The
    // null device keeps nothing, a header no more than the rest.
    if (header && !output.discards) {
        if (output.start < 0) {
            output.failed(os::Reason::own(
                "a header needs an output that can be positioned, not a pipe, a terminal or "
                "a file opened for appending"));
            return Outcome::cant_write;
        }
        os::clear_c_library_error();
        if (!os::seek(output.file, output.start + lzss::HEADER_SIZE)) return cant_position(job);
    }
    // Some devices take any position and keep none (/dev/zero stays at 0),
    // so the header would land anywhere: refused before the input is read.
    // One that would fail any write (/dev/full) says that instead, the
    // reason a write gives.
    if (header && !output.discards && os::tell(output.file) != output.start + lzss::HEADER_SIZE) {
        if (!os::takes_writes(output)) return Outcome::cant_write;
        output.failed(os::Reason::own(
            "a header needs an output that can be positioned, and this device keeps no position"));
        return Outcome::cant_write;
    }

    lzss::Packer packer({framing, even, job.threads, job.best});
    // Without the memory threads need, one thread packs the same bytes.
    if (packer.status() == lzss::Status::out_of_memory) {
        packer = lzss::Packer({framing, even, 1, job.best});
    }
    if (!packer) return outcome_of(packer.status());
    const lzss::Streamed packed = packer.pack(ReadFile{job.input, job.progress}, WriteFile{output});
    summarize(job, framing, packed);
    if (!packed) return outcome_of(packed.status);
    job.summary.margin = static_cast<std::int64_t>(packer.in_place_margin());
    if (!header) return Outcome::done;
    job.summary.output_bytes += packed.header_size;
    if (packed.header_wrapped) {
        job.summary.overflow =
            framing == lzss::Framing::input_size ? "input size" : "packed length";
    }
    if (output.discards) return Outcome::done;

    // The header goes in last, at the start; the position is then put back
    // at the end, where whoever shares the output (a shell's redirection)
    // goes on writing. A header that did not land right after the start (an
    // output that appends, whatever the position) is a failed write.
    os::clear_c_library_error();
    const std::int64_t end = os::tell(output.file);
    if (end < 0 || !os::seek(output.file, output.start)) return cant_position(job);
    if (!WriteFile{output}(packed.header)) return Outcome::cant_write;
    os::clear_c_library_error();
    if (std::fflush(output.file) != 0) {
        output.failed(os::c_library_error());
        return Outcome::cant_write;
    }
    if (os::tell(output.file) != output.start + lzss::HEADER_SIZE) {
        output.failed(os::Reason::own(
            "the header did not land at the start of the output: it is opened for appending"));
        return Outcome::cant_write;
    }
    os::clear_c_library_error();
    if (!os::seek(output.file, end)) return cant_position(job);
    return Outcome::done;
}

namespace {

Outcome unpack_with(const Job& job, lzss::Framing framing, bool even) {
    lzss::Unpacker unpacker({framing, even});
    if (!unpacker) return outcome_of(unpacker.status());
    const lzss::Streamed unpacked =
        unpacker.unpack(ReadFile{job.input, job.progress}, WriteFile{job.output});
    summarize(job, framing, unpacked);
    return outcome_of(unpacked.status);
}

}  // namespace

Outcome unpack(const Job& job, bool even) {
    return unpack_with(job, lzss::Framing::bare, even);
}

Outcome unpack_framed(const Job& job, lzss::Framing framing) {
    return unpack_with(job, framing, false);
}

}  // namespace cli
