// What the final rename of a temporary file may replace on POSIX systems,
// found out before any work is done: not another user's file in a sticky
// folder, nor an immutable or append-only file or folder, nor a mount
// point.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <linux/capability.h>
#include <sys/syscall.h>
#endif

#include "os_posix.hpp"

namespace cli::os::posix {

namespace {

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

}  // namespace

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

}  // namespace cli::os::posix
