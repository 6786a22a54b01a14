#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "handlers.hpp"
#include "options.hpp"
#include "os.hpp"

namespace cli {

// Everything the tool says. Usage and messages go to standard output and
// warnings and reasons to standard error, unless the front end routes them
// elsewhere: neither may land in the data or in the input. A null stream
// says nothing. On a terminal, the control characters of the names and
// words a message quotes are shown escaped; to a file or a pipe they go as
// they are.
void route_messages(std::FILE* messages, std::FILE* warnings);
// The fixed usage text, as every failure of the arguments prints it.
void print_usage();
// --help: what the tool does, its forms, every command word and option,
// a few examples.
void print_help();
// After a usage error: where to read more.
void print_try_help();
// Why the options were refused (settings.fault).
void warn_option_fault(const Settings& settings);
// After the options (or "--"), not COMMAND INPUT OUTPUT.
void warn_argument_count(int given);
// A line on standard error, after "lzsspack: ": the runs on many files'
// reasons and notes.
void warn_about(const char* format, ...);
// A line on standard output: -l's table.
void print_line(const char* format, ...);
// A name or a word as warn_about() and print_line() show it: on a
// terminal escaped as every other message escapes it, else as it is.
std::string shown_as_warning(const char* text);
std::string shown_as_message(const char* text);
// On for a run on many files: each line said reaches its stream whole, at
// once, in the order said, so that a log of both streams reads in order.
void say_line_by_line(bool on);
void print_version();
void report_cant_open_input(const char* path);
void report_cant_open_output(const char* path);
void report_unknown_command(const char* word);
void report_cant_read(const char* path);
void report_cant_write(const char* path);
void report_bad_header(const char* path);
void report_out_of_memory();
// Says why `path` could not be opened, read or written, in the system's
// words; nothing when the reason is not known.
void explain(const char* path, const os::Reason& reason);
// Says what the header of the framed file at `path` holds and what its
// stream gives, which disagree.
void explain_bad_header(const char* path, const Summary& summary);
// Says why an output is refused: it names the input, or it is what the
// output must not be written through or put over (see os::OpenFailure).
void warn_output_refused(const char* output_path, os::OpenFailure why);
// A packing command's output, or an unpacking command's input, is a
// terminal, which is refused before any byte is read: packed data is
// neither shown nor typed.
void warn_packed_to_terminal(const char* output_path);
void warn_packed_from_terminal(const char* input_path);
// Says why the thread limit in the environment is refused.
void warn_bad_thread_limit(const char* text);
// Says that the count in LZSSPACK_THREADS is more than 32 bits hold.
void warn_unknown_option(const char* option);
// An option given after the command word, where it is not read.
void warn_option_after_command(const char* option);
// --best with a command word that unpacks.
void warn_best_unpacks(const char* word);
// The file is written all the same; its 2-byte header holds value mod 65536.
void warn_header_overflow(const char* output_path, const char* what, std::uint64_t value);
// --verbose: one line on what a run that succeeded did.
void report_summary(const char* input_path, const char* output_path, const Summary& summary);

}  // namespace cli
