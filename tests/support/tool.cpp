// Running the tool on POSIX systems: fork and exec, with the standard streams
// redirected to files.
#include "tool.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

namespace test {

namespace fs = std::filesystem;

TempDir::TempDir() {
    std::string pattern = (fs::temp_directory_path() / "lzsspack-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

namespace {

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

RunResult run_tool(const std::vector<std::string>& args, const fs::path& cwd,
                   long file_size_limit) {
    TempDir capture;
    const std::string out_path = capture / "stdout";
    const std::string err_path = capture / "stderr";
    // A cross build's tool runs under the emulator that runs these tests; a
    // plain exec would hand it to the host.
    std::vector<std::string> argv_strings{LZSSPACK_EMULATOR};
    argv_strings.push_back(LZSSPACK_PATH);
    argv_strings.insert(argv_strings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_strings) argv.push_back(a.data());
    argv.push_back(nullptr);

    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        const int in = open("/dev/null", O_RDONLY);
        const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 ||
            dup2(err, 2) < 0 || chdir(cwd.c_str()) != 0) {
            _exit(127);
        }
        if (file_size_limit >= 0) {
            const rlimit limit{static_cast<rlim_t>(file_size_limit),
                               static_cast<rlim_t>(file_size_limit)};
            signal(SIGXFSZ, SIG_IGN);
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(127);
        }
        // The tool's path has a slash; an emulator is looked up in PATH.
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int wstatus = 0;
    while (waitpid(pid, &wstatus, 0) < 0) {
    }
    RunResult result;
    result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    result.out = slurp(out_path);
    result.err = slurp(err_path);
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

}  // namespace test
