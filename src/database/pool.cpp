/*
 * Lends SQLite connections from a bounded pool. acquire queues a ticket and waits on changed_
 * until its ticket is at the front and an idle connection or a free slot exists. It then takes the
 * newest idle connection, or reserves a slot and opens a new one. PooledConnection hands the
 * connection back through release when it is destroyed. open_ counts every connection, idle or
 * lent, all shared state is guarded by mutex_, and expired connections are closed after the lock
 * is dropped.
 */
#include "database/pool.hpp"

#include <algorithm>

namespace norvex {

PooledConnection::PooledConnection(PooledConnection&& other) noexcept
    : pool_(other.pool_), conn_(std::move(other.conn_)), born_(other.born_) {
    // Clearing the source's pool stops its destructor from returning the same connection a second
    // time.
    other.pool_ = nullptr;
}

PooledConnection::~PooledConnection() {
    if (pool_ && conn_) pool_->release(std::move(conn_), born_);
}

ConnectionPool::ConnectionPool(std::filesystem::path path, PoolOptions options)
    : path_(std::move(path)), options_(options) {}

ConnectionPool::~ConnectionPool() = default;

Result<std::unique_ptr<sqlite::Connection>> ConnectionPool::connect() const {
    // create is false, so a missing file fails here instead of being created empty.
    auto conn = sqlite::Connection::open(path_, {.create = false});
    if (!conn) return fail(conn.error());
    if (auto r = (*conn)->set_busy_timeout_ms(options_.busy_timeout_ms); !r) return fail(r.error());
    if (auto r = (*conn)->execute("PRAGMA foreign_keys = ON"); !r) return fail(r.error());
    // Reading the schema version touches the file header, so a file that is no database fails here.
    if (auto r = (*conn)->execute("PRAGMA schema_version"); !r) return fail(r.error());
    return conn;
}

void ConnectionPool::reap_locked(Clock::time_point now, std::vector<std::unique_ptr<sqlite::Connection>>& closing) {
    auto expired = [&](const Idle& idle) {
        // Either limit closes the connection. With the defaults, one that has been idle for 600000
        // ms, or was opened 1800000 ms ago, is dropped.
        return now - idle.since >= options_.idle_timeout || now - idle.born >= options_.max_lifetime;
    };
    for (auto it = idle_.begin(); it != idle_.end();) {
        if (expired(*it)) {
            closing.push_back(std::move(it->conn));
            it = idle_.erase(it);
            --open_;
        } else {
            ++it;
        }
    }
}

Result<PooledConnection> ConnectionPool::acquire() {
    const auto deadline = Clock::now() + options_.acquire_timeout;
    std::vector<std::unique_ptr<sqlite::Connection>> closing;  // closed outside the lock
    std::unique_lock lock(mutex_);
    const uint64_t ticket = next_ticket_++;
    waiters_.push_back(ticket);

    auto ready = [&] {
        // Only the front ticket may go on, so waiters are served in arrival order even when a
        // later one wakes first.
        if (waiters_.front() != ticket) return false;
        reap_locked(Clock::now(), closing);
        return !idle_.empty() || open_ < options_.max_connections;
    };
    if (!changed_.wait_until(lock, deadline, ready)) {
        // A timed-out waiter leaves the queue and wakes the others, since the waiter behind it may
        // now be at the front.
        waiters_.erase(std::find(waiters_.begin(), waiters_.end(), ticket));
        lock.unlock();
        changed_.notify_all();
        return fail(sqlite::pool_timed_out());
    }
    waiters_.pop_front();

    std::unique_ptr<sqlite::Connection> conn;
    Clock::time_point born = Clock::now();
    if (!idle_.empty()) {
        conn = std::move(idle_.back().conn);
        born = idle_.back().born;
        idle_.pop_back();
    } else {
        ++open_;  // the slot is ours while we connect
    }
    lock.unlock();
    changed_.notify_all();
    closing.clear();

    // A reused connection that fails a trivial query is dropped, and its replacement gets a fresh
    // birth time.
    if (conn && !conn->ping()) {
        conn.reset();
        born = Clock::now();
    }
    if (!conn) {
        auto fresh = connect();
        if (!fresh) {
            {
                std::lock_guard guard(mutex_);
                --open_;
            }
            changed_.notify_all();
            return fail(fresh.error());
        }
        conn = std::move(*fresh);
    }
    return PooledConnection(this, std::move(conn), born);
}

void ConnectionPool::release(std::unique_ptr<sqlite::Connection> conn, Clock::time_point born) {
    const auto now = Clock::now();
    {
        std::lock_guard guard(mutex_);
        // An aged connection is not kept; conn stays set here and is closed by the reset below,
        // outside the lock.
        if (now - born >= options_.max_lifetime) {
            --open_;
        } else {
            idle_.push_back(Idle{std::move(conn), born, now});
        }
    }
    changed_.notify_all();
    conn.reset();
}

size_t ConnectionPool::size() const {
    std::lock_guard guard(mutex_);
    return open_;
}

size_t ConnectionPool::waiting() const {
    std::lock_guard guard(mutex_);
    return waiters_.size();
}

size_t ConnectionPool::idle() const {
    std::lock_guard guard(mutex_);
    return idle_.size();
}

}  // namespace norvex
