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

std::size_t Progress::room(unsigned width) {
    // Short of the last column, where a terminal that wraps would put each
    // redraw on a line of its own, and of the two before it, where an
    // interrupt's echoed "^C" goes, which the signal's blanking must find
    // on the same line.
    constexpr std::size_t MOST = LINE_ROOM - 2;
    if (width == 0) return MOST;
    return width < 3 ? 0 : width - 3 > MOST ? MOST : width - 3;
}

std::size_t Progress::on_screen(unsigned width) const {
    return width == 0 || drawn_ < width ? drawn_ : width;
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
    const unsigned width = os::terminal_width(terminal_);
    const std::size_t room = Progress::room(width);
    char text[LINE_ROOM];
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
    // What is left of a longer line is blanked before the new one is
    // drawn, so that the cursor ends right after it, where "^C" has room.
    char line[2 * LINE_ROOM];
    std::size_t written = 0;
    line[written++] = '\r';
    const std::size_t old = on_screen(width);
    if (old > shown) {
        std::memset(line + written, ' ', old);
        written += old;
        line[written++] = '\r';
    }
    std::memcpy(line + written, text, shown);
    written += shown;
    std::fwrite(line, 1, written, terminal_);
    std::fflush(terminal_);
    if (shown > drawn_) drawn_ = shown;
    // A signal blanks the line too, and the "^C" the terminal echoes after
    // it.
    os::note_line_shown(drawn_ + 2);
}

void Progress::erase() {
    if (terminal_ == nullptr || drawn_ == 0) return;
    os::note_line_shown(0);
    const std::size_t length = on_screen(os::terminal_width(terminal_));
    drawn_ = 0;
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
