// The front end's file operations on POSIX systems.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "os.hpp"
#include "os_steps.hpp"

namespace cli::os {

namespace {

// Only stored data can be lost by writing where it is read from: a regular
// file or a block device. Pipes and character devices (/dev/null) are never
// taken for the input.
FileId id_of(const struct stat& st) {
    FileId id;
    if (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode)) {
        id.device = static_cast<std::uint64_t>(st.st_dev);
        id.file = static_cast<std::uint64_t>(st.st_ino);
        id.known = true;
    }
    return id;
}

// Whether two stat results are one file, whatever its kind.
bool same_entry(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The temporary file that an interrupting signal must remove, if any.
std::atomic<char*> pending_temporary{nullptr};
static_assert(std::atomic<char*>::is_always_lock_free);

// The signals whose default action ends the run; each removes the temporary
// file first. SIGPIPE stays fatal on a closed pipe, with its usual status.
const int INTERRUPTS[] = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT, SIGPIPE,
                          SIGXCPU, SIGALRM, SIGUSR1, SIGUSR2, SIGVTALRM};

void on_interrupt(int sig) {
    if (char* path = pending_temporary.load()) unlink(path);
    // The handler was installed to run once: the default action, ending
    // the run with the status a shell expects, follows when it returns.
    raise(sig);
}

void watch_interrupts() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    struct sigaction action {};
    action.sa_handler = on_interrupt;
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (int sig : INTERRUPTS) {
        struct sigaction old {};
        // A signal the caller ignores (as nohup does) stays ignored.
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        sigaction(sig, &action, nullptr);
    }
}

// Holds the interrupts back while the temporary file's name and its
// existence are out of step.
class InterruptsHeld {
  public:
    InterruptsHeld() {
        sigset_t set;
        sigemptyset(&set);
        for (int sig : INTERRUPTS) sigaddset(&set, sig);
        sigprocmask(SIG_BLOCK, &set, &old_);
    }
    ~InterruptsHeld() { sigprocmask(SIG_SETMASK, &old_, nullptr); }
    InterruptsHeld(const InterruptsHeld&) = delete;
    InterruptsHeld& operator=(const InterruptsHeld&) = delete;

  private:
    sigset_t old_;
};

// Which of the tool's standard streams `fds` is the file `st`, or -1.
int standard_stream_of(const struct stat& st, std::initializer_list<int> fds) {
    for (int fd : fds) {
        struct stat fd_st;
        if (fstat(fd, &fd_st) == 0 && same_entry(fd_st, st)) return fd;
    }
    return -1;
}

// Where the bytes of an open descriptor start for a header written last,
// or -1 when it cannot be positioned or appends whatever the position.
std::int64_t start_of(int fd) {
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || (flags & O_APPEND) != 0) return -1;
    return static_cast<std::int64_t>(lseek(fd, 0, SEEK_CUR));
}

OpenFailure use_descriptor(int fd, const Input& input, Output& output) {
    struct stat st;
    if (fstat(fd, &st) != 0) return OpenFailure::cannot;
    if (id_of(st).same_as(input.id)) return OpenFailure::is_input;
    output.start = start_of(fd);
    output.file = fdopen(fd, "wb");
    return output.file != nullptr ? OpenFailure::none : OpenFailure::cannot;
}

// One of the tool's own standard streams: its descriptor is written through
// a copy, so the stream itself stays open for messages.
OpenFailure use_standard_stream(int fd, const Input& input, Output& output) {
    const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (copy < 0) return OpenFailure::cannot;
    const OpenFailure failure = use_descriptor(copy, input, output);
    if (output.file == nullptr) close(copy);
    output.standard_stream = fd;
    return failure;
}

// A device or FIFO, written where it is: no truncation, no removal.
OpenFailure open_in_place(const char* path, const Input& input, Output& output) {
    const int fd = open(path, O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return OpenFailure::cannot;
    struct stat st;
    // Something else may have been put at the path since it was examined.
    if (fstat(fd, &st) != 0 || S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) {
        close(fd);
        return OpenFailure::cannot;
    }
    const OpenFailure failure = use_descriptor(fd, input, output);
    if (output.file == nullptr) close(fd);
    // Through another name, this may be where messages would go.
    output.standard_stream = standard_stream_of(st, {STDOUT_FILENO, STDERR_FILENO});
    return failure;
}

// A new temporary file in the directory that will hold `path`.
OpenFailure open_replacement(const char* path, Output& output) {
    static const char NAME[] = ".lzsspack-XXXXXX";
    const char* slash = std::strrchr(path, '/');
    const std::size_t dir_length =
        slash == nullptr ? 0 : (slash == path ? 1 : static_cast<std::size_t>(slash - path));
    char* name = static_cast<char*>(std::malloc(dir_length + 1 + sizeof NAME));
    if (name == nullptr) return OpenFailure::cannot;
    char* end = name;
    if (slash != nullptr) {
        std::memcpy(end, path, dir_length);
        end += dir_length;
        if (end[-1] != '/') *end++ = '/';
    }
    std::memcpy(end, NAME, sizeof NAME);

    watch_interrupts();
    int fd;
    {
        const InterruptsHeld held;
        fd = mkostemp(name, O_CLOEXEC);
        if (fd >= 0) pending_temporary.store(name);
    }
    if (fd < 0) {
        std::free(name);
        return OpenFailure::cannot;
    }
    output.temporary = name;
    output.start = 0;
    output.file = fdopen(fd, "wb");
    if (output.file == nullptr) {
        close(fd);
        discard_output(output);
        return OpenFailure::cannot;
    }
    return OpenFailure::none;
}

unsigned new_file_mode() {
    const mode_t mask = umask(0);
    umask(mask);
    return 0666u & ~static_cast<unsigned>(mask);
}

}  // namespace

void start(int&, char**&) {
    // Past a file size limit a write should fail and be reported, not end
    // the run before it can clean up.
    signal(SIGXFSZ, SIG_IGN);
    // A closed standard stream would hand its number to the next file
    // opened, and messages would land in it.
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
            const int null = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
            if (null >= 0 && null != fd) {
                dup2(null, fd);
                close(null);
            }
        }
    }
}

bool open_input(const char* path, Input& input) {
    input.file = std::strcmp(path, "-") == 0 ? stdin : std::fopen(path, "rb");
    if (input.file == nullptr) return false;
    struct stat st;
    if (fstat(fileno(input.file), &st) != 0 || S_ISDIR(st.st_mode)) {
        close_input(input);
        return false;
    }
    input.id = id_of(st);
    input.mode = S_ISREG(st.st_mode) ? static_cast<unsigned>(st.st_mode) & 0777u : new_file_mode();
    return true;
}

OpenFailure open_output(const char* path, const Input& input, Output& output) {
    if (path[0] == 0) return OpenFailure::cannot;
    if (std::strcmp(path, "-") == 0) return use_standard_stream(STDOUT_FILENO, input, output);
    struct stat entry;
    if (lstat(path, &entry) != 0) {
        return errno == ENOENT ? open_replacement(path, output) : OpenFailure::cannot;
    }
    if (S_ISDIR(entry.st_mode)) return OpenFailure::cannot;
    if (S_ISREG(entry.st_mode)) {
        if (id_of(entry).same_as(input.id)) return OpenFailure::is_input;
        output.replaces_file = true;
        return open_replacement(path, output);
    }
    struct stat target;
    if (stat(path, &target) != 0) {
        // A dangling link is replaced like a file.
        return S_ISLNK(entry.st_mode) ? open_replacement(path, output) : OpenFailure::cannot;
    }
    if (S_ISDIR(target.st_mode)) return OpenFailure::cannot;
    if (S_ISREG(target.st_mode)) {
        if (id_of(target).same_as(input.id)) return OpenFailure::is_input;
        // A name for one of the tool's own standard streams (as /dev/stdout
        // is) must never be replaced: it is written through, or refused when
        // it is the standard input.
        const int stream = standard_stream_of(target, {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO});
        if (stream == STDIN_FILENO) return OpenFailure::cannot;
        if (stream >= 0) return use_standard_stream(stream, input, output);
        // The link itself is replaced; what it points to is left alone.
        return open_replacement(path, output);
    }
    return open_in_place(path, input, output);
}

bool writes_to_input(std::FILE* stream, const Input& input) {
    struct stat st;
    return fstat(fileno(stream), &st) == 0 && id_of(st).same_as(input.id);
}

bool seek(std::FILE* file, std::int64_t offset) {
    return fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
}

std::int64_t tell(std::FILE* file) {
    return static_cast<std::int64_t>(ftello(file));
}

namespace steps {

void set_permissions(Output& output, const Input& input) {
    // Best effort: a file system without permissions keeps the private mode
    // the file was created with.
    (void)fchmod(fileno(output.file), input.mode);
}

bool flush_to_disk(Output& output) {
    // A file system that cannot sync has nothing more to do.
    return fsync(fileno(output.file)) == 0 || errno == EINVAL;
}

bool move_into_place(const Output& output, const char* path) {
    return std::rename(output.temporary, path) == 0;
}

void drop_temporary(Output& output, bool remove) {
    {
        const InterruptsHeld held;
        if (remove) unlink(output.temporary);
        pending_temporary.store(nullptr);
    }
    std::free(output.temporary);
    output.temporary = nullptr;
}

}  // namespace steps

}  // namespace cli::os
