#include "main/worker_pool.hpp"

#include <algorithm>
#include <system_error>

namespace norvex {

WorkerPool::WorkerPool(unsigned threads, unsigned max_threads) {
    max_threads_ = std::max({threads, max_threads, 1u});
    workers_.reserve(threads);
    for (unsigned i = 0; i < threads; ++i) workers_.emplace_back([this] { work(); });
}

WorkerPool::~WorkerPool() { shutdown(); }

bool WorkerPool::spawn(std::function<void()> task) {
    {
        std::lock_guard guard(mutex_);
        if (stopping_) return false;
        queue_.push_back(std::move(task));
        if (queue_.size() > idle_ && workers_.size() < max_threads_) {
            try {
                workers_.emplace_back([this] { work(); });
            } catch (const std::system_error&) {
                // No thread to be had: the task waits for a busy worker instead.
            }
        }
    }
    ready_.notify_one();
    return true;
}

void WorkerPool::shutdown() {
    {
        std::lock_guard guard(mutex_);
        if (stopping_ && workers_.empty()) return;
        stopping_ = true;
    }
    ready_.notify_all();
    for (auto& worker : workers_) {
        if (worker.joinable() && worker.get_id() != std::this_thread::get_id()) worker.join();
    }
    workers_.clear();
}

void WorkerPool::work() {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(mutex_);
            ++idle_;
            ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            --idle_;
            if (queue_.empty()) return;
            task = std::move(queue_.front());
            queue_.pop_front();
        }
        try {
            task();
        } catch (...) {
            // A task reports its own failures; nothing may take the worker down.
        }
    }
}

}  // namespace norvex
