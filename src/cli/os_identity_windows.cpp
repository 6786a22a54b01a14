// Which file a name or a handle is, on Windows: to tell the input from the
// output, and the data from the streams messages go to.
#include "os_windows.hpp"

#include <cstdlib>
#include <cstring>

#include "os_routing.hpp"

namespace cli::os {

namespace windows {

wchar_t* widen(const char* text) {
    const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, nullptr, 0);
    if (n <= 0) return nullptr;
    auto* wide = static_cast<wchar_t*>(std::malloc(static_cast<std::size_t>(n) * sizeof(wchar_t)));
    if (wide != nullptr) MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, wide, n);
    return wide;
}

// The 128-bit file id needs no access rights (a handle opened only for
// writing has it) and is unique on ReFS too; the older index is the
// fallback.
FileId id_of(HANDLE handle) {
    FileId id;
    if (GetFileType(handle) != FILE_TYPE_DISK) return id;
    FILE_ID_INFO wide;
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileInformationByHandleEx(handle, FileIdInfo, &wide, sizeof wide)) {
        id.device = wide.VolumeSerialNumber;
        std::memcpy(&id.file, wide.FileId.Identifier, sizeof id.file);
        std::memcpy(&id.file_high, wide.FileId.Identifier + sizeof id.file, sizeof id.file_high);
        id.known = true;
    } else if (GetFileInformationByHandle(handle, &info)) {
        id.device = info.dwVolumeSerialNumber;
        id.file = static_cast<std::uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
        id.known = true;
    } else {
        id.opaque = true;
    }
    return id;
}

Entry look_at(const wchar_t* path, bool follow_links) {
    Entry entry;
    // Backup semantics open folders too; no access beyond the attributes.
    const HANDLE handle = CreateFileW(
        path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING,
        FILE_FLAG_BACKUP_SEMANTICS | (follow_links ? 0 : FILE_FLAG_OPEN_REPARSE_POINT), nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        entry.error = GetLastError();
        return entry;
    }
    entry.opened = true;
    entry.type = GetFileType(handle);
    BY_HANDLE_FILE_INFORMATION info;
    entry.examined = GetFileInformationByHandle(handle, &info) != 0;
    if (entry.examined) entry.attributes = info.dwFileAttributes;
    entry.id = id_of(handle);
    CloseHandle(handle);
    return entry;
}

}  // namespace windows

using namespace windows;

Node node_of(std::FILE* file) {
    Node node;
    if (file == nullptr) return node;
    // The standard streams as the system holds them.
    const HANDLE handle = file == stdin    ? standard_handle(0)
                          : file == stdout ? standard_handle(1)
                          : file == stderr ? standard_handle(2)
                                           : handle_of(file);
    node.data = id_of(handle);
    return node;
}

Node node_at(const char* path) {
    Node node;
    wchar_t* wide = widen(path);
    if (wide == nullptr) return node;
    const Entry entry = look_at(wide, true);
    if (entry.opened) node.data = entry.id;
    std::free(wide);
    return node;
}

}  // namespace cli::os
