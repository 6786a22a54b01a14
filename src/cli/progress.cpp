#include "progress.hpp"

#include <cinttypes>
#include <cstring>

#include "os.hpp"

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

std::size_t Progress::room() const {
    // Short of the last column: a terminal that wraps there would put each
    // redraw on a line of its own.
    const unsigned width = os::terminal_width(terminal_);
    constexpr std::size_t MOST = LINE_ROOM - 2;
    return width == 0 || width - 1 > MOST ? MOST : width - 1;
}

void Progress::tick() {
    const Clock::time_point now = Clock::now();
    if (now < next_) return;
    next_ = now + EVERY;
    // A job the shell has put in the background draws nothing: it would
    // draw over what the user types, or stop under `stty tostop`. The shell
    // may move the run either way at any time.
    if (!os::in_foreground(terminal_)) return;
    char size[32];
    write_size(size, sizeof size, done_);
    // The longest form that fits the terminal's width, as it is now.
    char text[LINE_ROOM];
    const std::size_t room = this->room();
    char part[32] = "";
    if (total_ > 0) {
        std::uint64_t total = static_cast<std::uint64_t>(total_);
        std::uint64_t done = done_;
        while (total > UINT64_MAX / 100) {
            total >>= 1;
            done >>= 1;
        }
        // A file that grows while it is read is read beyond its size.
        const std::uint64_t percent = done >= total ? 100 : done * 100 / total;
        std::snprintf(part, sizeof part, ", %" PRIu64 "%%", percent);
    }
    int length = 0;
    for (int form = 0; form < 3; ++form) {
        if (form == 0) {
            length = std::snprintf(text, sizeof text, "lzsspack: %s read%s", size, part);
        } else if (form == 1) {
            length = std::snprintf(text, sizeof text, "%s read%s", size, part);
        } else {
            // The part read alone, when it is known; else the bytes.
            length = std::snprintf(text, sizeof text, "%s", total_ > 0 ? part + 2 : size);
        }
        if (length > 0 && static_cast<std::size_t>(length) <= room) break;
    }
    // Not even the shortest fits: no line, rather than a cut one.
    if (length <= 0 || static_cast<std::size_t>(length) > room) {
        erase();
        return;
    }
    const auto shown = static_cast<std::size_t>(length);
    char line[LINE_ROOM];
    line[0] = '\r';
    std::memcpy(line + 1, text, shown);
    std::size_t written = shown + 1;
    // Blanks over what is left of a longer line before.
    while (written < shown_ + 1 && written < room + 1) line[written++] = ' ';
    std::fwrite(line, 1, written, terminal_);
    std::fflush(terminal_);
    shown_ = shown;
    // A signal blanks the line too, and the "^C" the terminal echoes after
    // it.
    os::note_line_shown(shown_ + 2 < room ? shown_ + 2 : room);
}

void Progress::erase() {
    if (terminal_ == nullptr || shown_ == 0) return;
    os::note_line_shown(0);
    const std::size_t room = this->room();
    const std::size_t length = shown_ < room ? shown_ : room;
    shown_ = 0;
    // In the background the line is no longer where the cursor is.
    if (!os::in_foreground(terminal_)) return;
    char line[LINE_ROOM];
    std::memset(line, ' ', length + 2);
    line[0] = '\r';
    line[length + 1] = '\r';
    std::fwrite(line, 1, length + 2, terminal_);
    std::fflush(terminal_);
}

}  // namespace cli
