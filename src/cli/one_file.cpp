// The steps of a run on one input and one output that every form of the
// command line shares.
#include "one_file.hpp"

#include <cstdio>

#include "messages.hpp"

namespace cli {

// Sends messages to standard output and warnings to standard error, each to
// the other when its own may not carry them, and nowhere when neither may:
// the exit status then tells.
void route(const os::MessageStreams& streams) {
    std::FILE* const out = streams.out ? stdout : nullptr;
    std::FILE* const err = streams.err ? stderr : nullptr;
    route_messages(out != nullptr ? out : err, err != nullptr ? err : out);
}

// The progress display may only go to standard error on a terminal, when
// the warnings may go there, and when no terminal is the data's own (a
// line drawn over what is typed or shown there would garble it).
std::FILE* progress_terminal(const os::MessageStreams& streams, const os::Input& input,
                             const os::Output& output) {
    const bool shown = streams.err && os::is_terminal(stderr) && !os::is_terminal(input.file) &&
                       !os::is_terminal(output.file);
    return shown ? stderr : nullptr;
}

// Closes both files after a handler has run and reports what went wrong:
// a read error, a failed write or close, or a header that disagrees with
// its stream. Only a complete output reaches the output path.
bool finish(os::Input& input, const char* input_path, os::Output& output, const char* output_path,
            Outcome outcome, const Summary& summary, bool verbose, bool quiet) {
    const bool read_failed = outcome == Outcome::cant_read || std::ferror(input.file) != 0;
    bool write_failed = outcome == Outcome::cant_write || std::ferror(output.file) != 0;
    const bool bad_header = outcome == Outcome::bad_header;
    const bool no_memory = outcome == Outcome::out_of_memory;
    os::close_input(input);
    if (read_failed || write_failed || bad_header || no_memory) {
        os::discard_output(output);
    } else if (!os::commit_output(output, output_path, input)) {
        write_failed = true;
    }

    if (read_failed) {
        explain(input_path, input.reason);
        report_cant_read(input_path);
    } else if (write_failed) {
        explain(output_path, output.reason);
        report_cant_write(output_path);
    } else if (bad_header) {
        explain_bad_header(input_path, summary);
        report_bad_header(input_path);
    } else if (no_memory) {
        report_out_of_memory();
    } else {
        if (summary.overflow != nullptr && !quiet) {
            warn_header_overflow(output_path, summary.overflow, summary.header_value);
        }
        if (verbose) report_summary(input_path, output_path, summary);
    }
    return !read_failed && !write_failed && !bad_header && !no_memory;
}

}  // namespace cli
