/*
 * Runs queued tasks on a set of threads that grows on demand. spawn queues a task and adds a
 * worker when queued tasks outnumber idle ones, and each worker loops in work() taking tasks. A
 * worker beyond base_ that waits idle past idle_time_ moves its own thread into finished_ for a
 * later join_finished. All shared state sits under mutex_, and shutdown refuses new spawns, lets
 * the workers empty the queue, then joins them.
 */
#include "main/worker_pool.hpp"

#include <algorithm>
#include <system_error>

namespace norvex {

WorkerPool::WorkerPool(unsigned threads, unsigned max_threads, std::chrono::milliseconds idle_time)
    : base_(threads), max_threads_(std::max({threads, max_threads, 1u})), idle_time_(idle_time) {
    // The lock is held while threads start, so a new worker cannot look at workers_ before its own
    // entry is in it.
    std::lock_guard guard(mutex_);
    for (unsigned i = 0; i < threads; ++i) {
        std::thread worker([this] { work(); });
        auto id = worker.get_id();
        workers_.emplace(id, std::move(worker));
    }
}

WorkerPool::~WorkerPool() { shutdown(); }

bool WorkerPool::spawn(std::function<void()> task) {
    {
        std::lock_guard guard(mutex_);
        if (stopping_) return false;
        queue_.push_back(std::move(task));
        // Example: with one idle worker and two queued tasks (2 > 1), a thread is added unless
        // workers_ already holds max_threads_.
        if (queue_.size() > idle_ && workers_.size() < max_threads_) {
            try {
                std::thread worker([this] { work(); });
                auto id = worker.get_id();
                workers_.emplace(id, std::move(worker));
            } catch (const std::system_error&) {
                // No thread to be had: the task waits for a busy worker instead.
            }
        }
    }
    ready_.notify_one();
    join_finished();
    return true;
}

unsigned WorkerPool::threads() {
    std::lock_guard guard(mutex_);
    return static_cast<unsigned>(workers_.size());
}

void WorkerPool::join_finished() {
    std::vector<std::thread> ended;
    {
        std::lock_guard guard(mutex_);
        ended.swap(finished_);
    }
    for (auto& worker : ended) worker.join();
}

void WorkerPool::shutdown() {
    std::unordered_map<std::thread::id, std::thread> workers;
    {
        std::lock_guard guard(mutex_);
        stopping_ = true;
        workers.swap(workers_);
    }
    ready_.notify_all();
    for (auto& [id, worker] : workers) {
        // A worker that calls shutdown cannot join itself, so its own thread is detached instead.
        if (worker.joinable() && id != std::this_thread::get_id()) worker.join();
        else if (worker.joinable()) worker.detach();
    }
    join_finished();
}

void WorkerPool::work() {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(mutex_);
            ++idle_;
            auto has_work = [this] { return stopping_ || !queue_.empty(); };
            bool woken = true;
            while (!has_work()) {
                // Only workers beyond base_ time out. The count is checked again after the wait,
                // so a worker ends only if the pool is still above base_ and no task came.
                bool extra = workers_.size() > base_;
                if (!extra) {
                    ready_.wait(lock);
                } else if (ready_.wait_for(lock, idle_time_) == std::cv_status::timeout && !has_work() &&
                           workers_.size() > base_) {
                    woken = false;
                    break;
                }
            }
            --idle_;
            if (!woken) {
                // Idle too long beyond the base count: hand our own thread over to be joined, and end.
                auto self = workers_.find(std::this_thread::get_id());
                if (self != workers_.end()) {
                    finished_.push_back(std::move(self->second));
                    workers_.erase(self);
                }
                return;
            }
            // This is reached with an empty queue only once stopping_ is set, so queued tasks
            // still run before the workers end.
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
