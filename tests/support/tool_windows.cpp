// Running the tool on Windows: CreateProcessW with a command line quoted the
// way the C runtime splits it, and the standard streams redirected to files.
#include <windows.h>

#include <random>
#include <stdexcept>

#include "tool.hpp"
#include "tool_internal.hpp"

namespace test {

namespace fs = std::filesystem;

TempDir::TempDir() {
    // No mkdtemp here: try random names until one is new.
    std::random_device seed;
    std::mt19937 rng(seed());
    for (int attempt = 0; attempt < 100; ++attempt) {
        path_ = fs::temp_directory_path() / ("lzsspack-test-" + std::to_string(rng()));
        std::error_code error;
        if (fs::create_directory(path_, error)) return;
    }
    throw std::runtime_error("cannot create a temporary folder");
}

namespace {

std::wstring widen(const std::string& utf8) {
    if (utf8.empty()) return {};
    const int size = static_cast<int>(utf8.size());
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, wide.data(), n);
    return wide;
}

// Appends `arg` so that CommandLineToArgvW and the C runtime read it back as
// one argument: quoted when empty or holding blanks or quotes, quotes
// escaped, and backslashes doubled where they come before a quote.
void append_argument(std::wstring& line, const std::wstring& arg) {
    if (!line.empty()) line += L' ';
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += arg;
        return;
    }
    line += L'"';
    std::size_t backslashes = 0;
    for (const wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"') {
            line.append(2 * backslashes + 1, L'\\');
        } else {
            line.append(backslashes, L'\\');
        }
        backslashes = 0;
        line += c;
    }
    line.append(2 * backslashes, L'\\');  // they come before the closing quote
    line += L'"';
}

// A file handle the child inherits.
HANDLE open_inheritable(const std::wstring& path, DWORD access, DWORD disposition) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                       disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Sets the environment entries (NAME=value) for the child to inherit, and
// puts the old values back when it goes.
class EnvironmentFor {
  public:
    explicit EnvironmentFor(const std::vector<std::string>& entries) {
        for (const std::string& entry : entries) {
            // NAME=value sets it; NAME alone unsets it.
            const auto eq = entry.find('=');
            const std::wstring name = widen(entry.substr(0, eq));
            std::vector<wchar_t> old(32767);
            const DWORD n = GetEnvironmentVariableW(name.c_str(), old.data(), 32767);
            saved_.push_back({name, n > 0 ? std::wstring(old.data(), n) : std::wstring(), n > 0});
            SetEnvironmentVariableW(name.c_str(), eq == std::string::npos
                                                      ? nullptr
                                                      : widen(entry.substr(eq + 1)).c_str());
        }
    }
    ~EnvironmentFor() {
        for (const Saved& s : saved_) {
            SetEnvironmentVariableW(s.name.c_str(), s.had ? s.value.c_str() : nullptr);
        }
    }
    EnvironmentFor(const EnvironmentFor&) = delete;
    EnvironmentFor& operator=(const EnvironmentFor&) = delete;

  private:
    struct Saved {
        std::wstring name;
        std::wstring value;
        bool had;
    };
    std::vector<Saved> saved_;
};

}  // namespace

RunResult run_tool(const std::vector<std::string>& args, const fs::path& cwd,
                   const RunOptions& options) {
    TempDir capture;
    const fs::path in_path = capture.path() / "stdin";
    const fs::path out_path = capture.path() / "stdout";
    const fs::path err_path = capture.path() / "stderr";
    if (options.input != nullptr) write_file(utf8_string(in_path), *options.input);

    std::wstring line;
    append_argument(line, widen(LZSSPACK_PATH));
    for (const std::string& arg : args) append_argument(line, widen(arg));

    HANDLE in = open_inheritable(options.input != nullptr ? in_path.wstring() : L"NUL",
                                 GENERIC_READ, OPEN_EXISTING);
    HANDLE out = open_inheritable(out_path.wstring(), GENERIC_WRITE, CREATE_ALWAYS);
    HANDLE err = open_inheritable(err_path.wstring(), GENERIC_WRITE, CREATE_ALWAYS);
    if (in == INVALID_HANDLE_VALUE || out == INVALID_HANDLE_VALUE || err == INVALID_HANDLE_VALUE) {
        for (HANDLE h : {in, out, err}) {
            if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
        }
        throw std::runtime_error("cannot redirect the tool's standard streams");
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in;
    startup.hStdOutput = out;
    startup.hStdError = options.errors_to_output ? out : err;
    PROCESS_INFORMATION process{};
    const std::wstring dir = cwd.wstring();
    const EnvironmentFor environment(options.environment);
    // Wine on a loaded machine now and then fails to start a process that
    // starts the next time; a tool that cannot start fails every try.
    BOOL started = FALSE;
    for (int attempt = 0; attempt < 3 && !started; ++attempt) {
        if (attempt > 0) Sleep(500);
        started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                 dir.c_str(), &startup, &process);
    }
    // The child holds its own copies; the files are read once these close.
    for (HANDLE h : {in, out, err}) CloseHandle(h);
    if (!started) throw std::runtime_error("cannot start " + std::string(LZSSPACK_PATH));

    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);

    RunResult result{};
    result.input_taken = options.input != nullptr ? options.input->size() : 0;
    // Codes from 0xC0000000 up are exceptions (an access violation, an
    // abort), not the tool's own exit.
    result.status = code >= 0xC0000000u ? -1 : static_cast<int>(code);
    result.out = slurp(out_path);
    result.err = slurp(err_path);
    return result;
}

std::string system_text(int, unsigned long windows_error) {
    wchar_t wide[256];
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, static_cast<DWORD>(windows_error), 0, wide,
                                   sizeof wide / sizeof wide[0], nullptr);
    std::string text = utf8_string(fs::path(std::wstring(wide, n)));
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ' ||
                             text.back() == '.')) {
        text.pop_back();
    }
    return text;
}

}  // namespace test
