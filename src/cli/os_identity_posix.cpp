// Which file a name or a descriptor is, on POSIX systems: to tell the input
// from the output, and the data from the streams messages go to.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#if defined(__linux__)
#include <linux/loop.h>
#include <linux/major.h>
#include <sys/ioctl.h>
#include <sys/sysmacros.h>
#endif

#include "os_posix.hpp"
#include "os_routing.hpp"

namespace cli::os {

namespace posix {

FileId id_of(const struct stat& st, bool socket) {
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

#if defined(__linux__)
namespace {

// The kernel's own encoding of a device number.
dev_t decoded(std::uint64_t number) {
    const auto n = static_cast<unsigned>(number);
    return makedev((n & 0xfff00u) >> 8, (n & 0xffu) | ((n >> 12) & 0xfff00u));
}

}  // namespace
#endif

#if defined(__linux__) && defined(LOOP_GET_STATUS64)
namespace {

// Loop devices over loop devices are followed this far; the kernel forbids
// a cycle, so a longer chain is one to refuse rather than trust.
constexpr int LONGEST_CHAIN = 16;

// A descriptor of the loop device `disk` that the loop device `over` reads,
// or -1: opened by the name the kernel keeps for what `over` reads, else by
// its usual name, and only when that is the very device.
int open_loop(dev_t over, dev_t disk) {
    std::string names[2];
    const std::string sys = "/sys/dev/block/" + std::to_string(major(over)) + ":" +
                            std::to_string(minor(over)) + "/loop/backing_file";
    if (std::FILE* f = std::fopen(sys.c_str(), "re")) {
        char line[4096];
        if (std::fgets(line, sizeof line, f) != nullptr) {
            names[0] = line;
            if (!names[0].empty() && names[0].back() == '\n') names[0].pop_back();
        }
        std::fclose(f);
    }
    names[1] = "/dev/loop" + std::to_string(minor(disk));
    for (const std::string& name : names) {
        if (name.empty()) continue;
        const int fd = open(name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat st;
        if (fstat(fd, &st) == 0 && S_ISBLK(st.st_mode) && st.st_rdev == disk) return fd;
        close(fd);
    }
    return -1;
}

}  // namespace
#endif

FileId backing_of(int fd) {
    FileId id;
#if defined(__linux__) && defined(LOOP_GET_STATUS64)
    // Asked of loop devices alone: another driver might read the request
    // as one of its own. A loop device over a loop device stands for what
    // the last one reads; a link that cannot be followed may be any file.
    int current = fd;
    for (int link = 0; link <= LONGEST_CHAIN; ++link) {
        struct stat st;
        loop_info64 info{};
        if (fstat(current, &st) != 0 || !S_ISBLK(st.st_mode) || major(st.st_rdev) != LOOP_MAJOR ||
            ioctl(current, LOOP_GET_STATUS64, &info) != 0) {
            id = FileId{};
            id.opaque = link > 0;
            break;
        }
        if (link == LONGEST_CHAIN) {
            id = FileId{};
            id.opaque = true;
            break;
        }
        id.known = true;
        if (info.lo_rdevice == 0) {
            id.device = static_cast<std::uint64_t>(decoded(info.lo_device));
            id.file = static_cast<std::uint64_t>(info.lo_inode);
            id.kind = FileId::Kind::file;
            break;
        }
        // Over a disk: that disk, by its device number as a disk input is.
        const dev_t disk = decoded(info.lo_rdevice);
        id.device = static_cast<std::uint64_t>(disk);
        id.file = 0;
        id.kind = FileId::Kind::device;
        if (major(disk) != LOOP_MAJOR) break;
        const int next = open_loop(st.st_rdev, disk);
        if (current != fd) close(current);
        current = next;
        if (current < 0) {
            id = FileId{};
            id.opaque = true;
            break;
        }
    }
    if (current != fd && current >= 0) close(current);
#else
    (void)fd;
#endif
    return id;
}

int standard_stream_of(const struct stat& st, std::initializer_list<int> fds) {
    for (int fd : fds) {
        struct stat fd_st;
        if (fstat(fd, &fd_st) == 0 && same_entry(fd_st, st)) return fd;
    }
    return -1;
}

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

bool is_input_file(const FileId& id, const Input& input) {
    return id.same_as(input.id) || id.same_as(input.backing);
}

bool lives_on_input(const struct stat& st, const Input& input) {
    return input.id.known && input.id.kind == FileId::Kind::device &&
           static_cast<std::uint64_t>(st.st_dev) == input.id.device;
}

}  // namespace posix

namespace {

#if defined(__linux__)
// The device of the process's controlling terminal, as /proc tells it:
// false when it has none or /proc cannot say.
bool controlling_terminal(dev_t& terminal) {
    std::FILE* f = std::fopen("/proc/self/stat", "re");
    if (f == nullptr) return false;
    char line[1024];
    const bool read = std::fgets(line, sizeof line, f) != nullptr;
    std::fclose(f);
    // The fields after the command's name, which ends at the last ')':
    // state, parent, group, session, then the terminal.
    const char* end = read ? std::strrchr(line, ')') : nullptr;
    unsigned long long number = 0;
    if (end == nullptr || std::sscanf(end + 1, " %*c %*d %*d %*d %llu", &number) != 1 ||
        number == 0) {
        return false;
    }
    terminal = posix::decoded(number);
    return true;
}
#endif

Node node_from(const struct stat& st) {
    Node node;
    node.data = posix::id_of(st, true);
    node.socket = S_ISSOCK(st.st_mode);
    node.entry.device = static_cast<std::uint64_t>(st.st_dev);
    node.entry.file = static_cast<std::uint64_t>(st.st_ino);
    node.entry.known = true;
    return node;
}

}  // namespace

Node node_of(std::FILE* file) {
    struct stat st;
    if (file == nullptr || fstat(fileno(file), &st) != 0) return {};
    return node_from(st);
}

Node node_at(const char* path) {
    struct stat st;
    if (stat(path, &st) != 0) return {};
#if defined(__linux__)
    // /dev/tty is whichever terminal controls the process: the node of that
    // terminal, as a standard stream open on it has it.
    dev_t terminal = 0;
    if (S_ISCHR(st.st_mode) && st.st_rdev == makedev(TTYAUX_MAJOR, 0) &&
        controlling_terminal(terminal)) {
        for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
            struct stat fd_st;
            if (fstat(fd, &fd_st) == 0 && S_ISCHR(fd_st.st_mode) && fd_st.st_rdev == terminal) {
                return node_from(fd_st);
            }
        }
    }
#endif
    return node_from(st);
}

}  // namespace cli::os
