// Console events on Windows: Ctrl+C, or a console that closes, removes the
// run's temporary files first and blanks the progress line.
#include "os_windows.hpp"

#include <cstdlib>
#include <cstring>

namespace cli::os {

namespace windows {

std::atomic<wchar_t*> pending_temporaries[SLOT_COUNT] = {};
std::atomic<bool> slot_taken[SLOT_COUNT] = {};
std::atomic<int> slots_used{1};
std::atomic<bool> many_outputs{false};
std::atomic<bool> committed{false};
SRWLOCK renaming = SRWLOCK_INIT;
bool ending = false;

namespace {

// The length of the line a progress display keeps on standard error, which
// the handler blanks before the process ends.
std::atomic<std::size_t> line_shown{0};

void blank_line() {
    std::size_t left = line_shown.exchange(0);
    if (left == 0) return;
    const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    char blanks[64];
    std::memset(blanks, ' ', sizeof blanks);
    DWORD written = 0;
    WriteFile(err, "\r", 1, &written, nullptr);
    while (left > 0) {
        const DWORD n = static_cast<DWORD>(left < sizeof blanks ? left : sizeof blanks);
        if (!WriteFile(err, blanks, n, &written, nullptr) || written == 0) return;
        left -= written;
    }
    WriteFile(err, "\r", 1, &written, nullptr);
}

BOOL WINAPI on_console_event(DWORD) {
    blank_line();
    AcquireSRWLockExclusive(&renaming);
    ending = true;
    const bool done = committed.load();
    // The files were opened to allow this: they go when the process ends.
    if (!done) {
        const int used = slots_used.load();
        for (int i = 0; i < used; ++i) {
            if (wchar_t* path = pending_temporaries[i].load()) DeleteFileW(path);
        }
    }
    ReleaseSRWLockExclusive(&renaming);
    // Once the new file is in place the event comes too late to stop the
    // run, which ends at once with status 0.
    if (done) TerminateProcess(GetCurrentProcess(), EXIT_SUCCESS);
    return FALSE;  // and the default handler ends the process
}

// Whether on_console_event is installed.
bool watching = false;

}  // namespace

void watch_console_events() {
    if (!watching) watching = SetConsoleCtrlHandler(on_console_event, TRUE) != 0;
}

void prepare_console_events() {
    committed.store(false);
    line_shown.store(0);
}

}  // namespace windows

using namespace windows;

void stop_watching_signals() {
    if (watching) SetConsoleCtrlHandler(on_console_event, FALSE);
    watching = false;
    committed.store(false);
    for (int i = 0; i < SLOT_COUNT; ++i) {
        pending_temporaries[i].store(nullptr);
        slot_taken[i].store(false);
    }
    slots_used.store(1);
    many_outputs.store(false);
    ending = false;
}

void expect_outputs(unsigned at_once) {
    slots_used.store(at_once < 1            ? 1
                     : at_once > SLOT_COUNT ? SLOT_COUNT
                                            : static_cast<int>(at_once));
    many_outputs.store(true);
    watch_console_events();
}

void note_line_shown(std::size_t length) {
    if (length > 0) watch_console_events();
    line_shown.store(length);
}

}  // namespace cli::os
