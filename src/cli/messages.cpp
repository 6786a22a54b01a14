#include "messages.hpp"

#include <cinttypes>
#include <cstdio>

namespace cli {

namespace {

std::FILE* messages = stdout;

}  // namespace

void send_messages_to(std::FILE* stream) {
    messages = stream;
}

void print_usage() {
    std::fputs(
        "  Usage:\n"
        "    .exe command input.bin output.bin\n"
        "\n"
        "  commands:    encode1 - lzss + original kef header    encode - lzss + lzss hack header"
        "    lzss - lzss    unlzss - unpack lzss  option \"E\" for example encode1E makes output"
        " size even\n"
        "  packed by lzsspack\n"
        "  last update 25.08.10\n",
        messages);
}

void print_version() {
    std::printf("lzsspack %s\n", LZSSPACK_VERSION);
}

void report_cant_open_input(const char* path) {
    std::fprintf(messages, "Can't open \"%s\"\n", path);
}

// The output message has never had an apostrophe; scripts match it as it is.
void report_cant_open_output(const char* path) {
    std::fprintf(messages, "Cant open \"%s\"\n", path);
}

void report_unknown_command(const char* word) {
    std::fprintf(messages, "Unknown command \"%s\"\n", word);
}

void report_cant_read(const char* path) {
    std::fprintf(messages, "Can't read \"%s\"\n", path);
}

void report_cant_write(const char* path) {
    std::fprintf(messages, "Can't write \"%s\"\n", path);
}

void report_bad_header(const char* path) {
    std::fprintf(messages, "Bad header in \"%s\"\n", path);
}

void warn_output_is_input(const char* output_path) {
    std::fprintf(stderr, "lzsspack: \"%s\" is the input file; the output must be another file\n",
                 output_path);
}

void warn_header_overflow(const char* output_path, const char* what, std::uint64_t value) {
    std::fprintf(stderr,
                 "lzsspack: warning: \"%s\": %s %" PRIu64
                 " does not fit the 2-byte header, which holds %" PRIu64 "\n",
                 output_path, what, value, value & 0xFFFF);
}

}  // namespace cli
