#include "app/worker_pool.hpp"

#include <thread>

namespace app {

WorkerPool::WorkerPool(std::size_t max_threads, std::chrono::milliseconds idle_timeout)
    : max_threads_(max_threads == 0 ? 1 : max_threads), idle_timeout_(idle_timeout) {}

WorkerPool::~WorkerPool() { shutdown(); }

void WorkerPool::shutdown() {
    std::unique_lock lock(mu_);
    stopping_ = true;
    work_cv_.notify_all();
    done_cv_.wait(lock, [&] { return threads_ == 0; });
}

void WorkerPool::post(std::function<void()> task) {
    std::lock_guard lock(mu_);
    queue_.push_back(std::move(task));
    // Only start a thread when every existing one is busy: idle threads pick
    // the task up themselves.
    if (idle_ < queue_.size() && threads_ < max_threads_) {
        ++threads_;
        std::thread([this] { run_worker(); }).detach();
    } else {
        work_cv_.notify_one();
    }
}

std::size_t WorkerPool::thread_count() const {
    std::lock_guard lock(mu_);
    return threads_;
}

void WorkerPool::run_worker() {
    std::unique_lock lock(mu_);
    for (;;) {
        if (!queue_.empty()) {
            auto task = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            try {
                task();
            } catch (...) {
                // Tasks settle their own calls; nothing may escape a worker.
            }
            task = nullptr;
            lock.lock();
            continue;
        }
        if (stopping_) break;
        ++idle_;
        bool woke = work_cv_.wait_for(lock, idle_timeout_, [&] { return !queue_.empty() || stopping_; });
        --idle_;
        if (!woke) break;  // idle too long: retire
    }
    --threads_;
    if (threads_ == 0) done_cv_.notify_all();
}

}  // namespace app
