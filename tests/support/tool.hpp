#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "bytes.hpp"

namespace test {

// Paths are UTF-8 strings wherever this file takes or gives a std::string.

// A private folder under the system's temporary directory, removed with its
// contents when the value goes out of scope.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string operator/(const std::string& name) const;

  private:
    std::filesystem::path path_;
};

void write_file(const std::string& path, const Bytes& bytes);
Bytes read_file(const std::string& path);
// The names in `dir`, sorted, to see that nothing was left behind.
std::vector<std::string> names_in(const std::filesystem::path& dir);

struct RunResult {
    int status;               // exit status, or -1 when the tool did not exit normally
    int signal;               // the signal that ended the tool, or 0
    std::size_t input_taken;  // bytes of RunOptions::input written before the tool stopped reading
    std::string out;
    std::string err;
    // The tool stopped (a job control signal) and was ended by the test
    // (run_in_session only).
    bool stopped = false;
};

struct RunOptions {
    // Fed to standard input (through a pipe on POSIX systems, a file on
    // Windows); without it standard input is the null device.
    const Bytes* input = nullptr;
    // NAME=value entries set in the tool's environment; a NAME alone unsets it.
    std::vector<std::string> environment;
    // Standard error is standard output, as `2>&1` makes it (then
    // RunResult::err is empty).
    bool errors_to_output = false;
#if !defined(_WIN32)
    // Caps the size of any file the tool writes (writes past it fail), to
    // stage a full disk on a regular file; -1 for no cap.
    long file_size_limit = -1;
    // Caps the tool's data (its heap and private mappings, RLIMIT_DATA), to
    // stage a shortage of memory; -1 for no cap.
    long data_limit = -1;
    // Caps the files the tool may have open at once (RLIMIT_NOFILE); -1 for
    // no cap.
    long open_files_limit = -1;
    // Runs the tool as user and group 65534 (nobody); the test skips itself
    // unless it runs as root.
    bool unprivileged = false;
    // Standard output is a pipe rather than a file, so it cannot be positioned.
    bool output_to_pipe = false;
    // Standard output is a copy of this open descriptor instead of a capture
    // file, sharing its position as a shell's redirection does (then
    // RunResult::out is empty).
    int output_fd = -1;
    // Standard input is a copy of this open descriptor, as a shell's `<`
    // gives, instead of `input` or the null device.
    int input_fd = -1;
    // Standard error is a copy of this open descriptor instead of a capture
    // file (then RunResult::err is empty).
    int error_fd = -1;
    // With run_on_terminal, standard output is the terminal too, as in a
    // shell where neither is redirected.
    bool output_on_terminal = false;
    // Signals the tool starts with ignored, as `nohup` leaves SIGHUP.
    std::vector<int> ignored_signals;
    // The tool starts with its standard output and error closed.
    bool streams_closed = false;
    // The tool starts with its standard input, or its standard output, closed.
    bool input_closed = false;
    bool output_closed = false;
    // Seconds after which the tool is ended by SIGALRM, so that a hang fails
    // the test at once; 0 for no limit.
    unsigned time_limit = 0;
    // Files bound over others (source, target) in a mount namespace of the
    // tool's own; the run's status is then 126 where that is not allowed.
    std::vector<std::pair<std::string, std::string>> bind_mounts;
#endif
};

// Runs the built lzsspack with `args` (no shell) in the folder `cwd`.
RunResult run_tool(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                   const RunOptions& options = {});

#if !defined(_WIN32)
// Runs the tool as run_tool does, calling `meanwhile` with its process id
// while it runs (standard input is fed meanwhile, standard output read
// afterwards); returns once the tool has ended.
RunResult run_meanwhile(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                        const RunOptions& options, const std::function<void(int pid)>& meanwhile);

// Waits until a temporary output file (".lzsspack-...") is in `dir`, for
// up to ten seconds; whether one is.
bool await_temporary(const std::filesystem::path& dir);

// Whether the tool runs under an emulator (qemu-user), which passes some
// signals on differently.
bool under_emulator();

// Opens `path` for writing as a shell's `>` (or with `append`, `>>`) does,
// for RunOptions::output_fd; the caller closes it.
int open_redirection(const std::string& path, bool append);

// Whether this process may run the tool as another user.
bool can_change_user();

// Whether the tool runs under an emulator (a cross build's), which limits
// set for the tool would bind too.
bool tool_is_emulated();

// Makes `dir` usable by any user, for unprivileged runs.
void open_to_all(const std::filesystem::path& dir);

// Makes the character device `name` (1, 3 is the null device, 1, 7 the full
// one) private to this user in `dir` and returns its path; empty where this
// process may not make devices (not root).
std::string make_device(const TempDir& dir, const std::string& name, unsigned major,
                        unsigned minor);

// Starts the tool reading its input from the FIFO at `fifo`, feeds it
// `data` and keeps the FIFO open, waits until a temporary output file has
// appeared in `cwd`, then sends `sig` to the tool and waits for it to end.
RunResult run_interrupted(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                          const std::string& fifo, const Bytes& data, int sig);

// Runs the tool while another thread reads the FIFO at `fifo` to its end;
// returns what the tool wrote there.
Bytes run_reading_fifo(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                       const std::string& fifo, RunResult* run);

// Runs the tool while another thread writes `data` into the FIFO at `fifo`.
RunResult run_feeding_fifo(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                           const std::string& fifo, const Bytes& data);

// Runs the tool as run_meanwhile does, with its standard error on a new
// pseudo-terminal (raw: bytes pass unchanged), and puts what reached the
// terminal into `terminal`. `meanwhile` may be empty.
RunResult run_on_terminal(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                          RunOptions options, std::string* terminal,
                          const std::function<void(int pid)>& meanwhile = nullptr);

// A pseudo-terminal (raw: bytes pass unchanged) that is the controlling
// terminal of a session of the tool's own, with job control as a shell
// makes it: the tool runs in a process group of its own, the foreground one
// or in the background.
struct Session {
    // Which standard streams are the terminal; the others are as the
    // RunOptions say.
    bool input = false;
    bool output = false;
    bool error = true;
    // The run starts in the background: another process group of the
    // session is the terminal's foreground one.
    bool background = false;
    // After this many milliseconds the run is moved to the other side
    // (background to foreground, or back); negative for never.
    int move_after_ms = -1;
    // `stty tostop`: a background job that writes to the terminal stops.
    bool tostop = false;
    // The terminal's width; 0 leaves it as the system makes it.
    unsigned short columns = 0;
    // The run is in a session of its own, with no controlling terminal, as
    // `setsid lzsspack ... &` leaves it; the terminal is still its
    // standard error, and the session's leader (a shell at its prompt) is
    // the terminal's foreground job.
    bool outside = false;
    // The terminal as a shell leaves it, not raw: lines edited and echoed,
    // Ctrl-D ends what is typed, Ctrl-C interrupts and is echoed as "^C".
    bool cooked = false;
    // Set to the terminal's other end while the tool runs, to type at it or
    // change its width there (a window system's side).
    int* keyboard = nullptr;
};

// Runs the tool as run_meanwhile does (`meanwhile` gets the tool's own
// process id), on a pseudo-terminal as `session` says, and puts what reached
// the terminal into `terminal`. A tool that stops is ended, and
// RunResult::stopped says so.
RunResult run_in_session(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                         RunOptions options, const Session& session, std::string* terminal,
                         const std::function<void(int pid)>& meanwhile = nullptr);

// What a terminal shows of `written` on its last line: carriage returns go
// back to the line's start, and what follows overwrites.
std::string last_line_shown(const std::string& written);
#endif

// The path named by a UTF-8 string, and back.
std::filesystem::path utf8_path(const std::string& utf8);
std::string utf8_string(const std::filesystem::path& path);

// Runs `lzsspack word in out` on `input` in a fresh folder and returns the
// output file. The run must succeed with nothing on standard output; what it
// wrote to standard error goes to `err` when given, else must be empty too.
Bytes run_command(const std::string& word, const Bytes& input, std::string* err = nullptr);

// The usage text, exactly as the tool prints it.
extern const std::string USAGE;
// The line a usage error adds on standard error.
extern const std::string TRY_HELP;

// The system's own text for an error, as the tool gives it: strerror of
// `posix_error` on POSIX, FormatMessage of `windows_error` on Windows,
// without its final period.
std::string system_text(int posix_error, unsigned long windows_error);

// The line that says on standard error why `path` failed.
std::string reason_line(const std::string& path, const std::string& why);

}  // namespace test
