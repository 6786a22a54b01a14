#include "common/worker_team.hpp"

#include <cassert>
#include <exception>

#include "common/system.hpp"
#include "core/platform.hpp"

// Waiting on an atomic is a futex on Linux, quick to wake many threads at
// once. Elsewhere some C++ runtimes lose wake-ups there (GCC 12's on Windows
// hung the threaded packer), so a condition variable does the sleeping.
#if !defined(LZSS_PORTABLE) && defined(__linux__)
#define LZSS_ATOMIC_WAIT 1
#endif

namespace lzss {

namespace {

// About 20 to 90 microseconds of polling: longer than the caller usually
// needs between two jobs, far shorter than a job. Helpers then sleep, which
// leaves the cores to whatever else runs.
constexpr int SPINS = 4000;
// The caller waits for the end of a job with nothing else to do, and the
// next job starts only when it has seen that end: it polls for a few
// milliseconds, about a whole job, rather than wait to be woken.
constexpr int CALLER_SPINS = 1 << 18;

}  // namespace

std::uint32_t WorkerTeam::await_change(std::atomic<std::uint32_t>& value, std::uint32_t old,
                                       int spins) {
    for (int i = 0; i < spins; ++i) {
        const std::uint32_t now = value.load(std::memory_order_acquire);
        if (now != old) return now;
        platform::spin_pause();
    }
#if defined(LZSS_ATOMIC_WAIT)
    for (;;) {
        value.wait(old, std::memory_order_acquire);
        const std::uint32_t now = value.load(std::memory_order_acquire);
        if (now != old) return now;
    }
#else
    std::unique_lock<std::mutex> lock(sleep_);
    woken_.wait(lock, [&] { return value.load(std::memory_order_acquire) != old; });
    return value.load(std::memory_order_acquire);
#endif
}

void WorkerTeam::wake(std::atomic<std::uint32_t>& value) {
#if defined(LZSS_ATOMIC_WAIT)
    value.notify_all();
#else
    (void)value;
    // Taken, the lock orders this after any sleeper's last look at the value.
    const std::lock_guard<std::mutex> lock(sleep_);
    woken_.notify_all();
#endif
}

void WorkerTeam::start(unsigned helpers) {
    if (helpers > MAX_HELPERS) helpers = MAX_HELPERS;
    for (; started_ < helpers; ++started_) {
        try {
            const unsigned self = started_ + 1;
            threads_[started_] = std::thread([this, self] { serve(self); });
        } catch (const std::exception&) {
            // The system refused the thread, or memory for it ran out: the
            // ones already running do the work.
            break;
        }
    }
}

WorkerTeam::~WorkerTeam() {
    stop();
}

void WorkerTeam::let_go() {
    if (started_ == 0 || stopping_) return;
    stopping_ = true;
    generation_.fetch_add(1, std::memory_order_release);
    wake(generation_);
}

void WorkerTeam::stop() {
    if (started_ == 0) return;
    let_go();
    for (unsigned i = 0; i < started_; ++i) threads_[i].join();
    started_ = 0;
}

void WorkerTeam::publish(Work work, void* context, unsigned count, const std::uint8_t* owners,
                         unsigned helpers) {
    // The helpers are all done with the job before: its data may change.
    assert(!job_open_);
    assert(count <= MAX_ITEMS);
    job_open_ = true;
    work_ = work;
    context_ = context;
    count_ = count;
    helping_ = helpers;
    for (unsigned i = 0; i < count; ++i) {
        owners_[i] = owners != nullptr ? owners[i] : 0xFF;
        claimed_[i].store(false, std::memory_order_relaxed);
    }
    done_.store(0, std::memory_order_relaxed);
    // A job for the calling thread alone wakes no one: every helper has
    // seen the job before through, and sleeps on, or spins, until the next
    // one it takes part in. Waking them all, only for each to say it sat
    // the job out, would keep the calling thread waiting for cores that a
    // busy machine gives them late.
    if (helpers == 0) {
        for (unsigned self = 1; self <= started_; ++self) busy_[self] = 0;
        return;
    }
    generation_.fetch_add(1, std::memory_order_release);
    wake(generation_);
}

void WorkerTeam::help(unsigned self) {
    for (unsigned i = 0; i < count_; ++i) {
        if (owners_[i] == self && claim(i)) work_(context_, i);
    }
    for (unsigned i = 0; i < count_; ++i) {
        if (!claimed_[i].load(std::memory_order_relaxed) && claim(i)) work_(context_, i);
    }
}

void WorkerTeam::wait() {
    if (helping_ == 0) {
        job_open_ = false;
        return;
    }
    std::uint32_t done = done_.load(std::memory_order_acquire);
    while (done != started_) done = await_change(done_, done, CALLER_SPINS);
    job_open_ = false;
}

std::int64_t WorkerTeam::helpers_busy() const {
    std::int64_t total = 0;
    for (unsigned self = 1; self <= started_; ++self) total += busy_[self];
    return total;
}

void WorkerTeam::serve(unsigned self) {
    std::uint32_t seen = 0;
    for (;;) {
        seen = await_change(generation_, seen, SPINS);
        if (stopping_) return;
        if (self <= helping_) {
            const std::int64_t start = platform::thread_clock();
            help(self);
            busy_[self] = platform::thread_clock() - start;
        } else {
            busy_[self] = 0;
        }
        if (done_.fetch_add(1, std::memory_order_acq_rel) + 1 == started_) wake(done_);
    }
}

}  // namespace lzss
