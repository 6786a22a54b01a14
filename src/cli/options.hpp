#pragma once

namespace cli {

// What the arguments before the command word ask for.
struct Settings {
    enum class Action { run, help, version };
    // The first of --help and --version given, else a run.
    Action action = Action::run;
    bool verbose = false;
    // Packing: the shortest stream instead of the standard bytes.
    bool best = false;
    // The first argument taken for an option that is none, else null.
    const char* unknown = nullptr;
    // Where the command word is in argv (argc when there is none).
    int first = 1;
};

// Reads the options: the arguments before the command word that start with
// "-" (but are not "-" alone), up to "--". Exactly three arguments are
// always COMMAND INPUT OUTPUT, as they have always been, whatever they look
// like: no option changes what such a run does or says.
Settings read_options(int argc, char* const argv[]);

}  // namespace cli
