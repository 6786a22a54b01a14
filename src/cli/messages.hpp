#pragma once

#include <cstdint>
#include <cstdio>

namespace cli {

// Everything the tool says. Usage and messages go to standard output, or to
// standard error once standard output carries the packed or unpacked bytes;
// warnings always go to standard error.
void send_messages_to(std::FILE* stream);
void print_usage();
void print_version();
void report_cant_open_input(const char* path);
void report_cant_open_output(const char* path);
void report_unknown_command(const char* word);
void report_cant_read(const char* path);
void report_cant_write(const char* path);
void report_bad_header(const char* path);
// Says why an output that names the input is refused.
void warn_output_is_input(const char* output_path);
// The file is written all the same; its 2-byte header holds value mod 65536.
void warn_header_overflow(const char* output_path, const char* what, std::uint64_t value);

}  // namespace cli
