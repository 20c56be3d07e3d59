#pragma once
// A mutual-exclusion lock that serves waiters in the order they arrived (Lockable, so std::lock_guard works).
// The process-wide locks (database handle, configuration files) use it so no caller waits behind later ones.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace norvex {

class FifoMutex {
public:
    void lock() {
        std::unique_lock guard(mutex_);
        const std::uint64_t ticket = next_ticket_++;
        turn_.wait(guard, [&] { return serving_ == ticket; });
    }

    void unlock() {
        {
            std::lock_guard guard(mutex_);
            ++serving_;
        }
        turn_.notify_all();
    }

    bool try_lock() {
        std::lock_guard guard(mutex_);
        if (serving_ != next_ticket_) return false;
        ++next_ticket_;
        return true;
    }

    // Callers waiting for the lock, the holder not counted.
    std::size_t waiting() {
        std::lock_guard guard(mutex_);
        const std::uint64_t taken = next_ticket_ - serving_;  // holder included, when there is one
        return taken == 0 ? 0 : static_cast<std::size_t>(taken - 1);
    }

private:
    std::mutex mutex_;
    std::condition_variable turn_;
    std::uint64_t next_ticket_ = 0;
    std::uint64_t serving_ = 0;
};

}  // namespace norvex
