#pragma once
// Worker threads taking tasks first come, first served. Commands block their thread while they run,
// so a task that arrives while every worker is busy gets a new worker, up to a cap.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "commands/app_state.hpp"

namespace norvex {

class WorkerPool final : public TaskRunner {
public:
    // Starts `threads` workers up front and grows to at most `max_threads` as tasks find every worker busy;
    // idle workers stay for later tasks. The window starts none, so no thread is made before it shows.
    explicit WorkerPool(unsigned threads = 0, unsigned max_threads = 256);
    ~WorkerPool() override;
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    bool spawn(std::function<void()> task) override;
    // Runs what is queued, then joins the workers; later spawns are refused.
    void shutdown();

private:
    void work();

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> queue_;
    bool stopping_ = false;
    unsigned idle_ = 0;  // workers waiting for a task
    unsigned max_threads_;
    std::vector<std::thread> workers_;
};

}  // namespace norvex
