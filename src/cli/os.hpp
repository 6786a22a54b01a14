#pragma once

// The operating system's file operations, as the front end needs them, with
// one implementation per system (the files whose names end in _posix or
// _windows) and the parts they share in os_close.cpp and os_routing.cpp.
// Paths are UTF-8 everywhere; "-" names the standard input or output.
//
// The output rules, the same on every system:
// - A path that is, or will be, a regular file is replaced atomically: the
//   output is written to a new temporary file beside it (created
//   exclusively; on POSIX readable only by its owner, on Windows opened by
//   no one else while it is written) and renamed over the path only
//   once it is complete, and flushed to the disk first when it replaces a
//   file. A symbolic link there is replaced, never followed; a failure or an
//   interruption removes the temporary file and leaves the path as it was.
//   On POSIX the folder is opened once, and the temporary file is made,
//   renamed and removed in it, wherever it moves meanwhile.
// - A device, a pipe, or a link to one (or to the tool's own standard
//   output) is written in place, without truncation or removal.
// - A directory, or a link to one, is an error, and so is an output that is
//   the input file or leads to it, or the pipe the input comes through.
// - In a folder that others may write to and that has the sticky bit, a
//   link (anywhere on the output's path), FIFO, device or file that belongs
//   to neither this user nor the folder's owner is refused, also where a
//   link leads to it, and so is any output that the final rename could not
//   replace or put in place: all before any work is done.

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace cli::os {

// Prepares the process for a run: binary standard streams on Windows, a
// file size limit that fails writes rather than ending the run. A standard
// stream that is closed is put on the null device, so that no file opened
// later takes its number; was_closed() still tells.
void start();

// Puts back the actions of the signals a run took over (and on Windows its
// console handler), for a caller that goes on after the run (the Python
// module). The tool itself never does: a signal that comes once its output
// is in place must not end it with another status.
void stop_watching_signals();

// Readies a run that writes many outputs, up to `at_once` of them at a
// time (on as many threads): a signal removes every temporary file of the
// run, and ends it with its own status even once some outputs are in place.
void expect_outputs(unsigned at_once);

// Whether standard stream `fd` (0, 1 or 2) was closed when the run started.
bool was_closed(int fd);

// Why an operation failed, in the system's own terms: an errno value on
// POSIX; on Windows a system error code or, from the C runtime, an errno
// value. Where the system has no word for it (a rule of the tool's own), a
// text of the tool's.
struct Reason {
    enum class Kind : std::uint8_t { none, system, c_runtime, own };
    Kind kind = Kind::none;
    unsigned long code = 0;
    const char* text = nullptr;

    bool known() const { return kind != Kind::none; }
    static Reason system(unsigned long code) { return {Kind::system, code, nullptr}; }
    static Reason own(const char* text) { return {Kind::own, 0, text}; }
};

// The reason as text, in UTF-8 (strerror on POSIX, FormatMessage on
// Windows); valid until the next call.
const char* describe(const Reason& reason);

// Forgets the C library's last error, and tells the error of its stream
// call that has just failed: errno, or on Windows the system's code behind
// it when the C runtime kept one.
void clear_c_library_error();
Reason c_library_error();

// Whether `file` is a terminal (on Windows, a console).
bool is_terminal(std::FILE* file);

// Whether the run may draw on the terminal `file`: it is the terminal's
// foreground job, which it never is on a terminal that is not its
// controlling one. Windows has no background jobs: always true.
bool in_foreground(std::FILE* file);

// The width of the terminal `file`, in columns; 0 when it is not known.
unsigned terminal_width(std::FILE* file);

// A line of `length` characters is now on standard error's terminal (0:
// none), left there by a progress display: a signal that ends the run (on
// Windows Ctrl+C or a closing console) blanks it first.
void note_line_shown(std::size_t length);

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
    // What the numbers name, so that a file, a device and a pipe never match
    // one another.
    enum class Kind : std::uint8_t { file, device, pipe };
    Kind kind = Kind::file;
    bool known = false;
    // A file whose identity the system would not tell: it may be any file.
    bool opaque = false;

    // True when the two may be the same file, disk or pipe; only distinct
    // identities, or what has none (a terminal, the null device), are told
    // apart.
    bool same_as(const FileId& other) const {
        if (known && other.known) {
            return kind == other.kind && device == other.device && file == other.file &&
                   file_high == other.file_high;
        }
        return (opaque || known) && (other.opaque || other.known) && (opaque || other.opaque);
    }
};

struct Input {
    std::FILE* file = nullptr;
    FileId id;
    // The permission bits the output takes: a regular input's own, else
    // those of the file it replaces or, for a new file, of a new file.
    unsigned mode = 0;
    bool regular = false;
    // Its owner (POSIX): its bits let others write only a file that stays
    // its owner's.
    std::uint64_t owner = 0;
    // For a loop device, the file it stands for (POSIX).
    FileId backing;
    // The bytes left to read when they are known (a regular file), else -1.
    std::int64_t size = -1;
    // Why it could not be opened or read.
    Reason reason;
};

// Opens the input for binary reading; false when it cannot be opened, is a
// directory, or is a standard stream that was closed, with input.reason
// saying why.
bool open_input(const char* path, Input& input);
void close_input(Input& input);

// Whether the output names the FIFO that the input path names, which could
// not even be opened for reading (no one else would write to it).
bool is_input_pipe(const char* input_path, const char* output_path);

struct Output {
    std::FILE* file = nullptr;
    // Where the written bytes start, for a header written last; -1 when the
    // output cannot be positioned (a pipe, a terminal, an appending file).
    std::int64_t start = -1;
    // The output keeps nothing (the null device), so a header needs no
    // position there.
    bool discards = false;
    // The temporary file that becomes the output, or nullptr when the
    // output is written in place: on POSIX its name in `folder`, on Windows
    // its path.
    NativeChar* temporary = nullptr;
    // The entry for the temporary file in the table a signal's handler
    // reads, or -1.
    int slot = -1;
    // POSIX: the output's folder, open while the temporary file is in it,
    // and the output's name there.
    int folder = -1;
    const char* name = nullptr;
    // It takes the place of an existing regular file, whose bytes a crash
    // must not lose: the new bytes reach the disk before the rename does.
    bool replaces_file = false;
    // The replaced file's owner and group, which the new file keeps, and
    // its permission bits, for an input that has none.
    std::int64_t owner = -1;
    std::int64_t group = -1;
    unsigned mode = 0;
    // 1 or 2 when the output goes through the tool's own standard output or
    // error (which then cannot carry messages), else -1.
    int standard_stream = -1;
    // Bytes written since the system was last asked to start writing them
    // to the disk.
    std::int64_t unsynced = 0;
    // Why it could not be opened, written or finished: the first failure.
    Reason reason;

    // Keeps the reason of the first failure only: what follows from it
    // (a close after a failed write) tells nothing new.
    void failed(const Reason& why) {
        if (!reason.known()) reason = why;
    }
};

enum class OpenFailure {
    none,
    cannot,
    is_input,
    // Another user's link, FIFO or device in a folder others may write to.
    planted,
    // What the final rename could not replace: another user's file in a
    // sticky folder, an immutable or append-only file (or folder), a mount
    // point.
    others_file,
    immutable,
    mount_point,
    // Another user's link in a folder others may write to, on the way to the
    // output's folder or where the output's own link leads.
    planted_link,
    // Another user's file in a folder others may write to, which even one
    // who could replace it does not.
    planted_file,
    // A folder where no new file can be put in place (append-only or
    // immutable).
    fixed_folder,
};

// Opens the output at `path` as the rules above say; output.reason says why
// it could not be (OpenFailure::cannot).
OpenFailure open_output(const char* path, const Input& input, Output& output);

// Finishes the output: flushes and closes it and, for a replacement, gives
// the temporary file its final permissions and renames it into place.
// False when any of that failed, with output.reason saying why; the output
// path then holds what it held.
bool commit_output(Output& output, const char* path, const Input& input);

// Abandons the output: a temporary file is closed and removed; an output
// written in place is closed.
void discard_output(Output& output);

// Which of standard output and error may carry messages: neither the one
// the data goes through, nor one that is the data's file or pipe, nor one
// that is the input's file (or may be, when the system would not tell), nor
// one that was closed.
struct MessageStreams {
    bool out = true;
    bool err = true;
};

// Judged from the paths alone (either may be null), before anything is
// opened or printed.
MessageStreams message_streams(const char* input_path, const char* output_path);

// Narrowed by what was opened: the input, and the output when not null.
void narrow(MessageStreams& streams, const Input& input, const Output* output);

// Sets the position of a stream that can be positioned; false if it cannot.
bool seek(std::FILE* file, std::int64_t offset);
// The position of a stream, or -1.
std::int64_t tell(std::FILE* file);

// Whether the output would take a write at all, asked without writing a
// byte: a device that fails every write (/dev/full) says why, in
// output.reason.
bool takes_writes(Output& output);

// Counts `bytes` just written to the output. An output that replaces a file
// is synced to the disk before it takes the file's place: its bytes are
// sent on their way a few at a time while the rest are made, so that the
// sync at the end has little left to wait for. A hint only: it fails
// silently, and where the system has no such call it does nothing.
void written(Output& output, std::size_t bytes);

}  // namespace cli::os
