// Running the tool on POSIX systems: fork and exec, with the standard streams
// redirected to files or pipes.
#include "tool.hpp"

#include <fcntl.h>
#include <grp.h>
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
};

Child spawn(const std::vector<std::string>& args, const fs::path& cwd, const RunOptions& options,
            const std::string& out_path, const std::string& err_path) {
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
        const int in = options.input != nullptr ? in_pipe[0]
                       : options.input_fd >= 0  ? options.input_fd
                                                : open("/dev/null", O_RDONLY);
        const int out = options.output_to_pipe ? out_pipe[1]
                        : options.output_fd >= 0
                            ? options.output_fd
                            : open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = options.error_fd >= 0 ? options.error_fd
                        : options.errors_to_output
                            ? out
                            : open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 ||
            dup2(err, 2) < 0 || chdir(cwd.c_str()) != 0) {
            _exit(127);
        }
        for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], options.output_fd,
                       options.input_fd, options.error_fd}) {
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

}  // namespace

RunResult run_meanwhile(const std::vector<std::string>& args, const fs::path& cwd,
                        const RunOptions& options, const std::function<void(int pid)>& meanwhile) {
    TempDir capture;
    const std::string out_path = capture / "stdout";
    const std::string err_path = capture / "stderr";
    const Child child = spawn(args, cwd, options, out_path, err_path);
    RunResult result{};
    std::thread feeder;
    if (child.input >= 0) {
        feeder = std::thread([&] {
            result.input_taken = feed(child.input, *options.input);
            close(child.input);
        });
    }
    if (meanwhile) meanwhile(child.pid);
    if (child.output >= 0) result.out = drain(child.output);
    if (feeder.joinable()) feeder.join();
    wait_for(child.pid, result);
    if (child.output < 0 && options.output_fd < 0) result.out = slurp(out_path);
    if (options.error_fd < 0 && !options.errors_to_output) result.err = slurp(err_path);
    return result;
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
