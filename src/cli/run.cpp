// The command line, from the arguments to the exit status.
#include "run.hpp"

#include <cstdio>
#include <cstdlib>

#include "batch.hpp"
#include "commands.hpp"
#include "messages.hpp"
#include "one_file.hpp"
#include "options.hpp"
#include "os.hpp"
#include "progress.hpp"
#include "thread_limit.hpp"

namespace cli {

namespace {

// What --help and --version print is their whole result: a closed standard
// output cannot take it.
int printed(void (*print)()) {
    if (os::was_closed(1)) return EXIT_FAILURE;
    os::clear_c_library_error();
    print();
    if (std::fflush(stdout) == 0 && std::ferror(stdout) == 0) return EXIT_SUCCESS;
    explain("-", os::c_library_error());
    return EXIT_FAILURE;
}

int run_command_line(int argc, char* argv[]) {
    route(os::message_streams(nullptr, nullptr));
    Settings settings = read_options(argc, argv);
    // Options are settled before any file is opened.
    if (settings.fault != Settings::Fault::none) {
        warn_option_fault(settings);
        print_usage();
        print_try_help();
        return EXIT_FAILURE;
    }
    if (settings.action == Settings::Action::help) return printed(print_help);
    if (settings.action == Settings::Action::version) return printed(print_version);
    if (settings.form != Settings::Form::single) {
        return run_files(settings, argc - settings.first, argv + settings.first);
    }
    if (argc - settings.first != 3) {
        // The usual slip: an option put after the command word, as other
        // tools allow. The word itself is none, even one that looks like it
        // (after "--").
        bool said = false;
        for (int i = settings.first + 1; i < argc && !said; ++i) {
            if (argv[i][0] == '-' && argv[i][1] != '\0') {
                warn_option_after_command(argv[i]);
                said = true;
            }
        }
        // A bare wrong count says only where to read more, as ever.
        if (!said && settings.first > 1) warn_argument_count(argc - settings.first);
        print_usage();
        print_try_help();
        return EXIT_FAILURE;
    }
    const char* word = argv[settings.first];
    const char* input_path = argv[settings.first + 1];
    const char* output_path = argv[settings.first + 2];
    // Where messages go is settled before the first one: never into the data
    // or the input, whatever names they are given.
    os::MessageStreams streams = os::message_streams(input_path, output_path);
    route(streams);
    // --best packs: with a word that unpacks it is refused as an option is,
    // before any file is opened. An unknown word is found out later, as
    // ever.
    const Command* command = find_command(word);
    if (settings.best && command != nullptr && !command->packs) {
        warn_best_unpacks(word);
        print_usage();
        print_try_help();
        return EXIT_FAILURE;
    }
    if (!settle_thread_limit(settings)) return EXIT_FAILURE;

    // A FIFO that is also the output would never open for reading: no one
    // else writes to it. It is refused as the input once the word is known.
    const bool input_pipe = os::is_input_pipe(input_path, output_path);
    os::Input input;
    if (!input_pipe) {
        if (!os::open_input(input_path, input)) {
            explain(input_path, input.reason);
            report_cant_open_input(input_path);
            print_usage();
            return EXIT_FAILURE;
        }
        os::narrow(streams, input, nullptr);
        route(streams);
    }
    // The word is checked before the output is touched: a typo must not
    // destroy an existing file.
    if (command == nullptr) {
        os::close_input(input);
        report_unknown_command(word);
        print_usage();
        print_try_help();
        return EXIT_FAILURE;
    }
    // Packed data is never typed: an unpacking command would wait on the
    // terminal for what no one can type.
    if (!command->packs && os::is_terminal(input.file)) {
        os::close_input(input);
        warn_packed_from_terminal(input_path);
        return EXIT_FAILURE;
    }
    os::Output output;
    const os::OpenFailure failure =
        input_pipe ? os::OpenFailure::is_input : os::open_output(output_path, input, output);
    if (failure != os::OpenFailure::none) {
        os::close_input(input);
        warn_output_refused(output_path, failure);
        if (failure == os::OpenFailure::cannot) explain(output_path, output.reason);
        report_cant_open_output(output_path);
        print_usage();
        return EXIT_FAILURE;
    }
    os::narrow(streams, input, &output);
    route(streams);
    // Nor shown: a terminal would take the binary stream as its own codes.
    // The output is written in place, so refusing it changes nothing there.
    if (command->packs && os::is_terminal(output.file)) {
        os::close_input(input);
        os::discard_output(output);
        warn_packed_to_terminal(output_path);
        return EXIT_FAILURE;
    }

    Summary summary;
    Outcome outcome;
    {
        Progress progress(progress_terminal(streams, input, output), input.size);
        outcome = command->handler(
            {input, output, summary, progress, settings.best, settings.thread_limit});
    }
    return finish(input, input_path, output, output_path, outcome, summary, settings.verbose,
                  settings.quiet)
               ? EXIT_SUCCESS
               : EXIT_FAILURE;
}

}  // namespace

int run(int argc, char* argv[]) {
    os::start();
    const int status = run_command_line(argc, argv);
    // Whoever goes on after the run (the Python module) finds everything
    // said, in order.
    std::fflush(stdout);
    std::fflush(stderr);
    return status;
}

}  // namespace cli
