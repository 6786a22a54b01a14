// The standard streams, consoles and reasons on Windows.
#include "os_windows.hpp"

#include <cstring>

namespace cli::os {

namespace windows {

bool closed_at_start[3] = {};

}  // namespace windows

using namespace windows;

void start() {
    prepare_console_events();
    for (int fd = 0; fd < 3; ++fd) {
        const HANDLE handle = standard_handle(fd);
        closed_at_start[fd] = handle == nullptr || handle == INVALID_HANDLE_VALUE;
    }
    // Bytes in and out exactly as they are, messages included.
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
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

bool seek(std::FILE* file, std::int64_t offset) {
    return _fseeki64(file, offset, SEEK_SET) == 0;
}

std::int64_t tell(std::FILE* file) {
    return _ftelli64(file);
}

// No device here refuses every write whatever it is given.
bool takes_writes(Output&) {
    return true;
}

}  // namespace cli::os
