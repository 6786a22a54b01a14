// lzsspack COMMAND INPUT OUTPUT: packs or unpacks one file.
#include <cstdio>
#include <cstdlib>

#include "commands.hpp"
#include "files.hpp"
#include "messages.hpp"
#include "threads.hpp"

int main(int argc, char* argv[]) {
    if (!cli::read_thread_limit()) return EXIT_FAILURE;
    if (argc != 4) {
        cli::print_usage();
        return EXIT_FAILURE;
    }
    const char* word = argv[1];
    const char* input_path = argv[2];
    const char* output_path = argv[3];

    std::FILE* input = cli::open_input(input_path);
    if (input == nullptr) {
        cli::report_cant_open_input(input_path);
        cli::print_usage();
        return EXIT_FAILURE;
    }
    // The word is checked before the output is touched: a typo must not
    // destroy an existing file.
    const cli::Command* command = cli::find_command(word);
    if (command == nullptr) {
        std::fclose(input);
        cli::report_unknown_command(word);
        cli::print_usage();
        return EXIT_FAILURE;
    }
    std::FILE* output = cli::replace_output(output_path, input);
    if (output == nullptr) {
        std::fclose(input);
        cli::report_cant_open_output(output_path);
        cli::print_usage();
        return EXIT_FAILURE;
    }

    const cli::Job job{input, output, output_path};
    const bool complete = command->handler(job) == 0;
    return cli::close_streams(input, input_path, output, output_path, complete) ? EXIT_SUCCESS
                                                                                : EXIT_FAILURE;
}
