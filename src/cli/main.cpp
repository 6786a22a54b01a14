// lzsspack COMMAND INPUT OUTPUT: packs or unpacks one file.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "commands.hpp"
#include "messages.hpp"
#include "os.hpp"
#include "threads.hpp"

namespace {

// Sends messages and warnings where they can do no harm: not into standard
// output or error when that carries the data (`data_stream`, 1 or 2), nor
// into the input's own file.
void route(const cli::os::Input* input, int data_stream) {
    const bool out_free = data_stream != 1 && !(input && cli::os::writes_to_input(stdout, *input));
    const bool err_free = data_stream != 2 && !(input && cli::os::writes_to_input(stderr, *input));
    std::FILE* const out = out_free ? stdout : nullptr;
    std::FILE* const err = err_free ? stderr : nullptr;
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

// What --help and --version print is their whole result.
int printed(void (*print)()) {
    print();
    return std::fflush(stdout) == 0 && std::ferror(stdout) == 0 ? EXIT_SUCCESS : EXIT_FAILURE;
}

}  // namespace

int main(int argc, char* argv[]) {
    cli::os::start(argc, argv);
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) return printed(cli::print_usage);
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) return printed(cli::print_version);
    if (argc != 4) {
        cli::print_usage();
        return EXIT_FAILURE;
    }
    if (!cli::read_thread_limit()) return EXIT_FAILURE;
    const char* word = argv[1];
    const char* input_path = argv[2];
    const char* output_path = argv[3];
    const int data_stream = std::strcmp(output_path, "-") == 0 ? 1 : -1;
    route(nullptr, data_stream);

    cli::os::Input input;
    if (!cli::os::open_input(input_path, input)) {
        cli::report_cant_open_input(input_path);
        cli::print_usage();
        return EXIT_FAILURE;
    }
    route(&input, data_stream);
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
    const cli::os::OpenFailure failure = cli::os::open_output(output_path, input, output);
    if (failure != cli::os::OpenFailure::none) {
        cli::os::close_input(input);
        if (failure == cli::os::OpenFailure::is_input) cli::warn_output_is_input(output_path);
        cli::report_cant_open_output(output_path);
        cli::print_usage();
        return EXIT_FAILURE;
    }
    route(&input, output.standard_stream);

    cli::Overflow overflow;
    const cli::Job job{input.file, output.file, output.start, &overflow};
    const cli::Outcome outcome = command->handler(job);
    return finish(input, input_path, output, output_path, outcome, overflow) ? EXIT_SUCCESS
                                                                             : EXIT_FAILURE;
}
