// The front end's file operations on POSIX systems.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#if defined(__linux__)
#include <linux/capability.h>
#include <linux/loop.h>
#include <linux/magic.h>
#include <linux/major.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <mutex>

#include "os.hpp"
#include "os_steps.hpp"

namespace cli::os {

namespace {

// What a name stands for, as far as losing data goes: stored data (a
// regular file; a block device, by the device it stands for whatever node
// names it) or a pipe or FIFO, which the output must not feed back into. A
// character device (/dev/null, a terminal) is never the input, nor a socket,
// which carries each way apart. As a stream that messages might join, a
// socket counts too: `socket` says so.
FileId id_of(const struct stat& st, bool socket = false) {
    FileId id;
    if (S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode) || (socket && S_ISSOCK(st.st_mode))) {
        id.device = static_cast<std::uint64_t>(st.st_dev);
        id.file = static_cast<std::uint64_t>(st.st_ino);
        id.kind = S_ISREG(st.st_mode) ? FileId::Kind::file : FileId::Kind::pipe;
        id.known = true;
    } else if (S_ISBLK(st.st_mode)) {
        id.device = static_cast<std::uint64_t>(st.st_rdev);
        id.kind = FileId::Kind::device;
        id.known = true;
    }
    return id;
}

// The file a loop device stands for, or nothing known for any other device.
FileId backing_of(int fd) {
    FileId id;
#if defined(__linux__) && defined(LOOP_GET_STATUS64)
    // Asked of loop devices alone: another driver might read the request
    // as one of its own.
    struct stat st;
    loop_info64 info{};
    if (fstat(fd, &st) == 0 && S_ISBLK(st.st_mode) && major(st.st_rdev) == LOOP_MAJOR &&
        ioctl(fd, LOOP_GET_STATUS64, &info) == 0) {
        // The kernel's own encoding of the device number.
        const auto number = static_cast<unsigned>(info.lo_device);
        id.device = static_cast<std::uint64_t>(
            makedev((number & 0xfff00u) >> 8, (number & 0xffu) | ((number >> 12) & 0xfff00u)));
        id.file = static_cast<std::uint64_t>(info.lo_inode);
        id.kind = FileId::Kind::file;
        id.known = true;
    }
#else
    (void)fd;
#endif
    return id;
}

// Whether two stat results are one node, whatever its kind.
bool same_entry(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The standard streams that were closed when the run started; they now
// hold the null device.
bool closed_at_start[3] = {};

// Which of the tool's standard streams `fds` is the node `st`, or -1.
int standard_stream_of(const struct stat& st, std::initializer_list<int> fds) {
    for (int fd : fds) {
        struct stat fd_st;
        if (fstat(fd, &fd_st) == 0 && same_entry(fd_st, st)) return fd;
    }
    return -1;
}

// A link that leads to a standard stream that was closed leads to the null
// device put in its place: there is no such stream to read or write.
bool names_closed_stream(const struct stat& entry, const struct stat& target) {
    if (!S_ISLNK(entry.st_mode)) return false;
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        struct stat fd_st;
        if (closed_at_start[fd] && fstat(fd, &fd_st) == 0 && same_entry(fd_st, target)) {
            return true;
        }
    }
    return false;
}

bool is_null_device(const struct stat& st) {
    struct stat null;
    return S_ISCHR(st.st_mode) && stat("/dev/null", &null) == 0 && S_ISCHR(null.st_mode) &&
           st.st_rdev == null.st_rdev;
}

// Keeps standard output or error from carrying messages when it is the
// same file, pipe or socket as `data`.
void keep_streams_off(MessageStreams& streams, const FileId& data) {
    for (int fd : {STDOUT_FILENO, STDERR_FILENO}) {
        struct stat st;
        if (fstat(fd, &st) == 0 && id_of(st, true).same_as(data)) {
            (fd == STDOUT_FILENO ? streams.out : streams.err) = false;
        }
    }
}

// --- Signals ---------------------------------------------------------------
//
// Every catchable signal whose default action ends the process removes the
// temporary files first, then ends the process with that default action, so
// that the status is the signal's own. The handler stays installed, blocks
// the others while it runs and may run on any thread (the packer has
// several, and a run on many files one per file at a time), so each
// temporary file has a slot whose state is one atomic value that each side
// changes in turn:
// - idle: there is no temporary file;
// - pending: there is one, which a handler removes;
// - busy: the main thread is creating, renaming or removing it, with the
//   signals blocked on that thread; a handler on another thread waits;
// - removing: a handler is removing it; any other handler waits;
// - committed: it has become the one output of the run; a signal comes too
//   late to stop the run, which then ends at once with status 0. A run with
//   many outputs puts its slot back to idle instead: the others still go.
enum State : int { idle, pending, busy, removing, committed };
static_assert(std::atomic<int>::is_always_lock_free);
constexpr char TEMPORARY_PATTERN[] = ".lzsspack-XXXXXX";
struct Slot {
    std::atomic<int> state{idle};
    // Held by the thread whose output uses the slot; the handler never
    // touches it.
    std::atomic<bool> taken{false};
    // Where the pending temporary file is, for the handler.
    int folder = -1;
    char name[sizeof TEMPORARY_PATTERN] = {};
};
constexpr int SLOT_COUNT = 64;
Slot slots[SLOT_COUNT];
// The slots a run uses: one, unless it writes many outputs at once.
std::atomic<int> slots_used{1};
std::atomic<bool> many_outputs{false};
// Set by the handler before it looks at the slots: a step that begins
// after it must make no new file, which the handler might not see.
std::atomic<bool> ending{false};

// The signals whose default action ends the process, apart from the
// real-time ones. SIGXFSZ is not among them: it is ignored from the start,
// so that a file size limit is a failed write. SIGKILL cannot be caught.
constexpr int ENDING_SIGNALS[] = {
    SIGHUP,
    SIGINT,
    SIGQUIT,
    SIGILL,
    SIGTRAP,
    SIGABRT,
    SIGBUS,
    SIGFPE,
    SIGUSR1,
    SIGSEGV,
    SIGUSR2,
    SIGPIPE,
    SIGALRM,
    SIGTERM,
    SIGXCPU,
    SIGVTALRM,
    SIGPROF,
    SIGSYS,
#if defined(__linux__)
    // Elsewhere some of these are ignored by default, or do not exist.
    SIGIO,
    SIGPWR,
#if defined(SIGSTKFLT)
    SIGSTKFLT,
#endif
#endif
#if defined(SIGEMT)
    SIGEMT,
#endif
};

template <class F>
void for_each_ending_signal(F f) {
    for (int sig : ENDING_SIGNALS) f(sig);
#if defined(SIGRTMIN) && defined(SIGRTMAX)
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) f(sig);
#endif
}

sigset_t ending_signals() {
    sigset_t set;
    sigemptyset(&set);
    for_each_ending_signal([&](int sig) { sigaddset(&set, sig); });
    return set;
}

// A short wait for another thread's step, safe in a signal handler.
void pause_briefly() {
    const timespec moment{0, 100000};
    nanosleep(&moment, nullptr);
}

void end_with_default_action(int sig) {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(sig, &action, nullptr);
    raise(sig);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    // The signal, pending on this thread, ends the process here.
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    _exit(128 + sig);
}

// The length of the line a progress display keeps on standard error, which
// an ending signal blanks before the run ends.
std::atomic<std::size_t> line_shown{0};
static_assert(std::atomic<std::size_t>::is_always_lock_free);

// Safe in a signal handler. Only from the terminal's foreground job, which
// drew the line: from the background it is no longer where the cursor is,
// and with `stty tostop` the write would stop the run. No more than the
// terminal is wide, which would wrap.
void blank_line() {
    std::size_t left = line_shown.exchange(0);
    if (left == 0) return;
    if (tcgetpgrp(STDERR_FILENO) != getpgrp()) return;
    winsize size{};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && left > size.ws_col) {
        left = size.ws_col;
    }
    char blanks[64];
    std::memset(blanks, ' ', sizeof blanks);
    if (write(STDERR_FILENO, "\r", 1) != 1) return;
    while (left > 0) {
        const std::size_t n = left < sizeof blanks ? left : sizeof blanks;
        if (write(STDERR_FILENO, blanks, n) <= 0) return;
        left -= n;
    }
    if (write(STDERR_FILENO, "\r", 1) != 1) return;
}

void on_ending_signal(int sig) {
    blank_line();
    ending.store(true);
    const int used = slots_used.load();
    for (int i = 0; i < used; ++i) {
        Slot& slot = slots[i];
        for (;;) {
            int state = slot.state.load();
            if (state == idle) break;
            if (state == committed) _exit(EXIT_SUCCESS);
            if (state == pending) {
                if (!slot.state.compare_exchange_strong(state, removing)) continue;
                unlinkat(slot.folder, slot.name, 0);
                slot.state.store(idle);
                break;
            }
            // Busy or removing, on another thread: that one has the signals
            // blocked while it changes the state.
            pause_briefly();
        }
    }
    end_with_default_action(sig);
}

// The signals taken over, whose action was the default before.
#if defined(NSIG)
constexpr int SIGNAL_COUNT = NSIG;
#else
constexpr int SIGNAL_COUNT = 129;
#endif
bool taken_over[SIGNAL_COUNT] = {};
bool watching = false;

void watch_ending_signals() {
    if (watching) return;
    watching = true;
    struct sigaction action {};
    action.sa_handler = on_ending_signal;
    action.sa_mask = ending_signals();
    for_each_ending_signal([&](int sig) {
        struct sigaction old {};
        // Only a signal that would end the run is taken over. One the caller
        // ignores (as nohup does) stays ignored, and a handler installed
        // before the run began (a sanitizer's report of a fault) stays.
        if (sig >= SIGNAL_COUNT || sigaction(sig, nullptr, &old) != 0 ||
            (old.sa_flags & SA_SIGINFO) != 0 || old.sa_handler != SIG_DFL) {
            return;
        }
        if (sigaction(sig, &action, nullptr) == 0) taken_over[sig] = true;
    });
}

// One step of a temporary file's life on the thread that writes it: the
// ending signals are held back on this thread and the slot's state is busy
// until the step ends in its new state.
class TemporaryStep {
  public:
    explicit TemporaryStep(Slot& slot) : slot_(slot) {
        const sigset_t set = ending_signals();
        pthread_sigmask(SIG_BLOCK, &set, &old_);
        int state = idle;
        for (;;) {
            state = slot_.state.load();
            // A handler removing the file ends the process in a moment.
            if (state != removing && slot_.state.compare_exchange_strong(state, busy)) break;
            pause_briefly();
        }
        // A handler on another thread has begun, and may have passed this
        // slot: the process ends in a moment, and nothing more is done.
        if (ending.load()) {
            end(static_cast<State>(state));
            for (;;) pause_briefly();
        }
    }
    void end(State state) {
        slot_.state.store(state);
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }
    TemporaryStep(const TemporaryStep&) = delete;
    TemporaryStep& operator=(const TemporaryStep&) = delete;

  private:
    Slot& slot_;
    sigset_t old_;
};

// A free slot for a new temporary file, or -1 (never, while no more
// outputs are written at once than the run said).
int take_slot() {
    const int used = slots_used.load();
    for (int i = 0; i < used; ++i) {
        bool free = false;
        if (slots[i].taken.compare_exchange_strong(free, true)) return i;
    }
    return -1;
}

// --- Reasons ---------------------------------------------------------------

Reason last_error() {
    return Reason::system(static_cast<unsigned long>(errno));
}

// An output that could not be opened, and why.
OpenFailure cannot(Output& output, const Reason& why) {
    output.failed(why);
    return OpenFailure::cannot;
}

constexpr char CHANGED[] = "was replaced while it was being opened";
constexpr char NAMES_CLOSED_STREAM[] = "names a standard stream that is closed";

// --- Opening ---------------------------------------------------------------

// Whether a file is the input, or the file an input loop device stands for.
bool is_input_file(const FileId& id, const Input& input) {
    return id.same_as(input.id) || id.same_as(input.backing);
}

// Whether a file or folder lies on a file system on the input's disk.
bool lives_on_input(const struct stat& st, const Input& input) {
    return input.id.known && input.id.kind == FileId::Kind::device &&
           static_cast<std::uint64_t>(st.st_dev) == input.id.device;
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
    if (fstat(fd, &st) != 0) return cannot(output, last_error());
    if (id_of(st).same_as(input.id)) return OpenFailure::is_input;
    if (S_ISREG(st.st_mode) && lives_on_input(st, input)) return OpenFailure::is_input;
    if (S_ISBLK(st.st_mode)) {
        // Two loop devices over one file, or one over the input file.
        const FileId backing = backing_of(fd);
        if (is_input_file(backing, input) || id_of(st).same_as(input.backing)) {
            return OpenFailure::is_input;
        }
    }
    output.start = start_of(fd);
    output.discards = is_null_device(st);
    output.file = fdopen(fd, "wb");
    return output.file != nullptr ? OpenFailure::none : cannot(output, last_error());
}

// One of the tool's own standard streams: its descriptor is written through
// a copy, so the stream itself stays open for messages.
OpenFailure use_standard_stream(int fd, const Input& input, Output& output) {
    const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (copy < 0) return cannot(output, last_error());
    const OpenFailure failure = use_descriptor(copy, input, output);
    if (output.file == nullptr) close(copy);
    output.standard_stream = fd;
    return failure;
}

// A device or FIFO, written where it is: no truncation, no removal.
OpenFailure open_in_place(int folder, const char* name, const Input& input, Output& output) {
    const int fd = openat(folder, name, O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return cannot(output, last_error());
    struct stat st;
    // Something else may have been put at the path since it was examined.
    const bool examined = fstat(fd, &st) == 0;
    if (!examined || S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) {
        const Reason why = examined ? Reason::own(CHANGED) : last_error();
        close(fd);
        return cannot(output, why);
    }
    const OpenFailure failure = use_descriptor(fd, input, output);
    if (output.file == nullptr) close(fd);
    // Through another name, this may be where messages would go.
    output.standard_stream = standard_stream_of(st, {STDOUT_FILENO, STDERR_FILENO});
    return failure;
}

// Six letters or digits for a temporary name, different on every call.
void fill_unique(char* letters) {
    static const char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    static std::atomic<std::uint64_t> counter{0};
    std::uint64_t bits = 0;
#if defined(__linux__)
    if (getrandom(&bits, sizeof bits, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bits)) bits = 0;
#endif
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    bits ^= static_cast<std::uint64_t>(now.tv_nsec) ^
            (static_cast<std::uint64_t>(now.tv_sec) << 30) ^
            (static_cast<std::uint64_t>(getpid()) << 40) ^
            ((counter.fetch_add(1) + 1) * 0x9E3779B97F4A7C15u);
    // A last mix (splitmix64), so that each letter depends on all of it.
    bits = (bits ^ bits >> 30) * 0xBF58476D1CE4E5B9u;
    bits = (bits ^ bits >> 27) * 0x94D049BB133111EBu;
    bits ^= bits >> 31;
    for (int i = 0; i < 6; ++i) {
        letters[i] = ALPHABET[bits % 62];
        bits /= 62;
    }
}

// A new temporary file in the output's folder, private to this user.
OpenFailure open_replacement(Output& output) {
    char* name = static_cast<char*>(std::malloc(sizeof TEMPORARY_PATTERN));
    if (name == nullptr) return cannot(output, Reason::system(ENOMEM));
    std::memcpy(name, TEMPORARY_PATTERN, sizeof TEMPORARY_PATTERN);
    watch_ending_signals();
    const int taken = take_slot();
    if (taken < 0) {
        std::free(name);
        return cannot(output, Reason::system(EMFILE));
    }
    Slot& slot = slots[taken];
    int fd = -1;
    int error = 0;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        fill_unique(name + sizeof TEMPORARY_PATTERN - 7);
        TemporaryStep step(slot);
        fd = openat(output.folder, name, O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0600);
        error = errno;
        if (fd >= 0) {
            slot.folder = output.folder;
            std::memcpy(slot.name, name, sizeof slot.name);
        }
        step.end(fd >= 0 ? pending : idle);
        if (fd < 0 && error != EEXIST) break;
    }
    if (fd < 0) {
        std::free(name);
        slot.taken.store(false);
        return cannot(output, Reason::system(static_cast<unsigned long>(error)));
    }
    output.slot = taken;
    output.temporary = name;
    output.start = 0;
    output.file = fdopen(fd, "wb");
    if (output.file == nullptr) {
        const Reason why = last_error();
        close(fd);
        discard_output(output);
        return cannot(output, why);
    }
    return OpenFailure::none;
}

unsigned new_file_mode() {
    // The mask is read by setting it: one thread at a time.
    static std::mutex reading;
    const std::lock_guard<std::mutex> lock(reading);
    const mode_t mask = umask(0);
    umask(mask);
    return 0666u & ~static_cast<unsigned>(mask);
}

#if defined(O_PATH)
// Enough to look up names in a folder; no right to read it is needed.
constexpr int FOLDER_FLAGS = O_PATH | O_DIRECTORY | O_CLOEXEC;
#elif defined(O_SEARCH)
constexpr int FOLDER_FLAGS = O_SEARCH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int FOLDER_FLAGS = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

// A folder that others may write to and that has the sticky bit, where
// anyone may have put an entry to lead the output elsewhere.
bool is_shared(const struct stat& folder_st) {
    return (folder_st.st_mode & S_ISVTX) != 0 && (folder_st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

// Whether `entry`, in a folder whose stat is `folder_st`, may have been put
// there by someone else: it is in a shared folder and belongs to neither
// this user nor the folder's owner (the kernel's protected_symlinks,
// protected_fifos and protected_regular rules, whatever its settings).
bool is_planted(const struct stat& folder_st, const struct stat& entry) {
    return is_shared(folder_st) && entry.st_uid != geteuid() && entry.st_uid != folder_st.st_uid;
}

// Whether the links in `folder` are the system's own view of open files
// (/proc/self/fd/N), which only the kernel can follow: their text is no path.
bool has_magic_links(int folder) {
#if defined(__linux__)
    struct statfs fs_st;
    return fstatfs(folder, &fs_st) == 0 && fs_st.f_type == PROC_SUPER_MAGIC;
#else
    (void)folder;
    return false;
#endif
}

// The root folder, where an absolute path's walk starts. On Linux it is
// taken as the kernel resolves it for this process: an emulator that shows
// a program another root for its own files (qemu-user's -L, for a target's
// libraries) must not send the walk there, when it gives whole paths such
// as /dev/null to the system's own root.
int open_root() {
#if defined(__linux__)
    const int fd = open("/proc/self/root", FOLDER_FLAGS);
    if (fd >= 0) return fd;
#endif
    return open("/", FOLDER_FLAGS);
}

// How far a walk through the path has gone: the links followed, against
// loops, and whether one of them was planted.
struct Walk {
    int links = 0;
    bool planted = false;
};
// As many links as Linux follows in one path.
constexpr int MOST_LINKS = 40;

// Opens the folder that the first `length` bytes of `path` name, looked up
// from the folder `at`, one name at a time, as the kernel would; but every
// link on the way that is planted in a shared folder stops the walk (with
// walk.planted set), whatever the kernel's settings. -1, with errno saying
// why, when it fails.
int open_walking(int at, const char* path, std::size_t length, Walk& walk) {
    int fd = length > 0 && path[0] == '/' ? open_root() : fcntl(at, F_DUPFD_CLOEXEC, 0);
    std::size_t i = 0;
    while (fd >= 0 && i < length) {
        while (i < length && path[i] == '/') ++i;
        std::size_t end = i;
        while (end < length && path[end] != '/') ++end;
        if (end == i) break;
        char name[NAME_MAX + 1];
        if (end - i > NAME_MAX) {
            close(fd);
            errno = ENAMETOOLONG;
            return -1;
        }
        std::memcpy(name, path + i, end - i);
        name[end - i] = 0;
        i = end;
        if (std::strcmp(name, ".") == 0) continue;
        struct stat entry;
        int next = -1;
        if (fstatat(fd, name, &entry, AT_SYMLINK_NOFOLLOW) != 0) {
            // As the kernel says it.
        } else if (!S_ISLNK(entry.st_mode)) {
            next = openat(fd, name, FOLDER_FLAGS | O_NOFOLLOW);
        } else {
            struct stat folder_st;
            if (fstat(fd, &folder_st) != 0) {
                // As the kernel says it.
            } else if (is_planted(folder_st, entry)) {
                walk.planted = true;
                errno = EPERM;
            } else if (++walk.links > MOST_LINKS) {
                errno = ELOOP;
            } else if (has_magic_links(fd)) {
                next = openat(fd, name, FOLDER_FLAGS);
            } else {
                char* target = static_cast<char*>(std::malloc(PATH_MAX));
                const ssize_t size =
                    target == nullptr ? -1 : readlinkat(fd, name, target, PATH_MAX);
                if (target == nullptr) errno = ENOMEM;
                if (size == 0) {
                    // An empty link leads nowhere.
                    errno = ENOENT;
                } else if (size > 0 && size < PATH_MAX) {
                    next = open_walking(fd, target, static_cast<std::size_t>(size), walk);
                } else if (size >= 0) {
                    errno = ENAMETOOLONG;
                }
                std::free(target);
            }
        }
        const int error = errno;
        close(fd);
        errno = error;
        fd = next;
    }
    return fd;
}

// Opens the folder that holds `path` for its name to be used relative to
// it, and points `name` at that name; -1, with errno saying why, when it
// cannot be opened or the path names no entry a file could take (it ends in
// a slash, or in "." or ".."). A link planted in a shared folder anywhere on
// the way sets walk.planted.
int open_folder(const char* path, const char** name, Walk& walk) {
    const char* slash = std::strrchr(path, '/');
    *name = slash == nullptr ? path : slash + 1;
    if (**name == 0 || std::strcmp(*name, ".") == 0 || std::strcmp(*name, "..") == 0) {
        // Such a path that names anything names a folder.
        struct stat st;
        if (stat(path, &st) == 0) errno = EISDIR;
        return -1;
    }
    const int here = open(".", FOLDER_FLAGS);
    if (slash == nullptr || here < 0) return here;
    // The root itself, for "/name".
    const std::size_t length = slash == path ? 1 : static_cast<std::size_t>(slash - path);
    const int fd = open_walking(here, path, length, walk);
    const int error = errno;
    close(here);
    errno = error;
    return fd;
}

// Whether this process may remove or replace other users' entries in a
// sticky folder.
bool may_override_sticky_bit() {
#if defined(__linux__) && defined(_LINUX_CAPABILITY_VERSION_3)
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (syscall(SYS_capget, &header, data) == 0) {
        return (data[CAP_FOWNER / 32].effective & (1u << (CAP_FOWNER % 32))) != 0;
    }
#endif
    return geteuid() == 0;
}

// Whether the folder lets no name be added or replaced (chattr +i), or
// takes new names but lets none be renamed over or removed (chattr +a), as
// the temporary file must be.
bool is_fixed_folder(int folder) {
#if defined(__linux__) && defined(STATX_ATTR_IMMUTABLE) && defined(STATX_ATTR_APPEND)
    struct statx attributes {};
    return statx(folder, "", AT_EMPTY_PATH, STATX_TYPE, &attributes) == 0 &&
           (attributes.stx_attributes & (STATX_ATTR_IMMUTABLE | STATX_ATTR_APPEND)) != 0;
#else
    // Elsewhere the rename finds it out.
    (void)folder;
    return false;
#endif
}

// Why the final rename could not put a file over the entry `name` (whose
// lstat is `entry`) in `folder`, if it could not.
OpenFailure why_not_replaceable(int folder, const struct stat& folder_st, const char* name,
                                const struct stat& entry) {
    if ((folder_st.st_mode & S_ISVTX) != 0 && entry.st_uid != geteuid() &&
        folder_st.st_uid != geteuid() && !may_override_sticky_bit()) {
        return OpenFailure::others_file;
    }
#if defined(__linux__) && defined(STATX_ATTR_IMMUTABLE) && defined(STATX_ATTR_APPEND)
    // Linux tells these without opening the file; elsewhere the rename
    // finds them out.
    struct statx attributes {};
    if (statx(folder, name, AT_SYMLINK_NOFOLLOW, STATX_TYPE, &attributes) == 0) {
#if defined(STATX_ATTR_MOUNT_ROOT)
        if ((attributes.stx_attributes & attributes.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) !=
            0) {
            return OpenFailure::mount_point;
        }
#endif
        if ((attributes.stx_attributes & (STATX_ATTR_IMMUTABLE | STATX_ATTR_APPEND)) != 0) {
            return OpenFailure::immutable;
        }
    }
#else
    (void)name;
#endif
    if (is_fixed_folder(folder)) return OpenFailure::immutable;
    // Even where it could (as root may), another user's file in a shared
    // folder is not replaced: it may have been put there to take the output
    // over.
    if (is_planted(folder_st, entry)) return OpenFailure::planted_file;
    return OpenFailure::none;
}

// A new file at `name` in `folder`, which takes new names and lets them be
// renamed over.
OpenFailure open_new(int folder, Output& output) {
    if (is_fixed_folder(folder)) return OpenFailure::fixed_folder;
    return open_replacement(output);
}

// Follows the link `name` in `folder` to the entry it leads to, which is no
// link, and puts that entry's folder in `folder` (closing the one given)
// and its name in `name` (a buffer of PATH_MAX bytes); a link on the way
// planted in a shared folder stops it, with walk.planted set. False, with
// errno saying why, when it fails.
bool follow_link(int& folder, char* name, Walk& walk) {
    for (;;) {
        struct stat entry;
        struct stat folder_st;
        if (fstatat(folder, name, &entry, AT_SYMLINK_NOFOLLOW) != 0 ||
            fstat(folder, &folder_st) != 0) {
            return false;
        }
        if (!S_ISLNK(entry.st_mode) || has_magic_links(folder)) return true;
        if (is_planted(folder_st, entry)) {
            walk.planted = true;
            errno = EPERM;
            return false;
        }
        if (++walk.links > MOST_LINKS) {
            errno = ELOOP;
            return false;
        }
        char target[PATH_MAX];
        const ssize_t size = readlinkat(folder, name, target, sizeof target);
        if (size < 0) return false;
        if (size == 0 || size >= PATH_MAX) {
            errno = size == 0 ? ENOENT : ENAMETOOLONG;
            return false;
        }
        target[size] = 0;
        const char* slash = std::strrchr(target, '/');
        const char* last = slash == nullptr ? target : slash + 1;
        if (slash != nullptr) {
            const std::size_t length =
                slash == target ? 1 : static_cast<std::size_t>(slash - target);
            const int next = open_walking(folder, target, length, walk);
            if (next < 0) return false;
            close(folder);
            folder = next;
        }
        if (*last == 0 || std::strcmp(last, ".") == 0 || std::strcmp(last, "..") == 0) {
            errno = EISDIR;
            return false;
        }
        std::memmove(name, last, std::strlen(last) + 1);
    }
}

// A device or FIFO that the link `name` in `folder` leads to, written in
// place where it is, unless it, or a link on the way to it, was planted in
// a shared folder.
OpenFailure open_through_link(int folder, const char* name, const Input& input, Output& output) {
    int at = fcntl(folder, F_DUPFD_CLOEXEC, 0);
    if (at < 0) return cannot(output, last_error());
    char* last = static_cast<char*>(std::malloc(PATH_MAX));
    if (last == nullptr) {
        close(at);
        return cannot(output, Reason::system(ENOMEM));
    }
    std::strcpy(last, name);
    Walk walk;
    OpenFailure failure = OpenFailure::none;
    struct stat folder_st;
    struct stat entry;
    if (!follow_link(at, last, walk)) {
        failure = walk.planted ? OpenFailure::planted_link : cannot(output, last_error());
    } else if (fstat(at, &folder_st) != 0 || fstatat(at, last, &entry, AT_SYMLINK_NOFOLLOW) != 0) {
        failure = cannot(output, last_error());
    } else if (!S_ISLNK(entry.st_mode) && is_planted(folder_st, entry)) {
        failure = OpenFailure::planted;
    } else {
        failure = open_in_place(at, last, input, output);
    }
    std::free(last);
    close(at);
    return failure;
}

// The entry `name` replaced by a new file, unless the final rename could
// not put one there.
OpenFailure replace_entry(int folder, const struct stat& folder_st, const char* name,
                          const struct stat& entry, Output& output) {
    const OpenFailure failure = why_not_replaceable(folder, folder_st, name, entry);
    return failure != OpenFailure::none ? failure : open_replacement(output);
}

// The output at `name` in the open `folder`, as the rules in os.hpp say.
OpenFailure open_in_folder(int folder, const char* name, const Input& input, Output& output) {
    struct stat folder_st;
    if (fstat(folder, &folder_st) != 0) return cannot(output, last_error());
    // A file made in a folder there would be written into the disk being
    // read.
    const bool on_input = lives_on_input(folder_st, input);
    struct stat entry;
    if (fstatat(folder, name, &entry, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) return cannot(output, last_error());
        return on_input ? OpenFailure::is_input : open_new(folder, output);
    }
    if (S_ISDIR(entry.st_mode)) return cannot(output, Reason::system(EISDIR));
    // In a folder others may write to, someone may have put a link, FIFO or
    // device at the path to lead the output elsewhere; only this user's own,
    // or the folder owner's, are used.
    if (!S_ISREG(entry.st_mode) && is_planted(folder_st, entry)) return OpenFailure::planted;
    if (S_ISREG(entry.st_mode)) {
        if (on_input || is_input_file(id_of(entry), input)) return OpenFailure::is_input;
        const OpenFailure failure = why_not_replaceable(folder, folder_st, name, entry);
        if (failure != OpenFailure::none) return failure;
        output.replaces_file = true;
        output.owner = entry.st_uid;
        output.group = entry.st_gid;
        output.mode = static_cast<unsigned>(entry.st_mode) & 0777u;
        return open_replacement(output);
    }
    struct stat target;
    if (fstatat(folder, name, &target, 0) != 0) {
        // A dangling link is replaced like a file.
        if (!S_ISLNK(entry.st_mode)) return cannot(output, last_error());
        if (on_input) return OpenFailure::is_input;
        return replace_entry(folder, folder_st, name, entry, output);
    }
    if (S_ISDIR(target.st_mode)) return cannot(output, Reason::system(EISDIR));
    if (names_closed_stream(entry, target)) return cannot(output, Reason::own(NAMES_CLOSED_STREAM));
    if (S_ISREG(target.st_mode)) {
        if (is_input_file(id_of(target), input)) return OpenFailure::is_input;
        // A name for one of the tool's own standard streams (as /dev/stdout
        // is) must never be replaced: it is written through, or refused when
        // it is the standard input.
        const int stream = standard_stream_of(target, {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO});
        if (stream == STDIN_FILENO) return cannot(output, Reason::own("names the standard input"));
        if (stream >= 0) return use_standard_stream(stream, input, output);
        // The link itself is replaced; what it points to is left alone.
        if (on_input) return OpenFailure::is_input;
        return replace_entry(folder, folder_st, name, entry, output);
    }
    if (S_ISLNK(entry.st_mode)) return open_through_link(folder, name, input, output);
    return open_in_place(folder, name, input, output);
}

}  // namespace

void start() {
    // Past a file size limit a write should fail and be reported, not end
    // the run before it can clean up.
    signal(SIGXFSZ, SIG_IGN);
    for (Slot& slot : slots) slot.state.store(idle);
    ending.store(false);
    line_shown.store(0);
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

void stop_watching_signals() {
    if (!watching) return;
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (int sig = 0; sig < SIGNAL_COUNT; ++sig) {
        if (taken_over[sig]) sigaction(sig, &action, nullptr);
        taken_over[sig] = false;
    }
    watching = false;
    for (Slot& slot : slots) {
        slot.state.store(idle);
        slot.taken.store(false);
    }
    slots_used.store(1);
    many_outputs.store(false);
    ending.store(false);
}

void expect_outputs(unsigned at_once) {
    slots_used.store(static_cast<int>(std::clamp(at_once, 1u, static_cast<unsigned>(SLOT_COUNT))));
    many_outputs.store(true);
    watch_ending_signals();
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

void note_line_shown(std::size_t length) {
    if (length > 0) watch_ending_signals();
    line_shown.store(length);
}

bool open_input(const char* path, Input& input) {
    const bool standard = std::strcmp(path, "-") == 0;
    if (standard && closed_at_start[STDIN_FILENO]) {
        input.reason = Reason::own("standard input is closed");
        return false;
    }
    input.file = standard ? stdin : std::fopen(path, "rb");
    if (input.file == nullptr) {
        input.reason = last_error();
        return false;
    }
    struct stat st;
    struct stat entry;
    if (fstat(fileno(input.file), &st) != 0) {
        input.reason = last_error();
    } else if (S_ISDIR(st.st_mode)) {
        input.reason = Reason::system(EISDIR);
    } else if (!standard && lstat(path, &entry) == 0 && names_closed_stream(entry, st)) {
        input.reason = Reason::own(NAMES_CLOSED_STREAM);
    }
    if (input.reason.known()) {
        close_input(input);
        return false;
    }
    input.id = id_of(st);
    if (S_ISBLK(st.st_mode)) input.backing = backing_of(fileno(input.file));
    const bool regular = S_ISREG(st.st_mode);
    input.regular = regular;
    input.owner = st.st_uid;
    input.mode = regular ? static_cast<unsigned>(st.st_mode) & 0777u : new_file_mode();
    if (regular) {
        // Standard input redirected from a file may start past its beginning.
        const off_t at = lseek(fileno(input.file), 0, SEEK_CUR);
        input.size = static_cast<std::int64_t>(st.st_size) - (at > 0 ? at : 0);
        if (input.size < 0) input.size = 0;
    }
    return true;
}

bool is_input_pipe(const char* input_path, const char* output_path) {
    struct stat in;
    struct stat out;
    if (std::strcmp(input_path, "-") == 0 || stat(input_path, &in) != 0 || !S_ISFIFO(in.st_mode)) {
        return false;
    }
    const int found =
        std::strcmp(output_path, "-") == 0 ? fstat(STDOUT_FILENO, &out) : stat(output_path, &out);
    return found == 0 && same_entry(in, out);
}

OpenFailure open_output(const char* path, const Input& input, Output& output) {
    if (path[0] == 0) return cannot(output, Reason::system(ENOENT));
    if (std::strcmp(path, "-") == 0) {
        if (closed_at_start[STDOUT_FILENO]) {
            return cannot(output, Reason::own("standard output is closed"));
        }
        return use_standard_stream(STDOUT_FILENO, input, output);
    }
    Walk walk;
    output.folder = open_folder(path, &output.name, walk);
    if (walk.planted) return OpenFailure::planted_link;
    if (output.folder < 0) return cannot(output, last_error());
    const OpenFailure failure = open_in_folder(output.folder, output.name, input, output);
    // Only a temporary file keeps the folder open, to be renamed in it.
    if (output.temporary == nullptr && output.folder >= 0) {
        close(output.folder);
        output.folder = -1;
    }
    return failure;
}

MessageStreams message_streams(const char* input_path, const char* output_path) {
    MessageStreams streams;
    streams.out = !closed_at_start[STDOUT_FILENO];
    streams.err = !closed_at_start[STDERR_FILENO];
    if (output_path == nullptr || input_path == nullptr) return streams;
    // The data goes through standard output for "-", and through the
    // standard stream the output path names, whatever it is (a terminal
    // too); any other that is the same file, pipe or socket carries it too.
    struct stat data;
    bool found = false;
    if (std::strcmp(output_path, "-") == 0) {
        streams.out = false;
        found = fstat(STDOUT_FILENO, &data) == 0;
    } else if (stat(output_path, &data) == 0) {
        found = true;
        const int through = standard_stream_of(data, {STDOUT_FILENO, STDERR_FILENO});
        if (through == STDOUT_FILENO) streams.out = false;
        if (through == STDERR_FILENO) streams.err = false;
    }
    if (found) keep_streams_off(streams, id_of(data, true));
    struct stat in;
    if ((std::strcmp(input_path, "-") == 0 ? fstat(STDIN_FILENO, &in) : stat(input_path, &in)) ==
        0) {
        keep_streams_off(streams, id_of(in));
    }
    return streams;
}

void narrow(MessageStreams& streams, const Input& input, const Output* output) {
    if (input.file != nullptr) keep_streams_off(streams, input.id);
    if (output == nullptr || output->file == nullptr) return;
    if (output->standard_stream == STDOUT_FILENO) streams.out = false;
    if (output->standard_stream == STDERR_FILENO) streams.err = false;
    struct stat st;
    if (fstat(fileno(output->file), &st) == 0) keep_streams_off(streams, id_of(st, true));
}

bool seek(std::FILE* file, std::int64_t offset) {
    return fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
}

std::int64_t tell(std::FILE* file) {
    return static_cast<std::int64_t>(ftello(file));
}

void written(Output& output, std::size_t bytes) {
#if defined(__linux__)
    // Every megabyte: fewer calls cost more waiting at the end, more cost
    // more than they save.
    constexpr std::int64_t STEP = 1 << 20;
    if (!output.replaces_file || output.temporary == nullptr) return;
    output.unsynced += static_cast<std::int64_t>(bytes);
    if (output.unsynced < STEP) return;
    output.unsynced = 0;
    // From the start to the end, what is written already or on its way
    // costs nothing more.
    (void)sync_file_range(fileno(output.file), 0, 0, SYNC_FILE_RANGE_WRITE);
#else
    (void)output;
    (void)bytes;
#endif
}

bool takes_writes(Output& output) {
    // Nothing is written: the device answers as it would any write.
    if (write(fileno(output.file), "", 0) == 0) return true;
    output.failed(last_error());
    return false;
}

namespace steps {

void set_permissions(Output& output, const Input& input) {
    // Best effort, as far as the system allows: a file that replaces another
    // keeps its owner and group, so that no one is handed a file that was
    // not theirs (a root's configuration unpacked from a user's file); for
    // one without the right to give the owner, the group alone. A file
    // system without permissions keeps the private mode the file was created
    // with.
    const int fd = fileno(output.file);
    if (output.replaces_file) {
        const auto group = static_cast<gid_t>(output.group);
        if (fchown(fd, static_cast<uid_t>(output.owner), group) != 0 &&
            fchown(fd, static_cast<uid_t>(-1), group) != 0) {
            // Neither is allowed: the file stays its maker's.
        }
    }
    // After the owner: a change of owner may clear mode bits. An input with
    // no permissions of its own (a pipe) leaves the replaced file's. A file
    // that is not the input owner's does not take the right the input gave
    // others to write it: a user's world-writable file unpacked by root
    // over root's own must not let that user write root's.
    unsigned mode = input.regular || !output.replaces_file ? input.mode : output.mode;
    struct stat st;
    if (input.regular && fstat(fd, &st) == 0 && st.st_uid != input.owner) {
        mode &= ~static_cast<unsigned>(S_IWGRP | S_IWOTH);
    }
    (void)fchmod(fd, mode);
}

bool flush_to_disk(Output& output) {
    // A file system that cannot sync has nothing more to do.
    if (fsync(fileno(output.file)) == 0 || errno == EINVAL) return true;
    output.failed(last_error());
    return false;
}

bool move_into_place(Output& output, const char*) {
    // From here on a run on one file has done its work: a signal no longer
    // stops it.
    TemporaryStep step(slots[output.slot]);
    const bool moved = renameat(output.folder, output.temporary, output.folder, output.name) == 0;
    if (!moved) output.failed(last_error());
    step.end(!moved ? pending : many_outputs.load() ? idle : committed);
    return moved;
}

void drop_temporary(Output& output, bool remove) {
    Slot& slot = slots[output.slot];
    if (remove) {
        TemporaryStep step(slot);
        unlinkat(output.folder, output.temporary, 0);
        step.end(idle);
    }
    slot.taken.store(false);
    output.slot = -1;
    std::free(output.temporary);
    output.temporary = nullptr;
    close(output.folder);
    output.folder = -1;
}

}  // namespace steps

}  // namespace cli::os
