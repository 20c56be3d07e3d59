#pragma once
// A bounded pool of SQLite connections to one file. Waiters are served first come, first served; idle and
// aged connections are closed lazily when the pool is next used.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include "database/sqlite.hpp"
#include "utils/error.hpp"

namespace norvex {

struct PoolOptions {
    size_t max_connections = 5;
    std::chrono::milliseconds acquire_timeout{30'000};
    std::chrono::milliseconds idle_timeout{600'000};
    std::chrono::milliseconds max_lifetime{1'800'000};
    int busy_timeout_ms = 5'000;
};

class ConnectionPool;

// A connection borrowed from the pool; handed back when it goes out of scope.
class PooledConnection {
public:
    PooledConnection(PooledConnection&&) noexcept;
    PooledConnection& operator=(PooledConnection&&) = delete;
    ~PooledConnection();

    sqlite::Connection& operator*() const { return *conn_; }
    sqlite::Connection* operator->() const { return conn_.get(); }

private:
    friend class ConnectionPool;
    using Clock = std::chrono::steady_clock;
    PooledConnection(ConnectionPool* pool, std::unique_ptr<sqlite::Connection> conn, Clock::time_point born)
        : pool_(pool), conn_(std::move(conn)), born_(born) {}

    ConnectionPool* pool_;
    std::unique_ptr<sqlite::Connection> conn_;
    Clock::time_point born_;
};

class ConnectionPool {
public:
    ConnectionPool(std::filesystem::path path, PoolOptions options);
    ~ConnectionPool();
    ConnectionPool(const ConnectionPool&) = delete;
    ConnectionPool& operator=(const ConnectionPool&) = delete;

    // Waits up to the acquire time-out for a connection; fails with the pool's time-out error after it.
    Result<PooledConnection> acquire();

    // Open connections, idle or borrowed.
    size_t size() const;
    size_t idle() const;
    // Callers currently waiting for a connection.
    size_t waiting() const;

private:
    friend class PooledConnection;
    using Clock = std::chrono::steady_clock;
    struct Idle {
        std::unique_ptr<sqlite::Connection> conn;
        Clock::time_point born;
        Clock::time_point since;
    };

    Result<std::unique_ptr<sqlite::Connection>> connect() const;
    void release(std::unique_ptr<sqlite::Connection> conn, Clock::time_point born);
    void reap_locked(Clock::time_point now, std::vector<std::unique_ptr<sqlite::Connection>>& closing);

    const std::filesystem::path path_;
    const PoolOptions options_;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<uint64_t> waiters_;
    uint64_t next_ticket_ = 0;
    std::vector<Idle> idle_;  // most recently returned last
    size_t open_ = 0;
};

}  // namespace norvex
