/*
 * Answers what a UTF-8 path names, either from its attributes or through a handle opened just to
 * query it. Both helpers free the widened path themselves and report one that cannot be widened as
 * they do a failed lookup; whoever asked for the handle closes it.
 */
#include <cstdlib>

#include "os_names.hpp"
#include "os_windows.hpp"

namespace cli::os {

namespace {

// What the path names, through links, as GetFileAttributesW tells it.
DWORD attributes_of(const char* path) {
    wchar_t* wide = windows::widen(path);
    if (wide == nullptr) return INVALID_FILE_ATTRIBUTES;
    const DWORD attributes = GetFileAttributesW(wide);
    std::free(wide);
    return attributes;
}

HANDLE open_for_identity(const char* path) {
    wchar_t* wide = windows::widen(path);
    if (wide == nullptr) return INVALID_HANDLE_VALUE;
    // Querying needs no access rights, and sharing everything avoids clashes with those who have
    // the file open. Without backup semantics a folder could not be opened.
    const HANDLE handle =
        CreateFileW(wide, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    std::free(wide);
    return handle;
}

}  // namespace

bool is_folder(const char* path) {
    const DWORD attributes = attributes_of(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool exists(const char* path) {
    return attributes_of(path) != INVALID_FILE_ATTRIBUTES;
}

FileId identify(const char* path) {
    FileId id;
    const HANDLE handle = open_for_identity(path);
    if (handle == INVALID_HANDLE_VALUE) return id;
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileInformationByHandle(handle, &info) != 0) {
        id.device = info.dwVolumeSerialNumber;
        // Widened before the shift, which would be undefined on 32 bits: halves 1 and 2 give
        // 0x100000002.
        id.file = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
        id.known = true;
    }
    CloseHandle(handle);
    return id;
}

std::int64_t regular_size(const char* path) {
    const HANDLE handle = open_for_identity(path);
    if (handle == INVALID_HANDLE_VALUE) return -1;
    LARGE_INTEGER size;
    const bool regular = GetFileType(handle) == FILE_TYPE_DISK && GetFileSizeEx(handle, &size) != 0;
    BY_HANDLE_FILE_INFORMATION info;
    // A folder's handle counts as a disk file too, so the attributes must rule it out.
    const bool folder = GetFileInformationByHandle(handle, &info) != 0 &&
                        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    CloseHandle(handle);
    return regular && !folder ? static_cast<std::int64_t>(size.QuadPart) : -1;
}

const char* null_device() {
    return "NUL";
}

}  // namespace cli::os
