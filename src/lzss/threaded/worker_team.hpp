#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace lzss::threaded {

// Threads that help the calling thread through a list of items, one job
// after the other: the caller publishes a job, does work of its own, takes
// items itself until none are left, and waits for the helpers to finish
// theirs. Items go to whichever thread asks first, in list order.
//
// The helpers spin for a short while between jobs, then sleep; a job is
// published only when every helper is done with the one before, so a job's
// data stays put while anyone works on it.
class WorkerTeam {
  public:
    static constexpr unsigned MAX_HELPERS = 63;
    using Work = void (*)(void* context, unsigned item);

    WorkerTeam() = default;
    WorkerTeam(const WorkerTeam&) = delete;
    WorkerTeam& operator=(const WorkerTeam&) = delete;
    // Stops and joins the helpers.
    ~WorkerTeam();

    // Starts up to `helpers` threads, as many as the system gives.
    void start(unsigned helpers);

    // Hands out items 0..count-1 of a job: work(context, item) for each.
    void publish(Work work, void* context, unsigned count);
    // Takes items of the published job until none are left.
    void help();
    // Returns once every item of the published job is done; what the items
    // wrote is then visible to the caller.
    void wait();

  private:
    void serve();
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
    bool stopping_ = false;
    // Apart, so that taking items does not slow the helpers' polling.
    alignas(64) std::atomic<std::uint32_t> generation_{0};
    alignas(64) std::atomic<std::uint32_t> next_{0};
    alignas(64) std::atomic<std::uint32_t> done_{0};  // helpers done with the job
    // For sleeping where the atomics' own waits are not used.
    std::mutex sleep_;
    std::condition_variable woken_;
};

}  // namespace lzss::threaded
