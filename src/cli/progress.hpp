#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace cli {

// The progress of a long run on a terminal: once the run has taken about a
// second, one line on standard error says how many bytes have been read,
// and what part of the input that is when its size is known, redrawn in
// place a few times a second and erased at the end. The front end decides
// whether it may be shown at all: never where standard error is no
// terminal, or carries the data. The line fits the terminal's width, and is
// drawn only while the run is the terminal's foreground job.
class Progress {
  public:
    // Shows nothing when `terminal` is null. `total` is the input's size,
    // or -1 when it is not known.
    Progress(std::FILE* terminal, std::int64_t total);
    ~Progress() { erase(); }
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    // Counts `bytes` more read, and redraws the line when it is due.
    void read(std::size_t bytes) {
        done_ += bytes;
        if (terminal_ != nullptr) tick();
    }

    // Takes the line off the terminal, if it is on it, before anything else
    // is printed there.
    void erase();

  private:
    using Clock = std::chrono::steady_clock;

    // The longest line the terminal takes, with a carriage return before
    // it and after it.
    static constexpr std::size_t LINE_ROOM = 96;

    void tick();
    // How many characters of a line fit a terminal `width` columns wide.
    static std::size_t room(unsigned width);
    // How many columns of what was drawn are on a terminal `width` columns
    // wide (0: not known); no more are ever blanked, which would wrap.
    std::size_t on_screen(unsigned width) const;

    std::FILE* terminal_;
    std::int64_t total_;
    std::uint64_t done_ = 0;
    Clock::time_point next_;
    // The longest line drawn since the terminal was last cleared: a terminal
    // made narrower meanwhile may still hold any of it.
    std::size_t drawn_ = 0;
};

}  // namespace cli
