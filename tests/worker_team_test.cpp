// The worker team on its own, hard: many jobs of every size one after the
// other, on teams of every size, each item done exactly once per job and
// its writes seen by the caller once the job is over. Plain (not atomic)
// writes, so that ThreadSanitizer, which runs the tests labelled "threads",
// sees any job whose items two threads did, or whose results the caller
// read too early.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <random>
#include <thread>
#include <vector>

#include "common/worker_team.hpp"

namespace {

using lzss::WorkerTeam;

struct Job {
    std::vector<std::uint32_t> done;  // per item: the job's number, once done
    std::uint32_t number = 0;
    std::atomic<unsigned> twice{0};
};

void work(void* context, unsigned item) {
    auto& job = *static_cast<Job*>(context);
    if (job.done[item] == job.number) ++job.twice;
    job.done[item] = job.number;
}

TEST(WorkerTeam, EveryItemOnceAndSeenAfterTheWait) {
    std::mt19937 rng(1);
    for (const unsigned helpers : {0u, 1u, 2u, 5u, 13u}) {
        WorkerTeam team;
        team.start(helpers);
        Job job;
        job.done.assign(WorkerTeam::MAX_ITEMS, 0);
        for (std::uint32_t number = 1; number <= 400; ++number) {
            // Jobs of no items, of fewer items than threads, and of as many
            // as a job may have.
            const unsigned count =
                number % 7 == 0 ? 0 : rng() % (number % 3 == 0 ? 4 : WorkerTeam::MAX_ITEMS + 1);
            job.number = number;
            team.publish(work, &job, count);
            // The caller works on something else for a while, or not at all.
            if (number % 2 == 0) {
                volatile unsigned spin = 0;
                for (unsigned i = 0; i < rng() % 2000; ++i) spin = spin + 1;
            }
            team.help();
            team.wait();
            for (unsigned item = 0; item < count; ++item) {
                ASSERT_EQ(job.done[item], number)
                    << "item " << item << ", " << helpers << " helpers";
            }
        }
        EXPECT_EQ(job.twice.load(), 0u) << helpers << " helpers";
    }
}

TEST(WorkerTeam, HelpersLeftOutOfAJobTakeNoneOfIt) {
    // A job for the first `taking` helpers only: the others let it pass,
    // and the next job for all has every thread back.
    WorkerTeam team;
    team.start(4);
    struct ByThread {
        std::thread::id caller = std::this_thread::get_id();
        std::vector<std::thread::id> by;
    } job;
    job.by.assign(WorkerTeam::MAX_ITEMS, {});
    const auto note = [](void* context, unsigned item) {
        auto& j = *static_cast<ByThread*>(context);
        j.by[item] = std::this_thread::get_id();
        volatile unsigned spin = 0;
        for (unsigned i = 0; i < 20000; ++i) spin = spin + 1;
    };
    for (const unsigned taking : {0u, 2u, 4u, 0u}) {
        // Items meant for every thread, so that each that takes part does.
        std::uint8_t owners[WorkerTeam::MAX_ITEMS];
        for (unsigned i = 0; i < WorkerTeam::MAX_ITEMS; ++i) owners[i] = i % 5;
        team.publish(note, &job, WorkerTeam::MAX_ITEMS, owners, taking);
        team.help();
        team.wait();
        std::vector<std::thread::id> threads;
        for (const std::thread::id id : job.by) {
            if (std::find(threads.begin(), threads.end(), id) == threads.end())
                threads.push_back(id);
        }
        EXPECT_LE(threads.size(), taking + 1) << taking;
        if (taking == 0) {
            EXPECT_EQ(threads.size(), 1u);
            EXPECT_EQ(threads[0], job.caller);
            EXPECT_EQ(team.helpers_busy(), 0);
        }
    }
}

// A team stops at once however it is left: straight after starting, after
// a job, and with more helpers asked for than it may have.
TEST(WorkerTeam, StopsHoweverItIsLeft) {
    for (int round = 0; round < 50; ++round) {
        WorkerTeam idle;
        idle.start(static_cast<unsigned>(round % 9));
    }
    for (int round = 0; round < 50; ++round) {
        WorkerTeam team;
        team.start(4);
        Job job;
        job.done.assign(10, 0);
        job.number = 1;
        team.publish(work, &job, 10);
        team.help();
        team.wait();
        for (const std::uint32_t d : job.done) ASSERT_EQ(d, 1u);
    }
    WorkerTeam many;
    many.start(WorkerTeam::MAX_HELPERS + 100);
    Job job;
    job.done.assign(WorkerTeam::MAX_ITEMS, 0);
    job.number = 7;
    many.publish(work, &job, WorkerTeam::MAX_ITEMS);
    many.help();
    many.wait();
    for (const std::uint32_t d : job.done) ASSERT_EQ(d, 7u);
    EXPECT_EQ(job.twice.load(), 0u);
}

}  // namespace
