// Signals on POSIX systems: those that would end the run remove its
// temporary files first (os_posix.hpp says how), and blank the progress
// line.
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "os_posix.hpp"

namespace cli::os {

namespace posix {

Slot slots[SLOT_COUNT];
std::atomic<bool> many_outputs{false};

namespace {

// The slots a run uses: one, unless it writes many outputs at once.
std::atomic<int> slots_used{1};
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

}  // namespace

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

TemporaryStep::TemporaryStep(Slot& slot) : slot_(slot) {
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

void TemporaryStep::end(State state) {
    slot_.state.store(state);
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
}

int take_slot() {
    const int used = slots_used.load();
    for (int i = 0; i < used; ++i) {
        bool free = false;
        if (slots[i].taken.compare_exchange_strong(free, true)) return i;
    }
    return -1;
}

void prepare_signals() {
    // Past a file size limit a write should fail and be reported, not end
    // the run before it can clean up.
    signal(SIGXFSZ, SIG_IGN);
    for (Slot& slot : slots) slot.state.store(idle);
    ending.store(false);
    line_shown.store(0);
}

}  // namespace posix

using namespace posix;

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

void note_line_shown(std::size_t length) {
    if (length > 0) watch_ending_signals();
    line_shown.store(length);
}

}  // namespace cli::os
