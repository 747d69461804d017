#pragma once
// A pool of worker threads that grows on demand and shrinks when idle.
//
// Commands block their thread on network I/O (a BLPOP without time-out may
// block for ever), so a fixed-size pool could be starved by a few blocked
// requests. Here a task never waits for a busy thread: if no thread is idle a
// new one is started, up to `max_threads`; past that cap tasks queue. Threads
// that stay idle for `idle_timeout` end themselves.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace app {

class WorkerPool {
public:
    explicit WorkerPool(std::size_t max_threads = 512,
                        std::chrono::milliseconds idle_timeout = std::chrono::seconds(30));
    ~WorkerPool();  // shutdown()

    // Waits for the running tasks; queued tasks still run first. Posting
    // after it is not allowed. Calling it again does nothing.
    void shutdown();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    void post(std::function<void()> task);

    std::size_t thread_count() const;

private:
    void run_worker();

    const std::size_t max_threads_;
    const std::chrono::milliseconds idle_timeout_;
    mutable std::mutex mu_;
    std::condition_variable work_cv_;
    std::condition_variable done_cv_;
    std::deque<std::function<void()>> queue_;
    std::size_t threads_ = 0;
    std::size_t idle_ = 0;
    bool stopping_ = false;
};

}  // namespace app
