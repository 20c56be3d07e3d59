#pragma once
// A fixed set of worker threads taking tasks first come, first served.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "main/app_state.hpp"

namespace norvex {

class WorkerPool final : public TaskRunner {
public:
    // threads == 0 picks the machine's core count (at least two).
    explicit WorkerPool(unsigned threads = 0);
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
    std::vector<std::thread> workers_;
};

}  // namespace norvex
