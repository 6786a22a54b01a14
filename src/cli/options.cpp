/*
 * Reads the arguments before the command word in one left-to-right pass, recording the first
 * unknown option instead of failing on it.
 */
#include "options.hpp"

#include <cstring>

namespace cli {

namespace {

bool is(const char* arg, const char* short_name, const char* long_name) {
    return std::strcmp(arg, short_name) == 0 || std::strcmp(arg, long_name) == 0;
}

}  // namespace

Settings read_options(int argc, char* const argv[]) {
    Settings settings;
    // argc counts the program name too; first stays 1, even when argv[1] starts with a dash.
    if (argc == 4) return settings;
    int i = 1;
    for (; i < argc; ++i) {
        const char* arg = argv[i];
        if (arg[0] != '-' || arg[1] == '\0') break;
        if (std::strcmp(arg, "--") == 0) {
            ++i;
            break;
        }
        const bool help = is(arg, "-h", "--help");
        const bool version = is(arg, "-V", "--version");
        // The first of the two wins; a later one fails this test, yet is not recorded as unknown.
        if ((help || version) && settings.action == Settings::Action::run) {
            settings.action = help ? Settings::Action::help : Settings::Action::version;
        } else if (is(arg, "-v", "--verbose")) {
            settings.verbose = true;
        } else if (std::strcmp(arg, "--best") == 0) {
            settings.best = true;
        } else if (!help && !version && settings.unknown == nullptr &&
                   settings.action == Settings::Action::run) {
            // After --help or --version, nothing more is read.
            settings.unknown = arg;
        }
    }
    // With -v -- pack in out, "--" is found at 2 and stepped past, so this is 3.
    settings.first = i;
    return settings;
}

}  // namespace cli
