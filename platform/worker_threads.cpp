/*
 * Implements WorkerThreads. Each worker pairs its thread with a shared flag that the thread sets
 * when its work returns, plus an optional interrupt. Start removes the flagged workers under the
 * mutex and joins them after releasing it. JoinAll takes every worker out of the list and joins
 * them the same way.
 */
#include "worker_threads.h"

#include <system_error>

namespace platform {

bool WorkerThreads::Start(std::function<void()>& work, std::function<void()> interrupt)
{
    std::vector<Worker> ended;
    bool started = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto it = m_workers.begin(); it != m_workers.end();) {
            // A set flag means the work has returned, so the join that follows waits only for the
            // thread to exit.
            if (it->ended->load()) {
                ended.push_back(std::move(*it));
                it = m_workers.erase(it);
            } else {
                ++it;
            }
        }
        try {
            // Reserving before the thread is made means push_back cannot throw afterwards. A
            // joinable std::thread destroyed in an exception path would call std::terminate.
            m_workers.reserve(m_workers.size() + 1);
            auto flag = std::make_shared<std::atomic<bool>>(false);
            // The work is held by a shared pointer so that, if thread creation throws, it can be
            // moved back to the caller unchanged.
            auto job = std::make_shared<std::function<void()>>(std::move(work));
            try {
                std::thread thread([job, flag] {
                    (*job)();
                    flag->store(true);
                });
                m_workers.push_back(Worker{std::move(thread), flag, std::move(interrupt)});
                started = true;
            } catch (const std::system_error&) {
                work = std::move(*job);
            }
        } catch (const std::bad_alloc&) {
        }
    }
    // Ended threads are joined outside the lock, so other calls are not kept waiting.
    for (Worker& worker : ended) worker.thread.join();
    return started;
}

void WorkerThreads::InterruptAll()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Interrupts run while the mutex is held, so an interrupt must not call back into this object.
    for (Worker& worker : m_workers)
        if (worker.interrupt && !worker.ended->load()) worker.interrupt();
}

void WorkerThreads::JoinAll()
{
    std::vector<Worker> workers;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The list is swapped out, so the joins happen without holding the mutex.
        workers.swap(m_workers);
    }
    for (Worker& worker : workers) worker.thread.join();
}

size_t WorkerThreads::Held() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_workers.size();
}

size_t WorkerThreads::Running() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    size_t running = 0;
    for (const Worker& worker : m_workers)
        if (!worker.ended->load()) ++running;
    return running;
}

}  // namespace platform
