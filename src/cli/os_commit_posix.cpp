// The steps of committing an output that are POSIX's own: the permissions
// the new file takes, and its bytes on the disk before it is renamed.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "os_commit_steps.hpp"
#include "os_posix.hpp"

namespace cli::os::commit_steps {

using posix::last_error;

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

}  // namespace cli::os::commit_steps

namespace cli::os {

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

}  // namespace cli::os
