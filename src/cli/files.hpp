#pragma once

#include <cstdio>

namespace cli {

// Opens the input for binary reading; nullptr when it cannot be opened.
std::FILE* open_input(const char* path);

// Replaces the output with an empty file opened for binary writing; nullptr
// when it cannot be created. Only a regular file or a symbolic link (the link
// itself, not its target) is removed first. A directory is never touched; a
// device or FIFO, or a link to one or to the tool's own standard output (as
// /dev/stdout is), is written to as it is. A regular file that is the input
// itself (the same path, or a hard link to it) is refused.
std::FILE* replace_output(const char* path, std::FILE* input);

// Closes the input, then the output, and reports what went wrong on either:
// a read error on the input, or a failed write, close or `output_complete`
// false on the output. An output left incomplete is removed when it is a
// regular file, so no truncated file survives. Returns true when all is well.
bool close_streams(std::FILE* input, const char* input_path, std::FILE* output,
                   const char* output_path, bool output_complete);

}  // namespace cli
