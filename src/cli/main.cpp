// lzsspack COMMAND INPUT OUTPUT: packs or unpacks one file.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "commands.hpp"
#include "messages.hpp"
#include "os.hpp"

namespace {

// Closes both files after a handler has run and reports what went wrong:
// a read error, a failed write or close, or a header that did not fit. Only
// a complete output reaches the output path.
bool finish(cli::os::Input& input, const char* input_path, cli::os::Output& output,
            const char* output_path, cli::Outcome outcome) {
    const bool read_failed = std::ferror(input.file) != 0;
    bool write_failed = outcome == cli::Outcome::cant_write || std::ferror(output.file) != 0;
    const bool bad_header = outcome == cli::Outcome::bad_header;
    cli::os::close_input(input);
    if (read_failed || write_failed || bad_header) {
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
    }
    return !read_failed && !write_failed && !bad_header;
}

}  // namespace

int main(int argc, char* argv[]) {
    cli::os::start(argc, argv);
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        cli::print_usage();
        return EXIT_SUCCESS;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        cli::print_version();
        return EXIT_SUCCESS;
    }
    if (argc != 4) {
        cli::print_usage();
        return EXIT_FAILURE;
    }
    const char* word = argv[1];
    const char* input_path = argv[2];
    const char* output_path = argv[3];

    cli::os::Input input;
    if (!cli::os::open_input(input_path, input)) {
        cli::report_cant_open_input(input_path);
        cli::print_usage();
        return EXIT_FAILURE;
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
    const cli::os::OpenFailure failure = cli::os::open_output(output_path, input, output);
    if (failure != cli::os::OpenFailure::none) {
        cli::os::close_input(input);
        if (failure == cli::os::OpenFailure::is_input) cli::warn_output_is_input(output_path);
        cli::report_cant_open_output(output_path);
        cli::print_usage();
        return EXIT_FAILURE;
    }
    cli::send_messages_to(output.messages);

    const cli::Job job{input.file, output.file, output.start, output_path};
    const cli::Outcome outcome = command->handler(job);
    return finish(input, input_path, output, output_path, outcome) ? EXIT_SUCCESS : EXIT_FAILURE;
}
