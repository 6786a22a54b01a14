// Opening the input and the output on Windows, as the rules in os.hpp say.
#include "os_windows.hpp"

#include <cstdlib>
#include <cstring>
#include <cwchar>

namespace cli::os {

namespace windows {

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

}  // namespace windows

using namespace windows;

namespace {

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

}  // namespace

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
        failure = entry.error == ERROR_FILE_NOT_FOUND ? open_temporary(wide, output)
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
            failure = open_temporary(wide, output);
        }
    } else {
        output.replaces_file = true;
        failure = open_temporary(wide, output);
    }
    std::free(wide);
    return failure;
}

// A named pipe opens for reading without waiting for a writer.
bool is_input_pipe(const char*, const char*) {
    return false;
}

}  // namespace cli::os
