// The standard streams, terminals and reasons on POSIX systems.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstring>

#include "os_posix.hpp"

namespace cli::os {

namespace posix {

bool closed_at_start[3] = {};

}  // namespace posix

using namespace posix;

void start() {
    prepare_signals();
    // A closed standard stream would hand its number to the next file
    // opened, and messages would land in it.
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
            closed_at_start[fd] = true;
            const int null = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
            if (null >= 0 && null != fd) {
                dup2(null, fd);
                close(null);
            }
        }
    }
}

bool was_closed(int fd) {
    return fd >= 0 && fd <= 2 && closed_at_start[fd];
}

const char* describe(const Reason& reason) {
    switch (reason.kind) {
        case Reason::Kind::own:
            return reason.text;
        case Reason::Kind::system:
        case Reason::Kind::c_runtime:
            return std::strerror(static_cast<int>(reason.code));
        case Reason::Kind::none:
            break;
    }
    return "";
}

void clear_c_library_error() {
    errno = 0;
}

Reason c_library_error() {
    return errno != 0 ? last_error() : Reason{};
}

bool is_terminal(std::FILE* file) {
    return file != nullptr && isatty(fileno(file)) == 1;
}

bool in_foreground(std::FILE* file) {
    // A terminal that is not the run's controlling one gives no group: it
    // belongs to another session (another terminal's shell, or the one
    // `setsid` left), whose prompt the line would be drawn over.
    return file != nullptr && tcgetpgrp(fileno(file)) == getpgrp();
}

unsigned terminal_width(std::FILE* file) {
    winsize size{};
    if (file == nullptr || ioctl(fileno(file), TIOCGWINSZ, &size) != 0) return 0;
    return size.ws_col;
}

bool seek(std::FILE* file, std::int64_t offset) {
    return fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
}

std::int64_t tell(std::FILE* file) {
    return static_cast<std::int64_t>(ftello(file));
}

bool takes_writes(Output& output) {
    // Nothing is written: the device answers as it would any write.
    if (write(fileno(output.file), "", 0) == 0) return true;
    output.failed(last_error());
    return false;
}

}  // namespace cli::os
