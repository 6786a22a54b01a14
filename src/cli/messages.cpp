#include "messages.hpp"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>

namespace cli {

namespace {

std::FILE* messages = stdout;
std::FILE* warnings = stderr;

void say(std::FILE* stream, const char* format, ...) {
    if (stream == nullptr) return;
    va_list args;
    va_start(args, format);
    std::vfprintf(stream, format, args);
    va_end(args);
}

}  // namespace

void route_messages(std::FILE* messages_to, std::FILE* warnings_to) {
    messages = messages_to;
    warnings = warnings_to;
}

void print_usage() {
    say(messages, "%s",
        "  Usage:\n"
        "    .exe command input.bin output.bin\n"
        "\n"
        "  commands:    encode1 - lzss + original kef header    encode - lzss + lzss hack header"
        "    lzss - lzss    unlzss - unpack lzss  option \"E\" for example encode1E makes output"
        " size even\n"
        "  packed by lzsspack\n"
        "  last update 25.08.10\n");
}

void print_version() {
    say(messages, "lzsspack %s\n", LZSSPACK_VERSION);
}

void report_cant_open_input(const char* path) {
    say(messages, "Can't open \"%s\"\n", path);
}

// The output message has never had an apostrophe; scripts match it as it is.
void report_cant_open_output(const char* path) {
    say(messages, "Cant open \"%s\"\n", path);
}

void report_unknown_command(const char* word) {
    say(messages, "Unknown command \"%s\"\n", word);
}

void report_cant_read(const char* path) {
    say(messages, "Can't read \"%s\"\n", path);
}

void report_cant_write(const char* path) {
    say(messages, "Can't write \"%s\"\n", path);
}

void report_bad_header(const char* path) {
    say(messages, "Bad header in \"%s\"\n", path);
}

void report_out_of_memory() {
    say(messages, "Out of memory\n");
}

void warn_output_refused(const char* output_path, os::OpenFailure why) {
    const char* reason = nullptr;
    switch (why) {
        case os::OpenFailure::is_input:
            reason = "is the input file; the output must be another file";
            break;
        case os::OpenFailure::planted:
            reason =
                "belongs to another user, in a folder others can write to; it is not written "
                "through";
            break;
        case os::OpenFailure::others_file:
            reason = "belongs to another user, in a sticky folder; it cannot be replaced";
            break;
        case os::OpenFailure::immutable:
            reason = "cannot be replaced: it, or its folder, is immutable or append-only";
            break;
        case os::OpenFailure::mount_point:
            reason = "is a mount point; it cannot be replaced";
            break;
        case os::OpenFailure::none:
        case os::OpenFailure::cannot:
            return;
    }
    say(warnings, "lzsspack: \"%s\" %s\n", output_path, reason);
}

void warn_bad_thread_limit(const char* text) {
    say(warnings,
        "lzsspack: LZSSPACK_THREADS must be a positive integer, the most threads to pack with, "
        "not \"%s\"\n",
        text);
}

void warn_header_overflow(const char* output_path, const char* what, std::uint64_t value) {
    say(warnings,
        "lzsspack: warning: \"%s\": %s %" PRIu64
        " does not fit the 2-byte header, which holds %" PRIu64 "\n",
        output_path, what, value, value & 0xFFFF);
}

}  // namespace cli
