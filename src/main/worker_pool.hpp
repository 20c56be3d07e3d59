#pragma once
// Worker threads taking tasks first come, first served. Commands block their thread while they run,
// so a task that arrives while every worker is busy gets a new worker, up to a cap.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "commands/app_state.hpp"

namespace norvex {

class WorkerPool final : public TaskRunner {
public:
    // Starts `threads` workers up front and grows to at most `max_threads` as tasks find every worker busy.
    // The first `threads` stay; a worker beyond them ends once it has been idle for `idle_time`, so a burst
    // does not keep its threads for good. The window starts none, so no thread is made before it shows.
    explicit WorkerPool(unsigned threads = 0, unsigned max_threads = 256,
                        std::chrono::milliseconds idle_time = std::chrono::seconds(10));
    ~WorkerPool() override;
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    bool spawn(std::function<void()> task) override;
    // Runs what is queued, then joins the workers; later spawns are refused.
    void shutdown();
    // Workers alive now.
    unsigned threads();

private:
    void work();
    // Joins the workers that ended after their idle time; called without the lock.
    void join_finished();

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> queue_;
    bool stopping_ = false;
    unsigned idle_ = 0;  // workers waiting for a task
    unsigned base_;
    unsigned max_threads_;
    std::chrono::milliseconds idle_time_;
    std::unordered_map<std::thread::id, std::thread> workers_;
    std::vector<std::thread> finished_;  // ended workers still to be joined
};

}  // namespace norvex
