#include "database/database.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>

#include "database/migrations.hpp"
#include "database/model_preset_dao.hpp"
#include "utils/text_ids.hpp"

namespace norvex {

int64_t unix_now() {
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

namespace {

// The database holds issued client keys: only its owner may read it. SQLite gives its -wal and -shm files the
// database file's mode, so the file is made 0600 before SQLite would create it with the default one. A file
// that cannot be made here is left to SQLite to report.
void create_private_file(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return;
    (void)::fchmod(fd, 0600);  // the umask may have taken more than group and others
    ::close(fd);
}

// Files left by an earlier start with the default mode lose what they gave to group and others. Best effort:
// a file that cannot be opened here is left to SQLite to report.
void tighten_existing(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 077) != 0)
        (void)::fchmod(fd, st.st_mode & 0700);
    ::close(fd);
}

}  // namespace

std::string Database::address() const { return "sqlite:" + display_path(path_); }

Result<Database> Database::open(const std::filesystem::path& path, DatabaseOptions options) {
    std::error_code ec;
    bool fresh = !std::filesystem::exists(path, ec);
    if (fresh) {
        create_private_file(path);
    } else {
        for (const char* suffix : {"", "-wal", "-shm"}) tighten_existing(path.native() + suffix);
        // A file this open made and SQLite never wrote to: still to be set up as new.
        fresh = std::filesystem::file_size(path, ec) == 0 && !ec;
    }
    if (fresh) {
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
