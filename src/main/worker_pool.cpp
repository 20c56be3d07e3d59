#include "main/worker_pool.hpp"

#include <algorithm>

namespace norvex {

WorkerPool::WorkerPool(unsigned threads) {
    if (threads == 0) threads = std::max(2u, std::thread::hardware_concurrency());
    workers_.reserve(threads);
    for (unsigned i = 0; i < threads; ++i) workers_.emplace_back([this] { work(); });
}

WorkerPool::~WorkerPool() { shutdown(); }

bool WorkerPool::spawn(std::function<void()> task) {
    {
        std::lock_guard guard(mutex_);
        if (stopping_) return false;
        queue_.push_back(std::move(task));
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
            ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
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
