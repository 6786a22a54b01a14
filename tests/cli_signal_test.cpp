// Signals that end a run of the real binary: whatever comes, however often
// and on whichever of the packer's threads, the run ends with the signal's
// own status, the output path holds what it held before and no temporary
// file is left; or, once the new file is in place, the run ends with
// status 0.
#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <chrono>
#include <csignal>
#include <random>
#include <thread>

#include "as_user.hpp"
#include "cli_preamble.hpp"

namespace {

using namespace cli_test;

class Signals : public test::AsUserTest {};

INSTANTIATE_TEST_SUITE_P(Users, Signals, ::testing::Values(false, true), test::user_name);

#if defined(__SANITIZE_ADDRESS__)
#define LZSS_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LZSS_ADDRESS_SANITIZER 1
#endif
#endif

#if !defined(_WIN32)
// Every catchable signal whose default action ends a process, here.
std::vector<int> ending_signals() {
    std::vector<int> signals{SIGHUP,  SIGINT,  SIGQUIT, SIGILL,  SIGTRAP,   SIGABRT,
                             SIGBUS,  SIGFPE,  SIGUSR1, SIGSEGV, SIGUSR2,   SIGPIPE,
                             SIGALRM, SIGTERM, SIGXCPU, SIGPROF, SIGVTALRM, SIGSYS};
#if defined(LZSS_ADDRESS_SANITIZER)
    // AddressSanitizer has its own handlers for these faults, which the
    // tool leaves in place as it leaves any it finds: they report the fault
    // and exit, rather than end the run by the signal.
    std::erase_if(signals,
                  [](int sig) { return sig == SIGSEGV || sig == SIGBUS || sig == SIGFPE; });
#endif
#if defined(__linux__)
    signals.insert(signals.end(), {SIGIO, SIGPWR});
#if defined(SIGSTKFLT)
    signals.push_back(SIGSTKFLT);
#endif
#endif
#if defined(SIGRTMIN)
    // qemu-user takes some real-time signals for itself, so that they end
    // the emulated tool unseen, and passes others on as none at all.
    if (!test::under_emulator()) {
        signals.insert(signals.end(),
                       {SIGRTMIN, SIGRTMIN + 1, (SIGRTMIN + SIGRTMAX) / 2, SIGRTMAX});
    }
#endif
    return signals;
}

// Runs `args` in `dir` reading from the FIFO "pipe" there, which gets `data`
// and stays open; once the temporary output is in `dir`, sends `signals`
// one after the other and waits for the tool to end (SIGALRM ends it after
// a minute, should the signals not).
RunResult interrupt(const test::TempDir& dir, const std::vector<std::string>& args,
                    const Bytes& data, const std::vector<int>& signals, RunOptions options) {
    options.time_limit = 60;
    int fd = -1;
    const RunResult run = test::run_meanwhile(args, dir.path(), options, [&](int pid) {
        fd = open((dir / "pipe").c_str(), O_WRONLY);
        if (fd < 0) return;
        for (std::size_t done = 0; done < data.size();) {
            const ssize_t n = write(fd, data.data() + done, data.size() - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        test::await_temporary(dir.path());
        for (int sig : signals) kill(pid, sig);
    });
    if (fd >= 0) close(fd);
    return run;
}

void make_fifo(const test::TempDir& dir) {
    ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);
    ASSERT_EQ(chmod((dir / "pipe").c_str(), 0666), 0);
}
#endif

TEST_P(Signals, EveryEndingSignalRemovesTheTemporaryFile) {
#if defined(_WIN32)
    GTEST_SKIP() << "needs POSIX signals";
#else
    make_fifo(dir);
    const Bytes data = test::prose(100000, 21);
    bool existing = false;
    for (const int sig : ending_signals()) {
        // Every other signal finds a file to be replaced.
        existing = !existing;
        if (existing) write_file(dir / "out", text("precious"));
        const RunResult run = interrupt(dir, {"encode", "pipe", "out"}, data, {sig}, options());
        EXPECT_EQ(run.signal, sig) << strsignal(sig);
        if (existing) {
            EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"out", "pipe"}))
                << strsignal(sig);
            EXPECT_EQ(read_file(dir / "out"), text("precious"));
            fs::remove(dir / "out");
        } else {
            EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"pipe"}) << strsignal(sig);
        }
    }
#endif
}

TEST_P(Signals, ASignalTheCallerIgnoredStaysIgnored) {
#if defined(_WIN32)
    GTEST_SKIP() << "needs POSIX signals";
#else
    // Started as `nohup` starts it, the run takes no notice of SIGHUP while
    // its temporary file is there, and ends as if none had come.
    // (qemu-user catches every signal for itself, and a read it was in then
    // fails as interrupted, ignored or not.)
    if (test::under_emulator()) GTEST_SKIP() << "the emulator interrupts reads for any signal";
    make_fifo(dir);
    write_file(dir / "out", text("precious"));
    const Bytes data = test::prose(100000, 27);
    bool sent = false;
    const RunResult run = test::run_meanwhile(
        {"encode", "pipe", "out"}, dir.path(),
        options({.ignored_signals = {SIGHUP}, .time_limit = 60}), [&](int pid) {
            const int fd = open((dir / "pipe").c_str(), O_WRONLY);
            if (fd < 0) return;
            const std::size_t half = data.size() / 2;
            EXPECT_EQ(write(fd, data.data(), half), static_cast<ssize_t>(half));
            sent = test::await_temporary(dir.path()) && kill(pid, SIGHUP) == 0;
            // Time for a handler, were there one, to act.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            const std::size_t rest = data.size() - half;
            EXPECT_EQ(write(fd, data.data() + half, rest), static_cast<ssize_t>(rest));
            close(fd);
        });
    EXPECT_TRUE(sent);
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(read_file(dir / "out") == test::run_command("encode", data));
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"out", "pipe"}));
#endif
}

TEST_P(Signals, RepeatedAndMixedSignalsLeaveNothingBehind) {
#if defined(_WIN32)
    GTEST_SKIP() << "needs POSIX signals";
#else
    // What `timeout` sends (SIGTERM twice), Ctrl+C pressed again and again,
    // and several kinds at once, to the single-thread packer, the threaded
    // one and the unpacker, whose temporary file grows as fast as the input
    // comes.
    const std::vector<std::vector<int> > bursts{
        {SIGTERM, SIGTERM},
        {SIGINT, SIGINT},
        {SIGINT, SIGINT, SIGINT, SIGINT, SIGINT},
        {SIGINT, SIGTERM, SIGHUP, SIGQUIT},
        {SIGUSR1, SIGALRM, SIGPROF, SIGTERM, SIGUSR2, SIGINT},
        {SIGPIPE, SIGTERM, SIGPIPE, SIGINT, SIGPIPE, SIGHUP, SIGXCPU, SIGVTALRM},
    };
    make_fifo(dir);
    const Bytes prose = test::prose(400000, 22);
    const Bytes noise = test::random_bytes(400000, 23);
    write_file(dir / "out", text("precious"));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (int round = 0; round < 36 && std::chrono::steady_clock::now() < deadline; ++round) {
        const std::vector<int>& burst = bursts[static_cast<std::size_t>(round) % bursts.size()];
        const int kind = round / static_cast<int>(bursts.size()) % 3;
        const char* word = kind == 2 ? "unlzss" : "lzss";
        RunOptions o = options();
        if (kind == 0) o.environment = {"LZSSPACK_THREADS=1"};
        const RunResult run =
            interrupt(dir, {word, "pipe", "out"}, kind == 2 ? noise : prose, burst, o);
        EXPECT_NE(std::find(burst.begin(), burst.end(), run.signal), burst.end())
            << "round " << round << ": status " << run.status << ", signal " << run.signal;
        EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"out", "pipe"}))
            << "round " << round;
        EXPECT_EQ(read_file(dir / "out"), text("precious")) << "round " << round;
    }
#endif
}

TEST_P(Signals, ASignalAtAnyMomentLeavesTheOldFileOrTheNewOne) {
#if defined(_WIN32)
    GTEST_SKIP() << "needs POSIX signals";
#else
    // Sent at every point of short runs: before the temporary file is made,
    // while it is written, around the rename and after it. A run that ends
    // by the signal leaves the old file; one that ends with status 0, the
    // new one. Nothing else is ever there.
    const Bytes input = test::prose(30000, 24);
    const Bytes packed = test::pack(input);
    write_file(dir / "in", input);
    std::mt19937 delays(25);
    int by_signal = 0;
    int completed = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (int round = 0; round < 150 && std::chrono::steady_clock::now() < deadline; ++round) {
        write_file(dir / "out", text("precious"));
        const auto delay = std::chrono::microseconds(delays() % 6000);
        const RunResult run =
            test::run_meanwhile({"lzss", "in", "out"}, dir.path(), options(), [&](int pid) {
                std::this_thread::sleep_for(delay);
                kill(pid, round % 2 == 0 ? SIGTERM : SIGINT);
            });
        const Bytes now = read_file(dir / "out");
        if (run.signal != 0) {
            ++by_signal;
            EXPECT_EQ(now, text("precious")) << "round " << round;
        } else {
            ++completed;
            EXPECT_EQ(run.status, 0) << "round " << round;
            EXPECT_TRUE(now == packed) << "round " << round;
        }
        EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"in", "out"})) << round;
    }
    EXPECT_GT(by_signal + completed, 0);
#endif
}

TEST_P(Signals, ASignalOnceTheNewFileIsInPlaceEndsTheRunWithSuccess) {
#if defined(_WIN32)
    GTEST_SKIP() << "needs POSIX signals and pipes";
#else
    // The header overflows, so the tool warns once the file is in place, on
    // a standard error that is a full pipe: it is held there, and the
    // signals come then.
    const Bytes input = test::random_bytes(70001, 26);
    std::string warning;
    const Bytes framed = test::run_command("encode1", input, &warning);
    ASSERT_NE(warning, "");
    write_file(dir / "in", input);
    write_file(dir / "out", text("precious"));
    int errors[2];
    ASSERT_EQ(pipe(errors), 0);
    ASSERT_EQ(fcntl(errors[1], F_SETFL, O_NONBLOCK), 0);
    const char block[4096] = {};
    while (write(errors[1], block, sizeof block) > 0) {
    }
    ASSERT_EQ(fcntl(errors[1], F_SETFL, 0), 0);
    bool in_place = false;
    const RunResult run = test::run_meanwhile(
        {"encode1", "in", "out"}, dir.path(), options({.error_fd = errors[1]}), [&](int pid) {
            for (int tries = 0; tries < 1000 && !in_place; ++tries) {
                in_place = read_file(dir / "out") == framed;
                if (!in_place) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            kill(pid, SIGTERM);
            kill(pid, SIGINT);
        });
    close(errors[0]);
    close(errors[1]);
    EXPECT_TRUE(in_place);
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(read_file(dir / "out") == framed);
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"in", "out"}));
#endif
}

}  // namespace
