// lzsspack COMMAND INPUT OUTPUT: packs or unpacks one file.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "commands.hpp"
#include "messages.hpp"
#include "os.hpp"
#include "threads.hpp"

namespace {

// Sends messages to standard output and warnings to standard error, each to
// the other when its own may not carry them, and nowhere when neither may:
// the exit status then tells.
void route(const cli::os::MessageStreams& streams) {
    std::FILE* const out = streams.out ? stdout : nullptr;
    std::FILE* const err = streams.err ? stderr : nullptr;
    cli::route_messages(out != nullptr ? out : err, err != nullptr ? err : out);
}

// Closes both files after a handler has run and reports what went wrong:
// a read error, a failed write or close, or a header that disagrees with
// its stream. Only a complete output reaches the output path.
bool finish(cli::os::Input& input, const char* input_path, cli::os::Output& output,
            const char* output_path, cli::Outcome outcome, const cli::Overflow& overflow) {
    const bool read_failed = outcome == cli::Outcome::cant_read || std::ferror(input.file) != 0;
    bool write_failed = outcome == cli::Outcome::cant_write || std::ferror(output.file) != 0;
    const bool bad_header = outcome == cli::Outcome::bad_header;
    const bool no_memory = outcome == cli::Outcome::out_of_memory;
    cli::os::close_input(input);
    if (read_failed || write_failed || bad_header || no_memory) {
        cli::os::discard_output(output);
    } else if (!cli::os::commit_output(output, output_path, input)) {
        write_failed = true;
    }

    if (read_failed) {
        cli::report_cant_read(input_path);
    } else if (write_failed) {
        cli::report_cant_write(output_path);
    } else if (bad_header) {
        cli::report_bad_header(input_path);
    } else if (no_memory) {
        cli::report_out_of_memory();
    } else if (overflow.what != nullptr) {
        cli::warn_header_overflow(output_path, overflow.what, overflow.value);
    }
    return !read_failed && !write_failed && !bad_header && !no_memory;
}

// What --help and --version print is their whole result: a closed standard
// output cannot take it.
int printed(void (*print)()) {
    if (cli::os::was_closed(1)) return EXIT_FAILURE;
    print();
    return std::fflush(stdout) == 0 && std::ferror(stdout) == 0 ? EXIT_SUCCESS : EXIT_FAILURE;
}

}  // namespace

int main(int argc, char* argv[]) {
    cli::os::start(argc, argv);
    route(cli::os::message_streams(nullptr, nullptr));
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) return printed(cli::print_usage);
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) return printed(cli::print_version);
    if (argc != 4) {
        cli::print_usage();
        return EXIT_FAILURE;
    }
    const char* word = argv[1];
    const char* input_path = argv[2];
    const char* output_path = argv[3];
    // Where messages go is settled before the first one: never into the data
    // or the input, whatever names they are given.
    cli::os::MessageStreams streams = cli::os::message_streams(input_path, output_path);
    route(streams);
    if (!cli::read_thread_limit()) return EXIT_FAILURE;

    // A FIFO that is also the output would never open for reading: no one
    // else writes to it. It is refused as the input once the word is known.
    const bool input_pipe = cli::os::is_input_pipe(input_path, output_path);
    cli::os::Input input;
    if (!input_pipe) {
        if (!cli::os::open_input(input_path, input)) {
            cli::report_cant_open_input(input_path);
            cli::print_usage();
            return EXIT_FAILURE;
        }
        cli::os::narrow(streams, input, nullptr);
        route(streams);
    }
    // The word is checked before the output is touched: a typo must not
    // destroy an existing file.
    const cli::Command* command = cli::find_command(word);
    if (command == nullptr) {
        cli::os::close_input(input);
        cli::report_unknown_command(word);
        cli::print_usage();
        return EXIT_FAILURE;
    }
    cli::os::Output output;
    const cli::os::OpenFailure failure = input_pipe
                                             ? cli::os::OpenFailure::is_input
                                             : cli::os::open_output(output_path, input, output);
    if (failure != cli::os::OpenFailure::none) {
        cli::os::close_input(input);
        cli::warn_output_refused(output_path, failure);
        cli::report_cant_open_output(output_path);
        cli::print_usage();
        return EXIT_FAILURE;
    }
    cli::os::narrow(streams, input, &output);
    route(streams);

    cli::Overflow overflow;
    const cli::Job job{input.file, output.file, output.start, &overflow, output.discards};
    const cli::Outcome outcome = command->handler(job);
    return finish(input, input_path, output, output_path, outcome, overflow) ? EXIT_SUCCESS
                                                                             : EXIT_FAILURE;
}
