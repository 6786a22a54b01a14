#pragma once

#include <cstdint>

namespace cli {

// Everything the tool says. Usage and messages go to standard output;
// only warnings go to standard error.
void print_usage();
void report_cant_open_input(const char* path);
void report_cant_open_output(const char* path);
void report_unknown_command(const char* word);
void report_cant_read(const char* path);
void report_cant_write(const char* path);
// Says why an output that names the input is refused.
void warn_output_is_input(const char* output_path);
// The file is written all the same; its 2-byte header holds value mod 65536.
void warn_header_overflow(const char* output_path, const char* what, std::uint64_t value);

}  // namespace cli
