#include "progress.hpp"

#include <cinttypes>
#include <cstring>

namespace cli {

namespace {

// Shown only for a run that takes longer than this, then redrawn this often.
constexpr std::chrono::milliseconds FIRST{1000};
constexpr std::chrono::milliseconds EVERY{250};

// `bytes` in the largest binary unit that keeps it at 1 or more, to a
// tenth, in integers so that it reads the same everywhere.
void write_size(char* to, std::size_t room, std::uint64_t bytes) {
    static const char* const UNITS[] = {"bytes", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    if (bytes < 1024) {
        std::snprintf(to, room, "%" PRIu64 " bytes", bytes);
        return;
    }
    std::size_t unit = 0;
    std::uint64_t whole = bytes;
    while (whole >= 1024 * 1024 && unit + 2 < sizeof UNITS / sizeof UNITS[0]) {
        whole /= 1024;
        ++unit;
    }
    // whole is now below 2^20 of the unit before the one shown.
    const std::uint64_t tenths = whole * 10 / 1024;
    std::snprintf(to, room, "%" PRIu64 ".%" PRIu64 " %s", tenths / 10, tenths % 10,
                  UNITS[unit + 1]);
}

}  // namespace

Progress::Progress(std::FILE* terminal, std::int64_t total)
    : terminal_(terminal), total_(total), next_(Clock::now() + FIRST) {}

void Progress::tick() {
    const Clock::time_point now = Clock::now();
    if (now < next_) return;
    next_ = now + EVERY;
    char size[32];
    write_size(size, sizeof size, done_);
    char line[96];
    int length;
    if (total_ > 0) {
        std::uint64_t total = static_cast<std::uint64_t>(total_);
        std::uint64_t done = done_;
        while (total > UINT64_MAX / 100) {
            total >>= 1;
            done >>= 1;
        }
        // A file that grows while it is read is read beyond its size.
        const std::uint64_t percent = done >= total ? 100 : done * 100 / total;
        length =
            std::snprintf(line, sizeof line, "\rlzsspack: %s read, %" PRIu64 "%%", size, percent);
    } else {
        length = std::snprintf(line, sizeof line, "\rlzsspack: %s read", size);
    }
    if (length <= 0) return;
    auto written = static_cast<std::size_t>(length);
    // Blanks over what is left of a longer line before.
    while (written < shown_ + 1 && written + 1 < sizeof line) line[written++] = ' ';
    std::fwrite(line, 1, written, terminal_);
    std::fflush(terminal_);
    shown_ = static_cast<std::size_t>(length) - 1;
}

void Progress::erase() {
    if (terminal_ == nullptr || shown_ == 0) return;
    char line[96];
    const std::size_t length = shown_ + 2 < sizeof line ? shown_ + 2 : sizeof line;
    std::memset(line, ' ', length);
    line[0] = '\r';
    line[length - 1] = '\r';
    std::fwrite(line, 1, length, terminal_);
    std::fflush(terminal_);
    shown_ = 0;
}

}  // namespace cli
