/*
 * Tests WorkerThreads: which ended workers are joined at the next start, which ones InterruptAll
 * reaches, and that destruction waits for running work. Gate holds a worker until it is opened,
 * and WaitUntilRunning spins until the count of running workers matches.
 */
#include "worker_threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace {

// A work that runs until it is released, or interrupted.
class Gate {
public:
    void Wait()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The predicate guards against spurious wakeups, and it lets a Wait that starts after Open
        // return at once.
        m_changed.wait(lock, [&] { return m_open; });
    }
    void Open()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = false;
};

void WaitUntilRunning(const platform::WorkerThreads& workers, size_t running)
{
    while (workers.Running() != running) std::this_thread::yield();
}

TEST(WorkerThreads, EndedWorkersAreJoinedAtTheNextStartAndRunningOnesKept)
{
    platform::WorkerThreads workers;
    Gate gate;
    std::function<void()> blocked = [&] { gate.Wait(); };
    ASSERT_TRUE(workers.Start(blocked));
    std::atomic<int> runs{0};
    for (int n = 0; n < 50; ++n) {
        std::function<void()> quick = [&] { ++runs; };
        ASSERT_TRUE(workers.Start(quick));
        // Waiting for one running worker means the quick one has returned. The next Start will
        // join it.
        WaitUntilRunning(workers, 1);
        // The blocked worker and the one that has just ended; none of the earlier ones.
        EXPECT_EQ(workers.Held(), 2u) << "start " << n;
    }
    EXPECT_EQ(runs.load(), 50);
    gate.Open();
    workers.JoinAll();
    EXPECT_EQ(workers.Held(), 0u);
    EXPECT_EQ(workers.Running(), 0u);
}

TEST(WorkerThreads, InterruptAllReachesOnlyTheWorkStillRunning)
{
    platform::WorkerThreads workers;
    Gate gate;
    int interruptsOfEnded = 0;
    std::function<void()> quick = [] {};
    // The quick worker must have ended before the second start, so its interrupt is not called by
    // InterruptAll.
    ASSERT_TRUE(workers.Start(quick, [&] { ++interruptsOfEnded; }));
    WaitUntilRunning(workers, 0);
    std::function<void()> blocked = [&] { gate.Wait(); };
    ASSERT_TRUE(workers.Start(blocked, [&] { gate.Open(); }));
    workers.InterruptAll();
    workers.JoinAll();  // returns only because the interrupt opened the gate
    EXPECT_EQ(interruptsOfEnded, 0);
}

TEST(WorkerThreads, DestructionWaitsForTheWork)
{
    std::atomic<bool> done{false};
    {
        platform::WorkerThreads workers;
        std::function<void()> slow = [&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            // The destructor's JoinAll must wait out the 50 ms sleep, so done is true once the
            // scope ends.
            done = true;
        };
        ASSERT_TRUE(workers.Start(slow));
    }
    EXPECT_TRUE(done.load());
}

}  // namespace
