/*
 * Turns the arguments before the command word into a Settings value, without printing or opening
 * anything. The reading loop hands each argument to the long or the short reader, which finds it
 * in one shared table, works out where its value is and passes both on to be applied. Mistakes are
 * stored in the settings instead of being returned: both readers return only how many arguments
 * they used, so the loop must look at the fault after each call. Rules that depend on several
 * options together wait until the loop has ended.
 */
#include "options.hpp"

#include <cstddef>
#include <cstring>

#include "thread_limit.hpp"

namespace cli {

namespace {

using Fault = Settings::Fault;

struct Option {
    const char* name;  // the long name, without "--"
    char letter;       // the short one, or 0
    bool takes_value;
};

// Both readers search this table, so a new row is recognised at once but does nothing until
// apply() handles it: by its letter, or by its name after the switch when the letter is 0. A new
// long name can also make an abbreviation that used to work ambiguous.
constexpr Option OPTIONS[] = {
    {"help", 'h', false},  {"version", 'V', false}, {"verbose", 'v', false},
    {"quiet", 'q', false}, {"best", 0, false},      {"multiple", 'm', false},
    {"test", 't', false},  {"list", 'l', false},    {"force", 'f', false},
    {"suffix", 'S', true}, {"threads", 'T', true},  {"output-dir", 0, true},
};

// The text need not end at `length`, so the terminator is added here. Anything over 47 characters
// is cut to leave room for it.
void name_option(Settings& settings, const char* text, std::size_t length) {
    if (length >= sizeof settings.option) length = sizeof settings.option - 1;
    std::memcpy(settings.option, text, length);
    settings.option[length] = '\0';
}

// Only records the mistake; the caller still has to return, and a second call would replace the
// first fault.
void fail(Settings& settings, Fault fault, const char* text, std::size_t length) {
    settings.fault = fault;
    name_option(settings, text, length);
}

// What an option does to the settings, with its value when it takes one.
void apply(Settings& settings, const Option& option, const char* value) {
    switch (option.letter) {
        case 'h':
        case 'V':
            settings.action =
                option.letter == 'h' ? Settings::Action::help : Settings::Action::version;
            return;
        // The later of -v and -q wins, as in gzip.
        case 'v':
            settings.verbose = true;
            settings.quiet = false;
            return;
        case 'q':
            settings.quiet = true;
            settings.verbose = false;
            return;
        case 'f':
            settings.force = true;
            return;
        case 'm':
        case 't':
        case 'l': {
            const Settings::Form form = option.letter == 'm'   ? Settings::Form::multiple
                                        : option.letter == 't' ? Settings::Form::test
                                                               : Settings::Form::list;
            // One form at a time: -m writes files, -t and -l read them.
            if (settings.form != Settings::Form::single && settings.form != form) {
                settings.other_form = form;
                fail(settings, Fault::forms_clash, option.letter == 'm' ? "-m" : "-t", 2);
            } else {
                settings.form = form;
            }
            return;
        }
        case 'S':
            // The pointer is kept, not the text: it points into argv, which must outlive the
            // settings.
            settings.suffix = value;
            settings.suffix_given = true;
            settings.value = value;
            if (*value == '\0') {
                fail(settings, Fault::empty_suffix, "-S", 2);
                return;
            }
            for (const char* c = value; *c != '\0'; ++c) {
                bool slash = *c == '/';
#if defined(_WIN32)
                // A folder's separator there too.
                slash = slash || *c == '\\';
#endif
                if (slash) fail(settings, Fault::slash_in_suffix, "-S", 2);
            }
            return;
        case 'T':
            // Negative results are error codes here: -2 becomes huge_threads and -1 bad_threads.
            settings.threads = thread_count(value);
            settings.value = value;
            if (settings.threads == -2) fail(settings, Fault::huge_threads, "-T", 2);
            if (settings.threads == -1) fail(settings, Fault::bad_threads, "-T", 2);
            return;
        default:
            break;
    }
    // Options without a letter all reach this point with letter 0, so only the name tells them
    // apart.
    if (std::strcmp(option.name, "best") == 0) settings.best = true;
    if (std::strcmp(option.name, "output-dir") == 0) settings.output_dir = value;
}

// A long option, "--name" or "--name=value"; its value may be the next
// argument, which then is used up. Returns the arguments used.
int read_long(Settings& settings, const char* arg, const char* next) {
    const char* name = arg + 2;
    const char* equals = std::strchr(name, '=');
    const std::size_t length =
        equals != nullptr ? static_cast<std::size_t>(equals - name) : std::strlen(name);
    const Option* found = nullptr;
    std::size_t matches = 0;
    for (const Option& option : OPTIONS) {
        // Compares just the typed characters, so any prefix matches: "--verb" finds only verbose,
        // while "--ver" finds version and verbose and is ambiguous.
        if (std::strncmp(option.name, name, length) != 0) continue;
        if (option.name[length] == '\0') {
            // A whole name is never ambiguous.
            found = &option;
            matches = 1;
            break;
        }
        if (matches < sizeof settings.candidates / sizeof settings.candidates[0]) {
            settings.candidates[matches] = option.name;
        }
        found = &option;
        ++matches;
    }
    const std::size_t given = length + 2;
    // With nothing before the "=", as in "--=x", the zero-length comparison matches every row, so
    // the empty name is refused before the count is trusted.
    if (length == 0 || matches == 0) {
        fail(settings, Fault::unknown, arg, given);
        return 1;
    }
    if (matches > 1) {
        fail(settings, Fault::ambiguous, arg, given);
        return 1;
    }
    // A single abbreviated match was noted as a candidate too; it is cleared because the list is
    // meant for ambiguous names.
    settings.candidates[0] = nullptr;
    if (!found->takes_value) {
        if (equals != nullptr) {
            settings.fault = Fault::takes_no_value;
            // Built from the table's name, so "--verb=1" is reported as "--verbose". The bound of
            // 45 leaves room for the two dashes and the terminator.
            name_option(settings, "--", 2);
            std::strncat(settings.option, found->name, sizeof settings.option - 3);
            return 1;
        }
        apply(settings, *found, nullptr);
        return 1;
    }
    if (equals != nullptr) {
        apply(settings, *found, equals + 1);
        return 1;
    }
    if (next == nullptr) {
        settings.fault = Fault::needs_value;
        name_option(settings, "--", 2);
        std::strncat(settings.option, found->name, sizeof settings.option - 3);
        return 1;
    }
    // The next argument is taken whatever it looks like, even "-v" or "--"; returning 2 keeps the
    // loop from reading it again as an option.
    apply(settings, *found, next);
    return 2;
}

// Short options, bundled: each letter is one, and one that takes a value
// takes the rest of the argument or, if nothing is left, the next one.
int read_short(Settings& settings, const char* arg, const char* next) {
    for (const char* c = arg + 1; *c != '\0'; ++c) {
        const Option* found = nullptr;
        for (const Option& option : OPTIONS) {
            if (option.letter != 0 && option.letter == *c) found = &option;
        }
        // Has no terminator, so it must be passed on with its length of 2.
        const char letter[2] = {'-', *c};
        if (found == nullptr) {
            fail(settings, Fault::unknown, letter, 2);
            return 1;
        }
        if (!found->takes_value) {
            apply(settings, *found, nullptr);
            // Stops inside the bundle: in "-hz" the z is never looked at, while "-zh" is refused
            // for its z.
            if (settings.fault != Fault::none || settings.action != Settings::Action::run) {
                return 1;
            }
            continue;
        }
        // In "-vT4" the T takes "4"; in "-T4v" it takes "4v", since the letters after it are no
        // longer options.
        if (c[1] != '\0') {
            apply(settings, *found, c + 1);
            return 1;
        }
        if (next == nullptr) {
            fail(settings, Fault::needs_value, letter, 2);
            return 1;
        }
        apply(settings, *found, next);
        return 2;
    }
    return 1;
}

}  // namespace

Settings read_options(int argc, char* const argv[]) {
    Settings settings;
    // argc counts the program's name, so 4 means three arguments. The defaults go back untouched,
    // with `first` at 1.
    if (argc == 4) return settings;
    int i = 1;
    while (i < argc) {
        const char* arg = argv[i];
#if defined(_WIN32)
        // The Windows way of asking for help.
        if (std::strcmp(arg, "/?") == 0) arg = "--help";
#endif
        if (arg[0] != '-' || arg[1] == '\0') break;
        if (std::strcmp(arg, "--") == 0) {
            ++i;
            settings.ended = true;
            break;
        }
        const char* next = i + 1 < argc ? argv[i + 1] : nullptr;
        i += arg[1] == '-' ? read_long(settings, arg, next) : read_short(settings, arg, next);
        // After a mistake, --help or --version, nothing more is read.
        if (settings.fault != Fault::none || settings.action != Settings::Action::run) break;
    }
    // For "-v -T 4" followed by the command word, i goes from 1 to 2 to 4, and argv[4] is that
    // word.
    settings.first = i;
    // Checked only now because -m may come after the options that need it, as in "-S .x -m".
    if (settings.fault == Fault::none && settings.action == Settings::Action::run &&
        settings.form != Settings::Form::multiple) {
        if (settings.output_dir != nullptr) {
            fail(settings, Fault::needs_multiple, "--output-dir", 12);
        } else if (settings.suffix_given) {
            fail(settings, Fault::needs_multiple, "-S", 2);
        }
    }
    return settings;
}

}  // namespace cli
