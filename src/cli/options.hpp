#pragma once

namespace cli {

// What the arguments before the command word ask for.
struct Settings {
    enum class Action { run, help, version };
    // The first of --help and --version given, else a run.
    Action action = Action::run;
    // The form of the command line: COMMAND INPUT OUTPUT, or COMMAND
    // FILE... packed or unpacked one by one (-m), tested (-t) or listed (-l).
    enum class Form { single, multiple, test, list };
    Form form = Form::single;
    Form other_form = Form::single;
    bool verbose = false;
    // No warnings; failures are still reported.
    bool quiet = false;
    // Packing: the shortest stream instead of the standard bytes.
    bool best = false;
    // -m: an output that exists is replaced.
    bool force = false;
    // -T: the most threads, 0 for every core; -1 when not given.
    long threads = -1;
    // The most threads packing may use, 0 for every core: -T, else
    // LZSSPACK_THREADS, as settle_thread_limit() settles it once the
    // options are read. A run on many files gives each file its share.
    unsigned thread_limit = 0;
    // -m: what packing adds to a name and unpacking takes off it, and the
    // folder the outputs go to (null: beside their inputs).
    const char* suffix = ".lzss";
    bool suffix_given = false;
    const char* output_dir = nullptr;

    // The first mistake in the options, which ends the reading: the run is
    // then refused before any file is opened.
    enum class Fault {
        none,
        unknown,         // `option` is no option
        ambiguous,       // `option` abbreviates several: `candidates`
        needs_value,     // `option` takes a value, and none follows
        takes_no_value,  // `option` was given "=value"
        bad_threads,     // -T's `value` is not a count
        huge_threads,    // -T's `value` is a count too large to hold
        empty_suffix,
        slash_in_suffix,  // `value`
        forms_clash,      // two of -m, -t and -l: `form` and `other_form`
        needs_multiple,   // `option` (-S, --output-dir) without -m
    };
    Fault fault = Fault::none;
    // The option at fault as it was given (a short one alone: "-x"), up to
    // any "=", cut to fit.
    char option[48] = {};
    const char* value = nullptr;
    const char* candidates[12] = {};

    // Where the command word is in argv (argc when there is none), and
    // whether "--" came before it.
    int first = 1;
    bool ended = false;
};

// Reads the options, as GNU tools do, up to the command word (the first
// argument that does not start with "-", or "-" alone) or "--": short ones
// bundled (-vq, -T4, -S.lz), long ones as --name=value or --name value and
// abbreviated wherever that names one alone. Exactly three arguments are
// always COMMAND INPUT OUTPUT, as they have always been, whatever they look
// like: no option changes what such a run does or says.
Settings read_options(int argc, char* const argv[]);

}  // namespace cli
