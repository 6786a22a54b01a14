#pragma once

// The operating system's file operations, as the front end needs them, with
// one implementation per system (os_posix.cpp, os_windows.cpp) and the parts
// they share in os_common.cpp. Paths are UTF-8 everywhere; "-" names the
// standard input or output.
//
// The output rules, the same on every system:
// - A path that is, or will be, a regular file is replaced atomically: the
//   output is written to a new temporary file beside it (created
//   exclusively; on POSIX readable only by its owner, on Windows opened by
//   no one else while it is written) and renamed over the path only
//   once it is complete, and flushed to the disk first when it replaces a
//   file. A symbolic link there is replaced, never followed; a failure or an
//   interruption removes the temporary file and leaves the path as it was.
// - A device, a pipe, or a link to one (or to the tool's own standard
//   output) is written in place, without truncation or removal.
// - A directory, or a link to one, is an error, and so is an output that is
//   the input file or leads to it.

#include <cstdint>
#include <cstdio>

namespace cli::os {

// Prepares the process: on Windows, UTF-8 arguments from the wide command
// line and binary standard streams. May replace argv.
void start(int& argc, char**& argv);

// Names as the system takes them.
#if defined(_WIN32)
using NativeChar = wchar_t;
#else
using NativeChar = char;
#endif

// Which file an open stream is, to tell when two names mean one file.
struct FileId {
    std::uint64_t device = 0;
    std::uint64_t file = 0;
    std::uint64_t file_high = 0;  // for systems whose file numbers are wider
    bool known = false;
    // A file whose identity the system would not tell: it may be any file.
    bool opaque = false;

    // True when the two may be the same file; only distinct identities, or
    // something that is no file (a pipe, a device), are told apart.
    bool same_as(const FileId& other) const {
        if (known && other.known) {
            return device == other.device && file == other.file && file_high == other.file_high;
        }
        return (opaque || known) && (other.opaque || other.known) && (opaque || other.opaque);
    }
};

struct Input {
    std::FILE* file = nullptr;
    FileId id;
    // The permission bits the output takes: a regular input's own, else
    // those of a new file.
    unsigned mode = 0;
};

// Opens the input for binary reading; false when it cannot be opened or is
// a directory.
bool open_input(const char* path, Input& input);
void close_input(Input& input);

struct Output {
    std::FILE* file = nullptr;
    // Where the written bytes start, for a header written last; -1 when the
    // output cannot be positioned (a pipe, a terminal, an appending file).
    std::int64_t start = -1;
    // The temporary file that becomes the output, or nullptr when the
    // output is written in place.
    NativeChar* temporary = nullptr;
    // It takes the place of an existing regular file, whose bytes a crash
    // must not lose: the new bytes reach the disk before the rename does.
    bool replaces_file = false;
    // 1 or 2 when the output goes through the tool's own standard output or
    // error (which then cannot carry messages), else -1.
    int standard_stream = -1;
};

enum class OpenFailure { none, cannot, is_input };

// Opens the output at `path` as the rules above say.
OpenFailure open_output(const char* path, const Input& input, Output& output);

// Finishes the output: flushes and closes it and, for a replacement, gives
// the temporary file its final permissions and renames it into place.
// False when any of that failed; the output path then holds what it held.
bool commit_output(Output& output, const char* path, const Input& input);

// Abandons the output: a temporary file is closed and removed; an output
// written in place is closed.
void discard_output(Output& output);

// Whether an open stream writes to the input's file (or may, when the
// system would not tell).
bool writes_to_input(std::FILE* stream, const Input& input);

// Sets the position of a stream that can be positioned; false if it cannot.
bool seek(std::FILE* file, std::int64_t offset);
// The position of a stream, or -1.
std::int64_t tell(std::FILE* file);

}  // namespace cli::os
