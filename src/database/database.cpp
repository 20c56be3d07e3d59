#include "database/database.hpp"

#include <chrono>
#include <system_error>

#include "database/migrations.hpp"
#include "database/model_preset_dao.hpp"
#include "utils/config_file.hpp"

namespace norvex {

int64_t unix_now() {
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

std::string Database::address() const { return "sqlite:" + config_file::display_path(path_); }

Result<Database> Database::open(const std::filesystem::path& path, DatabaseOptions options) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
        auto created = sqlite::Connection::open(path, {.create = true});
        if (!created) return fail(created.error());
        // The journal mode is a property of the file: set once here, it stays for every later connection.
        if (auto r = (*created)->execute("PRAGMA journal_mode = WAL"); !r) return fail(r.error());
    }

    auto pool = std::make_unique<ConnectionPool>(path, options.pool);
    {
        auto first = pool->acquire();
        if (!first) return fail(first.error());
    }
    Database db(path, std::move(pool));

    {
        auto conn = db.acquire();
        if (!conn) return fail(conn.error());
        if (auto r = apply_migrations(**conn, embedded_migrations()); !r) return fail(r.error());
    }

    const int64_t now = options.now ? options.now() : unix_now();
    if (auto r = seed_model_presets(db, now); !r) return fail(r.error());
    return db;
}

SharedDatabase::Guard::~Guard() {
    if (owner_) owner_->mutex_.unlock();
}

SharedDatabase::Guard SharedDatabase::lock() {
    mutex_.lock();
    return Guard(this);
}

}  // namespace norvex
