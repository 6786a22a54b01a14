// The temporary file that becomes an output on Windows: made exclusively
// beside the output and opened by no one else while it is written, then
// renamed over it or removed, each step in step with the console handler.
#include <cstdlib>
#include <cwchar>

#include "os_commit_steps.hpp"
#include "os_windows.hpp"

namespace cli::os {

namespace windows {

OpenFailure open_temporary(const wchar_t* path, Output& output) {
    const wchar_t* name = path;
    for (const wchar_t* p = path; *p != 0; ++p) {
        if (*p == L'\\' || *p == L'/' || (*p == L':' && p == path + 1)) name = p + 1;
    }
    const std::size_t dir_length = static_cast<std::size_t>(name - path);
    static constexpr std::size_t NAME_ROOM = 48;
    auto* temporary =
        static_cast<wchar_t*>(std::malloc((dir_length + NAME_ROOM) * sizeof(wchar_t)));
    if (temporary == nullptr) return cannot(output, Reason::system(ERROR_NOT_ENOUGH_MEMORY));
    std::wmemcpy(temporary, path, dir_length);

    watch_console_events();
    int slot = -1;
    for (int i = 0; i < slots_used.load() && slot < 0; ++i) {
        bool free = false;
        if (slot_taken[i].compare_exchange_strong(free, true)) slot = i;
    }
    if (slot < 0) return cannot(output, Reason::system(ERROR_TOO_MANY_OPEN_FILES));
    static std::atomic<unsigned> serial{0};
    HANDLE handle = INVALID_HANDLE_VALUE;
    DWORD error = 0;
    for (int attempt = 0; attempt < 100 && handle == INVALID_HANDLE_VALUE; ++attempt) {
        const unsigned long long salt =
            GetTickCount64() * 2654435761u ^
            (static_cast<unsigned long long>(serial.fetch_add(1)) << 40);
        _snwprintf(temporary + dir_length, NAME_ROOM, L".lzsspack-%lx-%llx.tmp",
                   GetCurrentProcessId(), salt);
        AcquireSRWLockShared(&renaming);
        // The process is ending: the handler may have passed this slot.
        if (ending) {
            ReleaseSRWLockShared(&renaming);
            Sleep(INFINITE);
        }
        // Named before it exists, so that Ctrl+C at any moment finds it.
        pending_temporaries[slot].store(temporary);
        handle = CreateFileW(temporary, GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
        error = GetLastError();
        ReleaseSRWLockShared(&renaming);
        if (handle == INVALID_HANDLE_VALUE && error != ERROR_FILE_EXISTS) break;
    }
    if (handle == INVALID_HANDLE_VALUE) {
        // Still pending: the handler may be reading it, so it is not freed.
        pending_temporaries[slot].store(nullptr);
        slot_taken[slot].store(false);
        return cannot(output, Reason::system(error));
    }
    output.slot = slot;
    output.temporary = temporary;
    output.start = 0;
    Reason why;
    output.file = stream_of(handle, _O_WRONLY, "wb", why);
    if (output.file == nullptr) {
        discard_output(output);
        return cannot(output, why);
    }
    return OpenFailure::none;
}

}  // namespace windows

namespace commit_steps {

using namespace windows;

bool move_into_place(Output& output, const char* path) {
    wchar_t* target = widen(path);
    // From here on a run on one file has done its work: Ctrl+C no longer
    // stops it.
    AcquireSRWLockShared(&renaming);
    const bool moved =
        target != nullptr && MoveFileExW(output.temporary, target, MOVEFILE_REPLACE_EXISTING);
    if (moved) {
        if (many_outputs.load()) {
            pending_temporaries[output.slot].store(nullptr);
        } else {
            committed.store(true);
        }
    } else {
        output.failed(target != nullptr ? last_error()
                                        : Reason::system(ERROR_NO_UNICODE_TRANSLATION));
    }
    ReleaseSRWLockShared(&renaming);
    std::free(target);
    return moved;
}

void drop_temporary(Output& output, bool remove) {
    if (output.slot >= 0) {
        pending_temporaries[output.slot].store(nullptr);
        slot_taken[output.slot].store(false);
    }
    output.slot = -1;
    if (remove) DeleteFileW(output.temporary);
    output.temporary = nullptr;
}

}  // namespace commit_steps

}  // namespace cli::os
