#pragma once

// What the POSIX file operations share among their files, each of which
// has one job: the standard streams (os_streams_posix.cpp), file identity
// (os_identity_posix.cpp), signals (os_signals_posix.cpp) and the
// temporary file they guard (os_temporary_posix.cpp), the walk through an
// output's path (os_walk_posix.cpp) and what may be replaced at its end
// (os_replace_posix.cpp), opening (os_open_posix.cpp) and committing
// (os_commit_posix.cpp).

#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <initializer_list>

#include "os.hpp"

namespace cli::os::posix {

// --- Reasons ---------------------------------------------------------------

inline Reason last_error() {
    return Reason::system(static_cast<unsigned long>(errno));
}

// An output that could not be opened, and why.
inline OpenFailure cannot(Output& output, const Reason& why) {
    output.failed(why);
    return OpenFailure::cannot;
}

constexpr char NAMES_CLOSED_STREAM[] = "names a standard stream that is closed";

// The standard streams that were closed when the run started; they now
// hold the null device.
extern bool closed_at_start[3];

// --- Identity --------------------------------------------------------------

// What a name stands for, as far as losing data goes: stored data (a
// regular file; a block device, by the device it stands for whatever node
// names it) or a pipe or FIFO, which the output must not feed back into. A
// character device (/dev/null, a terminal) is never the input, nor a socket,
// which carries each way apart. As a stream that messages might join, a
// socket counts too: `socket` says so.
FileId id_of(const struct stat& st, bool socket = false);

// The file or disk a loop device stands for, through any loop devices under
// it (opaque, so matching any file, when a link cannot be followed), or
// nothing known for any other device.
FileId backing_of(int fd);

// Whether two stat results are one node, whatever its kind.
inline bool same_entry(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Which of the tool's standard streams `fds` is the node `st`, or -1.
int standard_stream_of(const struct stat& st, std::initializer_list<int> fds);

// A link that leads to a standard stream that was closed leads to the null
// device put in its place: there is no such stream to read or write.
bool names_closed_stream(const struct stat& entry, const struct stat& target);

bool is_null_device(const struct stat& st);

// Whether a file is the input, or the file an input loop device stands for.
bool is_input_file(const FileId& id, const Input& input);

// Whether a file or folder lies on a file system on the input's disk.
bool lives_on_input(const struct stat& st, const Input& input);

// --- Signals and the temporary files they remove -------------------------
//
// Every catchable signal whose default action ends the process removes the
// temporary files first, then ends the process with that default action, so
// that the status is the signal's own. The handler stays installed, blocks
// the others while it runs and may run on any thread (the packer has
// several, and a run on many files one per file at a time), so each
// temporary file has a slot whose state is one atomic value that each side
// changes in turn:
// - idle: there is no temporary file;
// - pending: there is one, which a handler removes;
// - busy: the main thread is creating, renaming or removing it, with the
//   signals blocked on that thread; a handler on another thread waits;
// - removing: a handler is removing it; any other handler waits;
// - committed: it has become the one output of the run; a signal comes too
//   late to stop the run, which then ends at once with status 0. A run with
//   many outputs puts its slot back to idle instead: the others still go.
enum State : int { idle, pending, busy, removing, committed };
static_assert(std::atomic<int>::is_always_lock_free);
constexpr char TEMPORARY_PATTERN[] = ".lzsspack-XXXXXX";
struct Slot {
    std::atomic<int> state{idle};
    // Held by the thread whose output uses the slot; the handler never
    // touches it.
    std::atomic<bool> taken{false};
    // Where the pending temporary file is, for the handler.
    int folder = -1;
    char name[sizeof TEMPORARY_PATTERN] = {};
};
constexpr int SLOT_COUNT = 64;
extern Slot slots[SLOT_COUNT];
// A run with many outputs: one in place does not end it.
extern std::atomic<bool> many_outputs;

// Installs the handler, once, for the signals that would end the run.
void watch_ending_signals();

// Readies a run: a file size limit fails writes rather than ending it, and
// no slot holds a temporary file.
void prepare_signals();

// A free slot for a new temporary file, or -1 (never, while no more
// outputs are written at once than the run said).
int take_slot();

// One step of a temporary file's life on the thread that writes it: the
// ending signals are held back on this thread and the slot's state is busy
// until the step ends in its new state.
class TemporaryStep {
  public:
    explicit TemporaryStep(Slot& slot);
    void end(State state);
    TemporaryStep(const TemporaryStep&) = delete;
    TemporaryStep& operator=(const TemporaryStep&) = delete;

  private:
    Slot& slot_;
    sigset_t old_;
};

// A new temporary file in output.folder, private to this user, which
// becomes the output once it is complete.
OpenFailure open_temporary(Output& output);

// --- The walk through an output's path ---------------------------------------

// What a walk through a path met: the links it followed, against loops,
// and whether one of them was planted.
struct WalkRecord {
    int links = 0;
    bool planted = false;
};

// Whether `entry`, in a folder whose stat is `folder_st`, may have been put
// there by someone else: it is in a folder that others may write to and
// that has the sticky bit, and belongs to neither this user nor the
// folder's owner (the kernel's protected_symlinks, protected_fifos and
// protected_regular rules, whatever its settings).
bool is_planted(const struct stat& folder_st, const struct stat& entry);

// Opens the folder that holds `path` for its name to be used relative to
// it, and points `name` at that name; -1, with errno saying why, when it
// cannot be opened or the path names no entry a file could take (it ends in
// a slash, or in "." or ".."). A link planted in a shared folder anywhere on
// the way sets record.planted.
int open_folder(const char* path, const char** name, WalkRecord& record);

// Follows the link `name` in `folder` to the entry it leads to, which is no
// link, and puts that entry's folder in `folder` (closing the one given)
// and its name in `name` (a buffer of PATH_MAX bytes); a link on the way
// planted in a shared folder stops it, with record.planted set. False, with
// errno saying why, when it fails.
bool follow_link(int& folder, char* name, WalkRecord& record);

// --- What the final rename may replace ---------------------------------------

// Whether the folder lets no name be added or replaced (chattr +i), or
// takes new names but lets none be renamed over or removed (chattr +a), as
// the temporary file must be.
bool is_fixed_folder(int folder);

// Why the final rename could not put a file over the entry `name` (whose
// lstat is `entry`) in `folder`, if it could not.
OpenFailure why_not_replaceable(int folder, const struct stat& folder_st, const char* name,
                                const struct stat& entry);

// --- Opening ---------------------------------------------------------------

// The permission bits a new file gets here (0666 less the umask).
unsigned new_file_mode();

}  // namespace cli::os::posix
