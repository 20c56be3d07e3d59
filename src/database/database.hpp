#pragma once
// The local database: one SQLite file, a pool of connections, the compiled migrations and the seed presets.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>

#include "database/pool.hpp"
#include "database/sqlite.hpp"
#include "utils/error.hpp"
#include "utils/fifo_mutex.hpp"

namespace norvex {

struct DatabaseOptions {
    PoolOptions pool;
    // Unix seconds; the seed presets' creation time.
    std::function<int64_t()> now;
};

// Whole Unix seconds of the system clock.
int64_t unix_now();

class Database {
public:
    // Opens `path` (creating it in write-ahead-log mode when absent), migrates and seeds it. A database whose
    // migration records disagree with the compiled migrations is refused untouched.
    static Result<Database> open(const std::filesystem::path& path, DatabaseOptions options = {});

    Database(Database&&) noexcept = default;
    Database& operator=(Database&&) noexcept = default;

    // One connection for one statement (or one short sequence); handed back when dropped.
    Result<PooledConnection> acquire() const { return pool_->acquire(); }
    ConnectionPool& pool() const { return *pool_; }

    // One statement on a connection of its own: every row mapped, the first row mapped (none is the
    // row-not-found failure), or the count of changed rows.
    template <class T, class Map>
    Result<std::vector<T>> fetch_all(std::string_view sql, const sqlite::Params& params, Map map) const {
        auto conn = acquire();
        if (!conn) return fail(conn.error());
        return sqlite::fetch_all<T>(**conn, sql, params, map);
    }
    template <class T, class Map>
    Result<T> fetch_one(std::string_view sql, const sqlite::Params& params, Map map) const {
        auto conn = acquire();
        if (!conn) return fail(conn.error());
        return sqlite::fetch_one<T>(**conn, sql, params, map);
    }
    Result<int64_t> execute(std::string_view sql, const sqlite::Params& params) const {
        auto conn = acquire();
        if (!conn) return fail(conn.error());
        return (*conn)->execute(sql, params);
    }
    const std::filesystem::path& path() const { return path_; }
    // How the database is addressed in reports: "sqlite:" and the path as displayed (invalid UTF-8 replaced).
    std::string address() const;

private:
    Database(std::filesystem::path path, std::unique_ptr<ConnectionPool> pool)
        : path_(std::move(path)), pool_(std::move(pool)) {}

    std::filesystem::path path_;
    std::unique_ptr<ConnectionPool> pool_;
};

// The process-wide database handle behind one lock that serves waiters in arrival order. Commands hold it
// for their statements and row mapping only.
class SharedDatabase {
public:
    explicit SharedDatabase(Database db) : db_(std::move(db)) {}

    class Guard {
    public:
        Guard(Guard&& other) noexcept : owner_(other.owner_) { other.owner_ = nullptr; }
        Guard& operator=(Guard&&) = delete;
        ~Guard();
        Database& operator*() const { return owner_->db_; }
        Database* operator->() const { return &owner_->db_; }

    private:
        friend class SharedDatabase;
        explicit Guard(SharedDatabase* owner) : owner_(owner) {}
        SharedDatabase* owner_;
    };

    Guard lock();
    // Callers waiting for the lock, the holder not counted.
    size_t waiting() { return mutex_.waiting(); }

    // Runs `f(Database&)` under the lock and returns its result; the lock is released on every path.
    template <class F>
    auto with(F&& f) -> decltype(f(std::declval<Database&>())) {
        Guard guard = lock();
        return f(*guard);
    }

private:
    Database db_;
    FifoMutex mutex_;
};

}  // namespace norvex
