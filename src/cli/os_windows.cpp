// The front end's file operations on Windows. Paths arrive as UTF-8 (made
// from the wide command line) and reach the system as UTF-16.
// windows.h first: the other system headers build on it.
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "os.hpp"
#include "os_steps.hpp"

namespace cli::os {

namespace {

// UTF-8 to UTF-16, or nullptr when `text` is not UTF-8; to be freed.
wchar_t* widen(const char* text) {
    const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, nullptr, 0);
    if (n <= 0) return nullptr;
    auto* wide = static_cast<wchar_t*>(std::malloc(static_cast<std::size_t>(n) * sizeof(wchar_t)));
    if (wide != nullptr) MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, wide, n);
    return wide;
}

HANDLE handle_of(std::FILE* file) {
    return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
}

Reason last_error() {
    return Reason::system(GetLastError());
}

// What a path names when it names a folder, where a file is wanted.
const Reason IS_FOLDER{Reason::Kind::c_runtime, EISDIR, nullptr};

// An output that could not be opened, and why.
OpenFailure cannot(Output& output, const Reason& why) {
    output.failed(why);
    return OpenFailure::cannot;
}

// The volume and file number of a file on disk. The 128-bit file id needs
// no access rights (a handle opened only for writing has it) and is unique on
// ReFS too; the older index is the fallback. A disk file that tells neither
// may be any file.
FileId id_of(HANDLE handle) {
    FileId id;
    if (GetFileType(handle) != FILE_TYPE_DISK) return id;
    FILE_ID_INFO wide;
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileInformationByHandleEx(handle, FileIdInfo, &wide, sizeof wide)) {
        id.device = wide.VolumeSerialNumber;
        std::memcpy(&id.file, wide.FileId.Identifier, sizeof id.file);
        std::memcpy(&id.file_high, wide.FileId.Identifier + sizeof id.file, sizeof id.file_high);
        id.known = true;
    } else if (GetFileInformationByHandle(handle, &info)) {
        id.device = info.dwVolumeSerialNumber;
        id.file = static_cast<std::uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
        id.known = true;
    } else {
        id.opaque = true;
    }
    return id;
}

// A stdio stream over `handle`, which it then owns; nullptr on failure,
// with `why` set (the handle is closed then).
std::FILE* stream_of(HANDLE handle, int flags, const char* mode, Reason& why) {
    clear_c_library_error();
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), flags | _O_BINARY);
    if (fd < 0) {
        why = c_library_error();
        CloseHandle(handle);
        return nullptr;
    }
    std::FILE* file = _fdopen(fd, mode);
    if (file == nullptr) {
        why = c_library_error();
        _close(fd);
    }
    return file;
}

// The temporary files that Ctrl+C or a closing console must remove, one
// slot for each output written at a time. They are never freed: the
// handler runs on a thread of its own and may still read them.
constexpr int SLOT_COUNT = 64;
std::atomic<wchar_t*> pending_temporaries[SLOT_COUNT] = {};
std::atomic<bool> slot_taken[SLOT_COUNT] = {};
std::atomic<int> slots_used{1};
// A run with many outputs: one in place does not end it on Ctrl+C.
std::atomic<bool> many_outputs{false};
// Set once the one output of a run is in place. Making and renaming a
// temporary file hold the lock shared, the handler holds it alone, so that
// it sees each done or not begun.
std::atomic<bool> committed{false};
SRWLOCK renaming = SRWLOCK_INIT;
// Set by the handler, under the lock: no new temporary file is made.
bool ending = false;

// The length of the line a progress display keeps on standard error, which
// the handler blanks before the process ends.
std::atomic<std::size_t> line_shown{0};

void blank_line() {
    std::size_t left = line_shown.exchange(0);
    if (left == 0) return;
    const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    char blanks[64];
    std::memset(blanks, ' ', sizeof blanks);
    DWORD written = 0;
    WriteFile(err, "\r", 1, &written, nullptr);
    while (left > 0) {
        const DWORD n = static_cast<DWORD>(left < sizeof blanks ? left : sizeof blanks);
        if (!WriteFile(err, blanks, n, &written, nullptr) || written == 0) return;
        left -= written;
    }
    WriteFile(err, "\r", 1, &written, nullptr);
}

BOOL WINAPI on_console_event(DWORD) {
    blank_line();
    AcquireSRWLockExclusive(&renaming);
    ending = true;
    const bool done = committed.load();
    // The files were opened to allow this: they go when the process ends.
    if (!done) {
        const int used = slots_used.load();
        for (int i = 0; i < used; ++i) {
            if (wchar_t* path = pending_temporaries[i].load()) DeleteFileW(path);
        }
    }
    ReleaseSRWLockExclusive(&renaming);
    // Once the new file is in place the event comes too late to stop the
    // run, which ends at once with status 0.
    if (done) TerminateProcess(GetCurrentProcess(), EXIT_SUCCESS);
    return FALSE;  // and the default handler ends the process
}

// The standard streams that had no handle when the run started.
bool closed_at_start[3] = {};
// Whether on_console_event is installed.
bool watching = false;

HANDLE standard_handle(int fd) {
    static const DWORD WHICH[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    return GetStdHandle(WHICH[fd]);
}

std::int64_t start_of(HANDLE handle, int fd) {
    if (GetFileType(handle) != FILE_TYPE_DISK) return -1;
    return _lseeki64(fd, 0, SEEK_CUR);
}

OpenFailure use_standard_output(const Input& input, Output& output) {
    if (closed_at_start[1]) return cannot(output, Reason::own("standard output is closed"));
    clear_c_library_error();
    const int fd = _dup(_fileno(stdout));
    if (fd < 0) return cannot(output, c_library_error());
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    if (id_of(handle).same_as(input.id)) {
        _close(fd);
        return OpenFailure::is_input;
    }
    output.start = start_of(handle, fd);
    output.file = _fdopen(fd, "wb");
    if (output.file == nullptr) {
        const Reason why = c_library_error();
        _close(fd);
        return cannot(output, why);
    }
    output.standard_stream = 1;
    return OpenFailure::none;
}

// Whether `path` names the null device: NUL, in whatever folder and case.
bool names_null_device(const wchar_t* path) {
    const wchar_t* name = path;
    for (const wchar_t* p = path; *p != 0; ++p) {
        if (*p == L'\\' || *p == L'/' || (*p == L':' && p[1] != 0)) name = p + 1;
    }
    return _wcsicmp(name, L"NUL") == 0 || _wcsicmp(name, L"NUL:") == 0;
}

// A device (NUL, CON, COM1...) or a pipe, written where it is. Being no
// disk file, it cannot be the input.
OpenFailure open_in_place(const wchar_t* path, Output& output) {
    const HANDLE handle = CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return cannot(output, last_error());
    // Something else may have been put at the path since it was examined.
    if (GetFileType(handle) == FILE_TYPE_DISK) {
        CloseHandle(handle);
        return cannot(output, Reason::own("was replaced while it was being opened"));
    }
    output.discards = GetFileType(handle) == FILE_TYPE_CHAR && names_null_device(path);
    Reason why;
    output.file = stream_of(handle, _O_WRONLY, "wb", why);
    output.start = -1;
    return output.file != nullptr ? OpenFailure::none : cannot(output, why);
}

// Keeps standard output or error from carrying messages when it is the
// same file as `data` (or may be, when the system would not tell).
void keep_streams_off(MessageStreams& streams, const FileId& data) {
    if (id_of(standard_handle(1)).same_as(data)) streams.out = false;
    if (id_of(standard_handle(2)).same_as(data)) streams.err = false;
}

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

Entry look_at(const wchar_t* path, bool follow_links) {
    Entry entry;
    // Backup semantics open folders too; no access beyond the attributes.
    const HANDLE handle = CreateFileW(
        path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING,
        FILE_FLAG_BACKUP_SEMANTICS | (follow_links ? 0 : FILE_FLAG_OPEN_REPARSE_POINT), nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        entry.error = GetLastError();
        return entry;
    }
    entry.opened = true;
    entry.type = GetFileType(handle);
    BY_HANDLE_FILE_INFORMATION info;
    entry.examined = GetFileInformationByHandle(handle, &info) != 0;
    if (entry.examined) entry.attributes = info.dwFileAttributes;
    entry.id = id_of(handle);
    CloseHandle(handle);
    return entry;
}

// A new temporary file in the directory that will hold `path`.
OpenFailure open_replacement(const wchar_t* path, Output& output) {
    const wchar_t* name = path;
    for (const wchar_t* p = path; *p != 0; ++p) {
        if (*p == L'\\' || *p == L'/' || (*p == L':' && p == path + 1)) name = p + 1;
    }
    const std::size_t dir_length = static_cast<std::size_t>(name - path);
    static constexpr std::size_t NAME_ROOM = 48;
    auto* temporary =
        static_cast<wchar_t*>(std::malloc((dir_length + NAME_ROOM) * sizeof(wchar_t)));
    if (temporary == nullptr) return cannot(output, Reason::system(ERROR_NOT_ENOUGH_MEMORY));
    std::wmemcpy(temporary, path, dir_length);

    if (!watching) watching = SetConsoleCtrlHandler(on_console_event, TRUE) != 0;
    int slot = -1;
    for (int i = 0; i < slots_used.load() && slot < 0; ++i) {
        bool free = false;
        if (slot_taken[i].compare_exchange_strong(free, true)) slot = i;
    }
    if (slot < 0) return cannot(output, Reason::system(ERROR_TOO_MANY_OPEN_FILES));
    static std::atomic<unsigned> serial{0};
    HANDLE handle = INVALID_HANDLE_VALUE;
    DWORD error = 0;
    for (int attempt = 0; attempt < 100 && handle == INVALID_HANDLE_VALUE; ++attempt) {
        const unsigned long long salt =
            GetTickCount64() * 2654435761u ^
            (static_cast<unsigned long long>(serial.fetch_add(1)) << 40);
        _snwprintf(temporary + dir_length, NAME_ROOM, L".lzsspack-%lx-%llx.tmp",
                   GetCurrentProcessId(), salt);
        AcquireSRWLockShared(&renaming);
        // The process is ending: the handler may have passed this slot.
        if (ending) {
            ReleaseSRWLockShared(&renaming);
            Sleep(INFINITE);
        }
        // Named before it exists, so that Ctrl+C at any moment finds it.
        pending_temporaries[slot].store(temporary);
        handle = CreateFileW(temporary, GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
        error = GetLastError();
        ReleaseSRWLockShared(&renaming);
        if (handle == INVALID_HANDLE_VALUE && error != ERROR_FILE_EXISTS) break;
    }
    if (handle == INVALID_HANDLE_VALUE) {
        // Still pending: the handler may be reading it, so it is not freed.
        pending_temporaries[slot].store(nullptr);
        slot_taken[slot].store(false);
        return cannot(output, Reason::system(error));
    }
    output.slot = slot;
    output.temporary = temporary;
    output.start = 0;
    Reason why;
    output.file = stream_of(handle, _O_WRONLY, "wb", why);
    if (output.file == nullptr) {
        discard_output(output);
        return cannot(output, why);
    }
    return OpenFailure::none;
}

}  // namespace

void start() {
    committed.store(false);
    line_shown.store(0);
    for (int fd = 0; fd < 3; ++fd) {
        const HANDLE handle = standard_handle(fd);
        closed_at_start[fd] = handle == nullptr || handle == INVALID_HANDLE_VALUE;
    }
    // Bytes in and out exactly as they are, messages included.
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
}

void stop_watching_signals() {
    if (watching) SetConsoleCtrlHandler(on_console_event, FALSE);
    watching = false;
    committed.store(false);
    for (int i = 0; i < SLOT_COUNT; ++i) {
        pending_temporaries[i].store(nullptr);
        slot_taken[i].store(false);
    }
    slots_used.store(1);
    many_outputs.store(false);
    ending = false;
}

void expect_outputs(unsigned at_once) {
    slots_used.store(at_once < 1            ? 1
                     : at_once > SLOT_COUNT ? SLOT_COUNT
                                            : static_cast<int>(at_once));
    many_outputs.store(true);
    if (!watching) watching = SetConsoleCtrlHandler(on_console_event, TRUE) != 0;
}

bool was_closed(int fd) {
    return fd >= 0 && fd <= 2 && closed_at_start[fd];
}

const char* describe(const Reason& reason) {
    static char text[512];
    switch (reason.kind) {
        case Reason::Kind::own:
            return reason.text;
        case Reason::Kind::c_runtime:
            return std::strerror(static_cast<int>(reason.code));
        case Reason::Kind::system:
            break;
        case Reason::Kind::none:
            return "";
    }
    wchar_t wide[256];
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, static_cast<DWORD>(reason.code), 0, wide,
                                   sizeof wide / sizeof wide[0], nullptr);
    int length = n > 0 ? WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(n), text,
                                             sizeof text - 1, nullptr, nullptr)
                       : 0;
    // One line, without the period and line break the system ends it with.
    while (length > 0 && (text[length - 1] == '\r' || text[length - 1] == '\n' ||
                          text[length - 1] == ' ' || text[length - 1] == '.')) {
        --length;
    }
    if (length <= 0) {
        std::snprintf(text, sizeof text, "error %lu", reason.code);
    } else {
        text[length] = 0;
    }
    return text;
}

void clear_c_library_error() {
    errno = 0;
    _doserrno = 0;
}

Reason c_library_error() {
    // The C runtime keeps the system's own code when a system call failed.
    if (_doserrno != 0) return Reason::system(_doserrno);
    if (errno != 0) return {Reason::Kind::c_runtime, static_cast<unsigned long>(errno), nullptr};
    return {};
}

bool is_terminal(std::FILE* file) {
    DWORD mode = 0;
    return file != nullptr && GetConsoleMode(handle_of(file), &mode) != 0;
}

bool in_foreground(std::FILE* file) {
    return file != nullptr;
}

unsigned terminal_width(std::FILE* file) {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (file == nullptr || !GetConsoleScreenBufferInfo(handle_of(file), &info)) return 0;
    return static_cast<unsigned>(info.srWindow.Right - info.srWindow.Left + 1);
}

void note_line_shown(std::size_t length) {
    if (length > 0 && !watching) watching = SetConsoleCtrlHandler(on_console_event, TRUE) != 0;
    line_shown.store(length);
}

bool open_input(const char* path, Input& input) {
    if (std::strcmp(path, "-") == 0) {
        if (closed_at_start[0]) {
            input.reason = Reason::own("standard input is closed");
            return false;
        }
        input.file = stdin;
    } else {
        wchar_t* wide = widen(path);
        if (wide == nullptr) {
            input.reason = Reason::system(ERROR_NO_UNICODE_TRANSLATION);
            return false;
        }
        // Without backup semantics a directory does not open.
        const HANDLE handle =
            CreateFileW(wide, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        input.reason = last_error();
        // A folder is refused as "access denied": say what it is.
        if (handle == INVALID_HANDLE_VALUE && input.reason.code == ERROR_ACCESS_DENIED) {
            const DWORD attributes = GetFileAttributesW(wide);
            if (attributes != INVALID_FILE_ATTRIBUTES &&
                (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
                input.reason = IS_FOLDER;
            }
        }
        std::free(wide);
        if (handle == INVALID_HANDLE_VALUE) return false;
        input.reason = {};
        input.file = stream_of(handle, _O_RDONLY, "rb", input.reason);
        if (input.file == nullptr) return false;
    }
    const HANDLE handle = handle_of(input.file);
    input.id = id_of(handle);
    LARGE_INTEGER size;
    LARGE_INTEGER at;
    const LARGE_INTEGER zero{};
    if (GetFileType(handle) == FILE_TYPE_DISK && GetFileSizeEx(handle, &size) &&
        SetFilePointerEx(handle, zero, &at, FILE_CURRENT)) {
        input.size = size.QuadPart > at.QuadPart ? size.QuadPart - at.QuadPart : 0;
    }
    return true;
}

OpenFailure open_output(const char* path, const Input& input, Output& output) {
    if (path[0] == 0) return cannot(output, Reason::system(ERROR_PATH_NOT_FOUND));
    if (std::strcmp(path, "-") == 0) return use_standard_output(input, output);
    wchar_t* wide = widen(path);
    if (wide == nullptr) return cannot(output, Reason::system(ERROR_NO_UNICODE_TRANSLATION));
    OpenFailure failure = OpenFailure::cannot;
    const Entry entry = look_at(wide, false);
    if (!entry.opened) {
        // A device such as CON may refuse this look; opened as it is, it
        // shows what it is, and a file that appeared meanwhile is refused.
        failure = entry.error == ERROR_FILE_NOT_FOUND ? open_replacement(wide, output)
                                                      : open_in_place(wide, output);
    } else if (entry.type != FILE_TYPE_DISK) {
        failure = open_in_place(wide, output);
    } else if (entry.directory()) {
        failure = cannot(output, IS_FOLDER);
    } else if (!entry.examined) {
        failure = cannot(output, Reason::own("cannot be examined"));
    } else if (entry.id.same_as(input.id)) {
        failure = OpenFailure::is_input;
    } else if (entry.link()) {
        // A link is replaced and not followed, unless it leads to the input
        // or to a folder; one that leads nowhere is replaced as well.
        const Entry target = look_at(wide, true);
        if (target.directory()) {
            failure = cannot(output, IS_FOLDER);
        } else if (target.opened && target.id.same_as(input.id)) {
            failure = OpenFailure::is_input;
        } else {
            failure = open_replacement(wide, output);
        }
    } else {
        output.replaces_file = true;
        failure = open_replacement(wide, output);
    }
    std::free(wide);
    return failure;
}

// A named pipe opens for reading without waiting for a writer.
bool is_input_pipe(const char*, const char*) {
    return false;
}

namespace {

// Keeps standard output or error from carrying messages when it is the
// file that `path` leads to, if that opens.
void keep_streams_off_file(MessageStreams& streams, const char* path) {
    wchar_t* wide = widen(path);
    if (wide == nullptr) return;
    const Entry entry = look_at(wide, true);
    if (entry.opened) keep_streams_off(streams, entry.id);
    std::free(wide);
}

}  // namespace

MessageStreams message_streams(const char* input_path, const char* output_path) {
    MessageStreams streams;
    streams.out = !closed_at_start[1];
    streams.err = !closed_at_start[2];
    if (input_path == nullptr || output_path == nullptr) return streams;
    // Standard output carries the data for "-", and so does any standard
    // stream that is the same file as the output path.
    if (std::strcmp(output_path, "-") == 0) {
        streams.out = false;
        keep_streams_off(streams, id_of(standard_handle(1)));
    } else {
        keep_streams_off_file(streams, output_path);
    }
    if (std::strcmp(input_path, "-") == 0) {
        keep_streams_off(streams, id_of(standard_handle(0)));
    } else {
        keep_streams_off_file(streams, input_path);
    }
    return streams;
}

void narrow(MessageStreams& streams, const Input& input, const Output* output) {
    if (input.file != nullptr) keep_streams_off(streams, input.id);
    if (output == nullptr || output->file == nullptr) return;
    if (output->standard_stream == 1) streams.out = false;
    keep_streams_off(streams, id_of(handle_of(output->file)));
}

bool seek(std::FILE* file, std::int64_t offset) {
    return _fseeki64(file, offset, SEEK_SET) == 0;
}

std::int64_t tell(std::FILE* file) {
    return _ftelli64(file);
}

// The sync at the end does all the work.
void written(Output&, std::size_t) {}

// No device here refuses every write whatever it is given.
bool takes_writes(Output&) {
    return true;
}

namespace steps {

// The file keeps the permissions its folder gives it.
void set_permissions(Output&, const Input&) {}

bool flush_to_disk(Output& output) {
    if (FlushFileBuffers(handle_of(output.file)) != 0) return true;
    output.failed(last_error());
    return false;
}

bool move_into_place(Output& output, const char* path) {
    wchar_t* target = widen(path);
    // From here on a run on one file has done its work: Ctrl+C no longer
    // stops it.
    AcquireSRWLockShared(&renaming);
    const bool moved =
        target != nullptr && MoveFileExW(output.temporary, target, MOVEFILE_REPLACE_EXISTING);
    if (moved) {
        if (many_outputs.load()) {
            pending_temporaries[output.slot].store(nullptr);
        } else {
            committed.store(true);
        }
    } else {
        output.failed(target != nullptr ? last_error()
                                        : Reason::system(ERROR_NO_UNICODE_TRANSLATION));
    }
    ReleaseSRWLockShared(&renaming);
    std::free(target);
    return moved;
}

void drop_temporary(Output& output, bool remove) {
    if (output.slot >= 0) {
        pending_temporaries[output.slot].store(nullptr);
        slot_taken[output.slot].store(false);
    }
    output.slot = -1;
    if (remove) DeleteFileW(output.temporary);
    output.temporary = nullptr;
}

}  // namespace steps

}  // namespace cli::os
