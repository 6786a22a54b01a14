#pragma once

// What the Windows file operations share among their files, each of which
// has one job: the standard streams (os_streams_windows.cpp), file identity
// (os_identity_windows.cpp), console events (os_console_windows.cpp) and
// the temporary file they remove (os_temporary_windows.cpp), opening
// (os_open_windows.cpp) and committing (os_commit_windows.cpp). Paths
// arrive as UTF-8 (made from the wide command line) and reach the system as
// UTF-16.

// windows.h first: the other system headers build on it.
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

#include "os.hpp"

namespace cli::os::windows {

// UTF-8 to UTF-16, or nullptr when `text` is not UTF-8; to be freed.
wchar_t* widen(const char* text);

inline HANDLE handle_of(std::FILE* file) {
    return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
}

inline HANDLE standard_handle(int fd) {
    static const DWORD WHICH[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    return GetStdHandle(WHICH[fd]);
}

inline Reason last_error() {
    return Reason::system(GetLastError());
}

// What a path names when it names a folder, where a file is wanted.
inline constexpr Reason IS_FOLDER{Reason::Kind::c_runtime, EISDIR, nullptr};

// An output that could not be opened, and why.
inline OpenFailure cannot(Output& output, const Reason& why) {
    output.failed(why);
    return OpenFailure::cannot;
}

// The standard streams that had no handle when the run started.
extern bool closed_at_start[3];

// --- Identity --------------------------------------------------------------

// The volume and file number of a file on disk, or nothing known for what
// is no disk file; a disk file that tells neither may be any file.
FileId id_of(HANDLE handle);

// What is at a path: the entry itself, or what a link there leads to.
struct Entry {
    bool opened = false;
    DWORD error = 0;  // why it did not open
    DWORD type = FILE_TYPE_UNKNOWN;
    bool examined = false;  // its attributes are known
    DWORD attributes = 0;
    FileId id;

    bool directory() const { return examined && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }
    bool link() const { return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0; }
};

Entry look_at(const wchar_t* path, bool follow_links);

// --- Console events and the temporary files they remove --------------------

// The temporary files that Ctrl+C or a closing console must remove, one
// slot for each output written at a time. They are never freed: the
// handler runs on a thread of its own and may still read them.
constexpr int SLOT_COUNT = 64;
extern std::atomic<wchar_t*> pending_temporaries[SLOT_COUNT];
extern std::atomic<bool> slot_taken[SLOT_COUNT];
extern std::atomic<int> slots_used;
// A run with many outputs: one in place does not end it on Ctrl+C.
extern std::atomic<bool> many_outputs;
// Set once the one output of a run is in place. Making and renaming a
// temporary file hold the lock shared, the handler holds it alone, so that
// it sees each done or not begun.
extern std::atomic<bool> committed;
extern SRWLOCK renaming;
// Set by the handler, under the lock: no new temporary file is made.
extern bool ending;

// Installs the console handler, once.
void watch_console_events();

// Readies a run: no output in place yet, no line shown.
void prepare_console_events();

// A stdio stream over `handle`, which it then owns; nullptr on failure,
// with `why` set (the handle is closed then).
std::FILE* stream_of(HANDLE handle, int flags, const char* mode, Reason& why);

// A new temporary file in the directory that will hold `path`, which
// becomes the output once it is complete.
OpenFailure open_temporary(const wchar_t* path, Output& output);

}  // namespace cli::os::windows
