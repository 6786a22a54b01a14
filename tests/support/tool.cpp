// Running the tool on POSIX systems: fork and exec, with the standard streams
// redirected to files or pipes.
#include "tool.hpp"

#include <fcntl.h>
#include <grp.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <sched.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "tool_internal.hpp"

namespace test {

namespace fs = std::filesystem;

TempDir::TempDir() {
    std::string pattern = (fs::temp_directory_path() / "lzsspack-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

namespace {

// Restores what a test process may have changed and the tool must see as
// any caller leaves it: default signal actions. No core dumps: a signal such
// as SIGQUIT would leave one in the folder whose contents a test checks.
void prepare_child(const RunOptions& options) {
    for (int sig : {SIGPIPE, SIGXFSZ, SIGINT, SIGTERM, SIGHUP}) signal(sig, SIG_DFL);
    for (int sig : options.ignored_signals) signal(sig, SIG_IGN);
    const rlimit no_core{0, 0};
    if (setrlimit(RLIMIT_CORE, &no_core) != 0) _exit(127);
    if (options.file_size_limit >= 0) {
        const rlimit limit{static_cast<rlim_t>(options.file_size_limit),
                           static_cast<rlim_t>(options.file_size_limit)};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(127);
    }
    if (options.data_limit >= 0) {
        const rlimit limit{static_cast<rlim_t>(options.data_limit),
                           static_cast<rlim_t>(options.data_limit)};
        if (setrlimit(RLIMIT_DATA, &limit) != 0) _exit(127);
    }
    if (options.open_files_limit >= 0) {
        const rlimit limit{static_cast<rlim_t>(options.open_files_limit),
                           static_cast<rlim_t>(options.open_files_limit)};
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(127);
    }
    // Mounts made in a namespace of the tool's own go with it, whatever
    // happens to the test.
    if (!options.bind_mounts.empty()) {
        if (unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            _exit(126);
        }
        for (const auto& [source, target] : options.bind_mounts) {
            if (mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) _exit(126);
        }
    }
    if (options.time_limit > 0) alarm(options.time_limit);
    if (options.unprivileged &&
        (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) {
        _exit(127);
    }
}

}  // namespace

bool tool_is_emulated() {
    return !std::vector<std::string>{LZSSPACK_EMULATOR}.empty();
}

namespace {

// The tool, started with its standard streams set up as `options` say.
struct Child {
    pid_t pid;
    int input = -1;   // write end of the standard input pipe
    int output = -1;  // read end of the standard output pipe
    // In a session: the session leader's report, which gives the tool's
    // process id, then its wait status and whether it stopped.
    int report = -1;
};

// How the tool runs in a session of its own: the terminal at `terminal`
// and the pipe end the leader reports through.
struct SessionSetup {
    const Session& session;
    const char* terminal;
    int report[2];
};

// The session leader, in a child of the test: watches the tool until it
// ends, moving it between the foreground and the background as `session`
// says, and ends a tool that stops. Only what is safe after a fork in a
// process with threads.
[[noreturn]] void lead_session(pid_t tool, const Session& session, int terminal, int report) {
    // One outside makes its own session, which a group leader cannot.
    if (!session.outside) setpgid(tool, tool);
    if (write(report, &tool, sizeof tool) != sizeof tool) _exit(127);
    // The leader sets the foreground group from the background too.
    signal(SIGTTOU, SIG_IGN);
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    bool moved = session.move_after_ms < 0;
    int wstatus = 0;
    bool stopped = false;
    for (;;) {
        const pid_t ended = waitpid(tool, &wstatus, WNOHANG | WUNTRACED);
        if (ended == tool) {
            if (WIFSTOPPED(wstatus)) {
                stopped = true;
                kill(tool, SIGKILL);
                while (waitpid(tool, &wstatus, 0) < 0 && errno == EINTR) {
                }
            }
            break;
        }
        if (ended < 0 && errno != EINTR) _exit(127);
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        const long elapsed =
            (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
        if (!moved && elapsed >= session.move_after_ms) {
            tcsetpgrp(terminal, session.background ? tool : getpgrp());
            moved = true;
        }
        const timespec moment{0, 2000000};
        nanosleep(&moment, nullptr);
    }
    const int sent[2] = {wstatus, stopped ? 1 : 0};
    _exit(write(report, sent, sizeof sent) == sizeof sent ? 0 : 127);
}

// In the child: starts a session with the terminal as its controlling one
// and forks the tool into a process group of its own; returns the terminal
// in the tool, and never returns in the leader.
int enter_session(const SessionSetup& setup) {
    close(setup.report[0]);
    if (setsid() < 0) _exit(127);
    const int terminal = open(setup.terminal, O_RDWR);
    if (terminal < 0 || ioctl(terminal, TIOCSCTTY, 0) != 0) _exit(127);
    const pid_t tool = fork();
    if (tool < 0) _exit(127);
    if (tool > 0) {
        // The leader holds none of the test's files open (a pipe's write
        // end would keep the tool from seeing the end of its input).
        for (int fd = 3; fd < 4096; ++fd) {
            if (fd != terminal && fd != setup.report[1]) close(fd);
        }
        lead_session(tool, setup.session, terminal, setup.report[1]);
    }
    close(setup.report[1]);
    if (setup.session.outside) {
        if (setsid() < 0) _exit(127);
        return terminal;
    }
    setpgid(0, 0);
    if (!setup.session.background) {
        signal(SIGTTOU, SIG_IGN);
        tcsetpgrp(terminal, getpid());
        signal(SIGTTOU, SIG_DFL);
    }
    return terminal;
}

Child spawn(const std::vector<std::string>& args, const fs::path& cwd, const RunOptions& options,
            const std::string& out_path, const std::string& err_path,
            const SessionSetup* setup = nullptr) {
    // A cross build's tool runs under the emulator that runs these tests; a
    // plain exec would hand it to the host.
    std::vector<std::string> argv_strings{LZSSPACK_EMULATOR};
    argv_strings.push_back(LZSSPACK_PATH);
    argv_strings.insert(argv_strings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_strings) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The environment is made before the fork: a child of a process with
    // threads may only call what is safe in a signal handler.
    std::vector<std::string> env_strings;
    for (char** e = environ; *e != nullptr; ++e) env_strings.emplace_back(*e);
    for (const std::string& entry : options.environment) {
        const std::string name = entry.substr(0, entry.find('='));
        std::erase_if(env_strings, [&](const std::string& e) {
            return e.compare(0, name.size() + 1, name + "=") == 0;
        });
        if (entry.size() > name.size()) env_strings.push_back(entry);
    }
    std::vector<char*> envp;
    for (auto& e : env_strings) envp.push_back(e.data());
    envp.push_back(nullptr);

    int in_pipe[2] = {-1, -1};
    int out_pipe[2] = {-1, -1};
    if ((options.input != nullptr && pipe(in_pipe) != 0) ||
        (options.output_to_pipe && pipe(out_pipe) != 0)) {
        throw std::runtime_error("pipe failed");
    }
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        const int terminal = setup == nullptr ? -1 : enter_session(*setup);
        const Session* on = setup != nullptr ? &setup->session : nullptr;
        const int in = on != nullptr && on->input ? terminal
                       : options.input != nullptr ? in_pipe[0]
                       : options.input_fd >= 0    ? options.input_fd
                                                  : open("/dev/null", O_RDONLY);
        const int out = on != nullptr && on->output ? terminal
                        : options.output_to_pipe    ? out_pipe[1]
                        : options.output_fd >= 0
                            ? options.output_fd
                            : open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = on != nullptr && on->error ? terminal
                        : options.error_fd >= 0    ? options.error_fd
                        : options.errors_to_output
                            ? out
                            : open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 ||
            dup2(err, 2) < 0 || chdir(cwd.c_str()) != 0) {
            _exit(127);
        }
        for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], options.output_fd,
                       options.input_fd, options.error_fd, terminal}) {
            if (fd > 2) close(fd);
        }
        if (options.streams_closed) {
            close(1);
            close(2);
        }
        if (options.input_closed) close(0);
        if (options.output_closed) close(1);
        prepare_child(options);
        // The tool's path has a slash; an emulator is looked up in PATH.
        execvpe(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    Child child{pid};
    if (setup != nullptr) {
        close(setup->report[1]);
        child.report = setup->report[0];
    }
    if (options.input != nullptr) {
        close(in_pipe[0]);
        child.input = in_pipe[1];
    }
    if (options.output_to_pipe) {
        close(out_pipe[1]);
        child.output = out_pipe[0];
    }
    return child;
}

void wait_for(pid_t pid, RunResult& result) {
    int wstatus = 0;
    while (waitpid(pid, &wstatus, 0) < 0) {
        if (errno == EINTR) continue;
        // The child cannot be waited for: report it as not having exited.
        result.status = -1;
        result.signal = 0;
        return;
    }
    result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    result.signal = WIFSIGNALED(wstatus) ? WTERMSIG(wstatus) : 0;
}

// Writes `data` to `fd`, stopping early, without a signal, when the reader
// has gone; returns how much was written.
std::size_t feed(int fd, const Bytes& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

std::string drain(int fd) {
    std::string out;
    char buffer[65536];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0)
        out.append(buffer, static_cast<std::size_t>(n));
    close(fd);
    return out;
}

// A tool that stops reading must not end the test with SIGPIPE.
const bool ignoring_sigpipe = [] {
    signal(SIGPIPE, SIG_IGN);
    return true;
}();

// A runner that ignores SIGCHLD would pass that on, and its children would
// be reaped before they could be waited for.
const bool waiting_for_children = [] {
    signal(SIGCHLD, SIG_DFL);
    return true;
}();

// Reads exactly `size` bytes; false if the pipe ended first.
bool read_all(int fd, void* to, std::size_t size) {
    auto* bytes = static_cast<char*>(to);
    while (size > 0) {
        const ssize_t n = read(fd, bytes, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

RunResult run_spawned(const std::vector<std::string>& args, const fs::path& cwd,
                      const RunOptions& options, const std::function<void(int pid)>& meanwhile,
                      const SessionSetup* setup) {
    TempDir capture;
    const std::string out_path = capture / "stdout";
    const std::string err_path = capture / "stderr";
    const Child child = spawn(args, cwd, options, out_path, err_path, setup);
    RunResult result{};
    pid_t tool = child.pid;
    if (child.report >= 0 && !read_all(child.report, &tool, sizeof tool)) tool = -1;
    std::thread feeder;
    if (child.input >= 0) {
        feeder = std::thread([&] {
            result.input_taken = feed(child.input, *options.input);
            close(child.input);
        });
    }
    if (meanwhile && tool > 0) meanwhile(tool);
    if (child.output >= 0) result.out = drain(child.output);
    if (feeder.joinable()) feeder.join();
    wait_for(child.pid, result);
    if (child.report >= 0) {
        int sent[2] = {};
        const bool told =
            tool > 0 && result.status == 0 && read_all(child.report, sent, sizeof sent);
        close(child.report);
        result.status = !told ? -1 : WIFEXITED(sent[0]) ? WEXITSTATUS(sent[0]) : -1;
        result.signal = told && WIFSIGNALED(sent[0]) ? WTERMSIG(sent[0]) : 0;
        result.stopped = told && sent[1] != 0;
    }
    const bool output_on_terminal = setup != nullptr && setup->session.output;
    if (child.output < 0 && options.output_fd < 0 && !output_on_terminal) {
        result.out = slurp(out_path);
    }
    const bool error_on_terminal = setup != nullptr && setup->session.error;
    if (options.error_fd < 0 && !options.errors_to_output && !error_on_terminal) {
        result.err = slurp(err_path);
    }
    return result;
}

}  // namespace

RunResult run_meanwhile(const std::vector<std::string>& args, const fs::path& cwd,
                        const RunOptions& options, const std::function<void(int pid)>& meanwhile) {
    return run_spawned(args, cwd, options, meanwhile, nullptr);
}

RunResult run_tool(const std::vector<std::string>& args, const fs::path& cwd,
                   const RunOptions& options) {
    return run_meanwhile(args, cwd, options, nullptr);
}

bool await_temporary(const fs::path& dir) {
    for (int tries = 0; tries < 1000; ++tries) {
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(dir, error)) {
            if (entry.path().filename().string().rfind(".lzsspack-", 0) == 0) return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

bool under_emulator() {
    return !std::vector<std::string>{LZSSPACK_EMULATOR}.empty();
}

int open_redirection(const std::string& path, bool append) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | (append ? O_APPEND : O_TRUNC), 0666);
    if (fd < 0) throw std::runtime_error("cannot open " + path);
    return fd;
}

bool can_change_user() {
    return geteuid() == 0;
}

void open_to_all(const fs::path& dir) {
    fs::permissions(dir, fs::perms::all);
}

std::string make_device(const TempDir& dir, const std::string& name, unsigned major,
                        unsigned minor) {
    const std::string path = dir / name;
    if (mknod(path.c_str(), S_IFCHR | 0600, makedev(major, minor)) != 0) return {};
    return path;
}

RunResult run_interrupted(const std::vector<std::string>& args, const fs::path& cwd,
                          const std::string& fifo, const Bytes& data, int sig) {
    int fd = -1;
    const RunResult result = run_meanwhile(args, cwd, {}, [&](int pid) {
        // Opening blocks until the tool has opened its end.
        fd = open(fifo.c_str(), O_WRONLY);
        if (fd < 0) throw std::runtime_error("cannot open " + fifo);
        feed(fd, data);
        // The tool now waits for more input with its temporary output open.
        await_temporary(cwd);
        kill(pid, sig);
    });
    close(fd);
    return result;
}

Bytes run_reading_fifo(const std::vector<std::string>& args, const fs::path& cwd,
                       const std::string& fifo, RunResult* run) {
    Bytes received;
    std::thread reader([&] { received = read_file(fifo); });
    *run = run_tool(args, cwd);
    reader.join();
    return received;
}

RunResult run_feeding_fifo(const std::vector<std::string>& args, const fs::path& cwd,
                           const std::string& fifo, const Bytes& data) {
    std::thread writer([&] { write_file(fifo, data); });
    const RunResult run = run_tool(args, cwd);
    writer.join();
    return run;
}

RunResult run_on_terminal(const std::vector<std::string>& args, const fs::path& cwd,
                          RunOptions options, std::string* terminal,
                          const std::function<void(int pid)>& meanwhile) {
    // Neither end is inherited but as the tool's standard error.
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        throw std::runtime_error("no pseudo-terminal");
    }
    const int slave = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios mode{};
    if (slave < 0 || tcgetattr(slave, &mode) != 0) throw std::runtime_error("no terminal");
    cfmakeraw(&mode);
    tcsetattr(slave, TCSANOW, &mode);
    // Read as it comes, so that the tool never waits on a full terminal.
    std::string shown;
    std::thread reader([&] {
        char buffer[4096];
        ssize_t n;
        // Once every copy of the terminal's other end is closed, reading fails.
        while ((n = read(master, buffer, sizeof buffer)) > 0) {
            shown.append(buffer, static_cast<std::size_t>(n));
        }
    });
    options.error_fd = slave;
    if (options.output_on_terminal) options.output_fd = slave;
    RunResult result;
    try {
        result = run_meanwhile(args, cwd, options, meanwhile);
    } catch (...) {
        close(slave);
        reader.join();
        close(master);
        throw;
    }
    close(slave);
    reader.join();
    close(master);
    *terminal = shown;
    return result;
}

RunResult run_in_session(const std::vector<std::string>& args, const fs::path& cwd,
                         RunOptions options, const Session& session, std::string* terminal,
                         const std::function<void(int pid)>& meanwhile) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        throw std::runtime_error("no pseudo-terminal");
    }
    const std::string name = ptsname(master);
    // Held open here until the run is over, so that the terminal outlives
    // the session.
    const int slave = open(name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios mode{};
    if (slave < 0 || tcgetattr(slave, &mode) != 0) throw std::runtime_error("no terminal");
    if (!session.cooked) cfmakeraw(&mode);
    if (session.tostop) mode.c_lflag |= TOSTOP;
    tcsetattr(slave, TCSANOW, &mode);
    if (session.columns > 0) {
        const winsize size{24, session.columns, 0, 0};
        ioctl(slave, TIOCSWINSZ, &size);
    }
    SessionSetup setup{session, name.c_str(), {-1, -1}};
    if (pipe2(setup.report, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    std::string shown;
    std::thread reader([&] {
        char buffer[4096];
        ssize_t n;
        // Once every copy of the terminal's other end is closed, reading fails.
        while ((n = read(master, buffer, sizeof buffer)) > 0) {
            shown.append(buffer, static_cast<std::size_t>(n));
        }
    });
    if (session.keyboard != nullptr) *session.keyboard = master;
    RunResult result;
    try {
        result = run_spawned(args, cwd, options, meanwhile, &setup);
    } catch (...) {
        close(slave);
        reader.join();
        close(master);
        throw;
    }
    if (session.keyboard != nullptr) *session.keyboard = -1;
    close(slave);
    reader.join();
    close(master);
    *terminal = shown;
    return result;
}

std::string last_line_shown(const std::string& written) {
    std::string line;
    std::size_t column = 0;
    for (const char c : written) {
        if (c == '\r') {
            column = 0;
        } else if (c == '\n') {
            line.clear();
            column = 0;
        } else {
            if (column < line.size()) {
                line[column] = c;
            } else {
                line += c;
            }
            ++column;
        }
    }
    return line;
}

std::string system_text(int posix_error, unsigned long) {
    return std::strerror(posix_error);
}

}  // namespace test
