/*
 * Runs numbered items of a job on the calling thread and a set of helper threads. Publishing fills
 * in the job and advances a generation counter; the helpers see it change and, like the caller,
 * draw item numbers from one shared counter. Each job must be waited for before the next is
 * published, since the job fields are reused.
 */
#include "lzss/worker_team.hpp"

#include <system_error>

#include "lzss/platform.hpp"

namespace lzss::threaded {

namespace {

// About 20 to 50 microseconds of polling: longer than the caller usually
// needs between two jobs, far shorter than a job.
constexpr int SPINS = 4000;

// Waits until `value` differs from `old`; returns the new value.
std::uint32_t await_change(std::atomic<std::uint32_t>& value, std::uint32_t old) {
    for (int i = 0; i < SPINS; ++i) {
        const std::uint32_t now = value.load(std::memory_order_acquire);
        if (now != old) return now;
        platform::spin_pause();
    }
    for (;;) {
        value.wait(old, std::memory_order_acquire);
        const std::uint32_t now = value.load(std::memory_order_acquire);
        if (now != old) return now;
    }
}

}  // namespace

unsigned WorkerTeam::start(unsigned helpers) {
    if (helpers > MAX_HELPERS) helpers = MAX_HELPERS;
    for (; started_ < helpers; ++started_) {
        try {
            threads_[started_] = std::thread([this] { serve(); });
        } catch (const std::system_error&) {
            break;  // the ones already running do the work
        }
    }
    return started_;
}

WorkerTeam::~WorkerTeam() {
    if (started_ == 0) return;
    stopping_ = true;
    done_.store(0, std::memory_order_relaxed);
    generation_.fetch_add(1, std::memory_order_release);
    generation_.notify_all();
    for (unsigned i = 0; i < started_; ++i) threads_[i].join();
}

void WorkerTeam::publish(Work work, void* context, unsigned count) {
    work_ = work;
    context_ = context;
    count_ = count;
    next_.store(0, std::memory_order_relaxed);
    done_.store(0, std::memory_order_relaxed);
    // The release pairs with the acquire load in await_change: a helper that sees the new
    // generation also sees the job fields and reset counters.
    generation_.fetch_add(1, std::memory_order_release);
    generation_.notify_all();
}

void WorkerTeam::take_items() {
    for (;;) {
        // Each number goes to one thread. With count_ 3 and two threads, 0 to 2 are run, and 3 and
        // 4 end the two loops.
        const std::uint32_t item = next_.fetch_add(1, std::memory_order_relaxed);
        if (item >= count_) return;
        work_(context_, item);
    }
}

void WorkerTeam::help() {
    take_items();
}

void WorkerTeam::wait() {
    // Without helpers both counts are 0, so this returns at once.
    std::uint32_t done = done_.load(std::memory_order_acquire);
    while (done != started_) done = await_change(done_, done);
}

void WorkerTeam::serve() {
    std::uint32_t seen = 0;
    for (;;) {
        seen = await_change(generation_, seen);
        if (stopping_) return;
        take_items();
        // With three helpers, only the one that raises done_ from 2 to 3 wakes the caller.
        if (done_.fetch_add(1, std::memory_order_acq_rel) + 1 == started_) done_.notify_one();
    }
}

}  // namespace lzss::threaded
