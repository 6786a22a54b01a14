#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "common/threads.hpp"

namespace lzss {

// Threads that help the calling thread through a list of items, one job
// after the other: the caller publishes a job, does work of its own, takes
// items itself until none are left, and waits for the helpers to finish
// theirs. An item may name the thread it is for (the caller is 0, the
// helpers 1 and up): each thread first takes its own items, in list order,
// then any item still left, in list order, so that a thread keeps the items
// whose data its cache holds while none stays idle.
//
// The helpers spin for a short while between jobs, then sleep; a job is
// published only when every helper is done with the one before, so a job's
// data stays put while anyone works on it.
class WorkerTeam {
  public:
    static constexpr unsigned MAX_HELPERS = MOST_THREADS - 1;
    using Work = void (*)(void* context, unsigned item);

    WorkerTeam() = default;
    WorkerTeam(const WorkerTeam&) = delete;
    WorkerTeam& operator=(const WorkerTeam&) = delete;
    // Stops and joins the helpers.
    ~WorkerTeam();

    // Starts up to `helpers` threads, as many as the system gives.
    void start(unsigned helpers);
    // Stops and joins the helpers; no job may be under way.
    void stop();
    // Asks the helpers to stop, without waiting for them: stop() or the
    // destructor joins them, by then most likely at once. Joining a dozen
    // threads takes a millisecond or two, better spent packing.
    void let_go();
    // The threads that work on a job: the helpers and the caller.
    unsigned threads() const { return started_ + 1; }

    // Hands out items 0..count-1 of a job: work(context, item) for each;
    // owners[item] is the thread it is for, or any thread at or above
    // threads() for none; without owners, any thread takes any item.
    // Only the first `helpers` helpers take part; the others let the job
    // pass.
    static constexpr unsigned MAX_ITEMS = 257;
    void publish(Work work, void* context, unsigned count, const std::uint8_t* owners = nullptr,
                 unsigned helpers = MAX_HELPERS);
    // Takes items of the published job until none are left (the caller).
    void help() { help(0); }
    // Returns once every item of the published job is done; what the items
    // wrote is then visible to the caller.
    void wait();
    // Whether the helpers are all done with the published job, without
    // waiting: when the caller has taken no items, the job is done.
    bool helpers_done() const {
        return helping_ == 0 || done_.load(std::memory_order_acquire) == started_;
    }
    // After wait(): the running time (platform::thread_clock) the helpers
    // spent on the job's items, all together, not counting their waits.
    std::int64_t helpers_busy() const;

  private:
    void serve(unsigned self);
    void help(unsigned self);
    bool claim(unsigned item) { return !claimed_[item].exchange(true, std::memory_order_relaxed); }
    // Waits until `value` differs from `old`, polling `spins` times before
    // it sleeps; returns the new value.
    std::uint32_t await_change(std::atomic<std::uint32_t>& value, std::uint32_t old, int spins);
    // Wakes the threads sleeping until `value` changes.
    void wake(std::atomic<std::uint32_t>& value);

    std::thread threads_[MAX_HELPERS];
    unsigned started_ = 0;
    // Between publish() and the wait() that ends the job; the caller's alone.
    bool job_open_ = false;
    // The job: written by the caller before `generation_` moves on.
    Work work_ = nullptr;
    void* context_ = nullptr;
    unsigned count_ = 0;
    unsigned helping_ = 0;                     // the helpers that take part
    std::int64_t busy_[MAX_HELPERS + 1] = {};  // by helper, on the last job
    std::uint8_t owners_[MAX_ITEMS];
    bool stopping_ = false;
    // Apart, so that taking items does not slow the helpers' polling.
    alignas(64) std::atomic<std::uint32_t> generation_{0};
    alignas(64) std::atomic<bool> claimed_[MAX_ITEMS];
    alignas(64) std::atomic<std::uint32_t> done_{0};  // helpers done with the job
    // For sleeping where the atomics' own waits are not used.
    std::mutex sleep_;
    std::condition_variable woken_;
};

}  // namespace lzss
