// The temporary file that becomes an output on POSIX systems: made
// exclusively beside the output, renamed over it or removed, each step
// guarded against the signals that remove it.
#include <fcntl.h>
#include <time.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/random.h>
#endif

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "os_commit_steps.hpp"
#include "os_posix.hpp"

namespace cli::os {

namespace posix {

namespace {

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

}  // namespace

OpenFailure open_temporary(Output& output) {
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

}  // namespace posix

namespace commit_steps {

using namespace posix;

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

}  // namespace commit_steps

}  // namespace cli::os
