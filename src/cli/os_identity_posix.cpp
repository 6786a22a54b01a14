// Which file a name or a descriptor is, on POSIX systems: to tell the input
// from the output, and the data from the streams messages go to.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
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
    return node_from(st);
}

}  // namespace cli::os
