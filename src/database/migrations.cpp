/*
 * Brings a SQLite schema up to date from migrations compiled into the program, keeping one
 * bookkeeping row per applied version with a SHA-384 of its SQL. `apply_migrations` first creates
 * the bookkeeping table, refuses a database with a row marked unsuccessful, and refuses one
 * recording a version this program lacks. Each compiled migration is then either verified against
 * its recorded checksum or applied by `apply_one` in its own transaction together with its row.
 * Processing stops at the first failure; migrations committed before it stay applied.
 */
#include "database/migrations.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>

namespace norvex {

// One-shot SHA-384 through OpenSSL's `EVP_Digest` into a 48-byte array.
Sha384 sha384(std::string_view bytes) {
    Sha384 digest{};
    unsigned int size = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest.data(), &size, EVP_sha384(), nullptr);
    return digest;
}

namespace {

const std::string kTable(kMigrationsTable);

AppError migrate_error(std::string text) { return AppError::other(std::move(text)); }

// IF NOT EXISTS makes this harmless on every open of an existing database.
Result<void> ensure_table(sqlite::Connection& conn) {
    auto created = conn.execute_script("CREATE TABLE IF NOT EXISTS " + kTable +
                                       " (\n"
                                       "    version BIGINT PRIMARY KEY,\n"
                                       "    description TEXT NOT NULL,\n"
                                       "    installed_on TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,\n"
                                       "    success BOOLEAN NOT NULL,\n"
                                       "    checksum BLOB NOT NULL,\n"
                                       "    execution_time BIGINT NOT NULL\n"
                                       ");");
    if (!created) return fail(migrate_error("failed to create the migrations table: " + created.error().text()));
    return {};
}

struct Applied {
    int64_t version;
    std::vector<unsigned char> checksum;
};

// The migration's SQL and its bookkeeping row commit together, with -1 as execution time. The real
// time is written by a separate statement after COMMIT, so a failure there is reported even though
// the migration and its row stay applied.
Result<void> apply_one(sqlite::Connection& conn, const EmbeddedMigration& m, const Sha384& checksum) {
    const auto started = std::chrono::steady_clock::now();
    const std::string prefix = "while executing migration " + std::to_string(m.version) + ": ";
    if (auto r = conn.execute_script("BEGIN"); !r) return fail(migrate_error(prefix + r.error().text()));
    auto rollback = [&](const AppError& error) {
        (void)conn.execute_script("ROLLBACK");
        return fail(migrate_error(prefix + error.text()));
    };
    if (auto r = conn.execute_script(std::string(m.sql)); !r) return rollback(r.error());
    auto recorded =
        conn.execute("INSERT INTO " + kTable +
                         " (version, description, success, checksum, execution_time)"
                         " VALUES (?, ?, TRUE, ?, -1)",
                     {m.version, std::string(m.description), sqlite::Blob{{checksum.begin(), checksum.end()}}});
    if (!recorded) return rollback(recorded.error());
    if (auto r = conn.execute_script("COMMIT"); !r) return rollback(r.error());
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started).count();
    auto timed = conn.execute("UPDATE " + kTable + " SET execution_time = ? WHERE version = ?",
                              {static_cast<int64_t>(elapsed), m.version});
    if (!timed) return fail(migrate_error(prefix + timed.error().text()));
    return {};
}

}  // namespace

Result<void> apply_migrations(sqlite::Connection& conn, std::span<const EmbeddedMigration> migrations) {
    if (auto r = ensure_table(conn); !r) return r;

    // Any row marked unsuccessful stops everything; LIMIT 1 with the ordering reports the lowest
    // such version.
    auto dirty = sqlite::fetch_all<int64_t>(
        conn, "SELECT version FROM " + kTable + " WHERE success = false ORDER BY version LIMIT 1", {},
        [](const sqlite::Row& row) { return row.int64("version"); });
    if (!dirty) return fail(migrate_error("failed to read the migrations table: " + dirty.error().text()));
    if (!dirty->empty()) {
        return fail(migrate_error("migration " + std::to_string(dirty->front()) +
                                  " is partially applied; the database needs repair before it can be used"));
    }

    auto applied = sqlite::fetch_all<Applied>(conn, "SELECT version, checksum FROM " + kTable + " ORDER BY version", {},
                                              [](const sqlite::Row& row) -> Result<Applied> {
                                                  auto version = row.int64("version");
                                                  if (!version) return fail(version.error());
                                                  auto checksum = row.blob("checksum");
                                                  if (!checksum) return fail(checksum.error());
                                                  return Applied{*version, std::move(*checksum)};
                                              });
    if (!applied) return fail(migrate_error("failed to read the migrations table: " + applied.error().text()));

    // The pointers refer into `applied`, which outlives every use of this map.
    std::map<int64_t, const std::vector<unsigned char>*> recorded;
    for (const auto& row : *applied) {
        // A recorded version unknown to this program refuses the database before any migration
        // runs.
        auto known = std::ranges::any_of(migrations, [&](const auto& m) { return m.version == row.version; });
        if (!known) {
            return fail(migrate_error("migration " + std::to_string(row.version) +
                                      " was previously applied but is missing in this program"));
        }
        recorded.emplace(row.version, &row.checksum);
    }

    // Walks in the order given; a recorded migration is only verified, an unrecorded one is
    // applied.
    for (const auto& m : migrations) {
        const Sha384 checksum = sha384(m.sql);
        if (auto it = recorded.find(m.version); it != recorded.end()) {
            // `ranges::equal` also compares lengths, so a stored blob that is not 48 bytes counts
            // as modified.
            if (!std::ranges::equal(*it->second, checksum)) {
                return fail(migrate_error("migration " + std::to_string(m.version) +
                                          " was previously applied but has been modified"));
            }
            continue;
        }
        if (auto r = apply_one(conn, m, checksum); !r) return r;
    }
    return {};
}

}  // namespace norvex
