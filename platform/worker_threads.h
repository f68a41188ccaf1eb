// Threads started one after another over a long run: an update worker for each update,
// a thread for each connection a server takes. A thread whose work has returned is past
// its last step; it is joined at the next start, so a program that runs all day holds
// only the threads still working and those ended since the last start.
#pragma once
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace platform {

class WorkerThreads {
public:
    WorkerThreads() = default;
    WorkerThreads(const WorkerThreads&) = delete;
    WorkerThreads& operator=(const WorkerThreads&) = delete;
    ~WorkerThreads() { JoinAll(); }

    // Joins the threads whose work has returned, then runs `work` on a thread of its
    // own. `interrupt`, when given, is what InterruptAll calls to make that work end
    // early. Returns false, with `work` left as it was, when no thread can be had.
    bool Start(std::function<void()>& work, std::function<void()> interrupt = {});
    // Calls the interrupt of each worker whose work has not returned.
    void InterruptAll();
    // Waits until every worker started so far has ended.
    void JoinAll();

    // Workers held: the running ones and those ended since the last start.
    size_t Held() const;
    // Workers whose work has not returned yet.
    size_t Running() const;

private:
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> ended;
        std::function<void()> interrupt;
    };
    mutable std::mutex m_mutex;
    std::vector<Worker> m_workers;
};

}  // namespace platform
