/*
 * Tests that opening a database file runs the embedded migrations once and records each one in the
 * bookkeeping table with a SHA-384 checksum. The same open seeds the model presets and refuses
 * inconsistent bookkeeping without touching the file. The connection-pool tests come after these.
 * Helpers in the anonymous namespace read state back through a pooled connection, while raw_exec
 * from the fixture changes the file through a separate connection, the way another program would.
 * Each test gets its own PrivateDir, and most open the file once inside a closed scope so
 * migration is finished before the options under test apply.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

#include "database/client_dao.hpp"
#include "database/migrations.hpp"
#include "database/model_preset_dao.hpp"
#include "unit/database/db_fixture.hpp"

using namespace norvex;
using namespace norvex::testing;

namespace {

// One bookkeeping row as read back by migration_rows; checksum holds the raw digest bytes, so it
// compares directly with sha384 output.
struct MigrationRow {
    int64_t version;
    std::string description;
    bool success;
    std::vector<unsigned char> checksum;
    int64_t execution_time;
    std::string installed_on;
};

// Uses EXPECT rather than ASSERT because gtest's ASSERT macros only work in void functions; on
// failure it returns an empty vector, so the caller's size check fails too instead of reading
// stale data.
std::vector<MigrationRow> migration_rows(const Database& db) {
    auto conn = db.acquire();
    EXPECT_TRUE(conn);
    auto rows = sqlite::fetch_all<MigrationRow>(
        **conn,
        "SELECT version, description, success, checksum, execution_time, installed_on FROM " +
            std::string(kMigrationsTable) + " ORDER BY version",
        {}, [](const sqlite::Row& r) -> Result<MigrationRow> {
            sqlite::FirstError e;
            // Braced initialisation evaluates its elements left to right, so FirstError keeps the
            // failure from the earliest column in SELECT order.
            MigrationRow m{e(r.int64("version")), e(r.text("description")), e(r.boolean("success")),
                           e(r.blob("checksum")), e(r.int64("execution_time")), e(r.text("installed_on"))};
            if (e.error) return fail(*e.error);
            return m;
        });
    EXPECT_TRUE(rows) << rows.error().display();
    return rows.value_or(std::vector<MigrationRow>{});
}

// Columns come back in declaration order (cid); any failure yields an empty vector, which then
// fails the caller's comparison.
std::vector<std::string> column_names(const Database& db, const std::string& table) {
    auto conn = db.acquire();
    auto names = sqlite::fetch_all<std::string>(**conn, "SELECT name FROM pragma_table_info(?) ORDER BY cid", {table},
                                                [](const sqlite::Row& r) { return r.text("name"); });
    return names.value_or(std::vector<std::string>{});
}

std::vector<ModelPreset> all_presets(const Database& db) {
    auto conn = db.acquire();
    auto rows = sqlite::fetch_all<ModelPreset>(**conn, "SELECT * FROM model_presets ORDER BY model_id", {},
                                               model_preset_dao::from_row);
    EXPECT_TRUE(rows) << rows.error().display();
    return rows.value_or(std::vector<ModelPreset>{});
}

// The query must name its single result column v; on any error the sentinel "<error>" is returned,
// so the comparison fails and shows that text.
std::string single_text(const Database& db, const std::string& sql) {
    auto conn = db.acquire();
    auto value = sqlite::fetch_one<std::string>(**conn, sql, {}, [](const sqlite::Row& r) { return r.text("v"); });
    return value.value_or("<error>");
}

}  // namespace

// The embedded set is versions 1, 2, 4 and 5 with no version 3, a gap the bookkeeping test below
// relies on.
TEST(Migrations, EmbeddedSetIsTheFourVersionsInOrder) {
    std::vector<int64_t> versions;
    for (const auto& m : embedded_migrations()) versions.push_back(m.version);
    EXPECT_EQ(versions, (std::vector<int64_t>{1, 2, 4, 5}));
    // The checksum covers the files' exact bytes, comment lines included.
    const auto first = embedded_migrations()[0];
    EXPECT_TRUE(first.sql.starts_with("-- ")) << "version 1 starts with its comment line";
    // The stored checksum is taken over the embedded text, so any difference from the source file
    // (line endings, dropped comments) would change every recorded checksum.
    EXPECT_EQ(read_bytes(fs::path(NORVEX_SOURCE_DIR) / "migrations/0001_init.sql"), first.sql);
    // Index 3 is version 5, which alters existing tables rather than creating new ones.
    EXPECT_TRUE(embedded_migrations()[3].sql.starts_with("ALTER TABLE"));
}

TEST(Migrations, FirstStartCreatesWalFileMigratesAndSeeds) {
    PrivateDir dir;
    const auto path = dir / "database.db";
    // now is fixed at 1234 so the seeded presets' created_at can be checked exactly.
    Database db = open_db(path, 1234);
    ASSERT_TRUE(fs::is_regular_file(path));
    // WAL mode is stored in the file itself, so reading it through a pooled connection shows the
    // open left the database in that mode.
    EXPECT_EQ(single_text(db, "SELECT journal_mode AS v FROM pragma_journal_mode"), "wal");

    const auto rows = migration_rows(db);
    ASSERT_EQ(rows.size(), 4u);
    const auto migrations = embedded_migrations();
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].version, migrations[i].version);
        EXPECT_EQ(rows[i].description, migrations[i].description);
        EXPECT_TRUE(rows[i].success);
        // The digest is taken over the same embedded bytes checked against the source file in the
        // test above.
        const Sha384 digest = sha384(migrations[i].sql);
        EXPECT_EQ(rows[i].checksum, std::vector<unsigned char>(digest.begin(), digest.end()));
        EXPECT_GE(rows[i].execution_time, 0);
    }
    // rows[2] is version 4, the third embedded migration.
    EXPECT_EQ(rows[2].description, "model presets");

    // api_key and the columns after it follow created_at and updated_at, where ALTER TABLE ADD
    // COLUMN appends new columns.
    EXPECT_EQ(column_names(db, "providers"),
              (std::vector<std::string>{"id", "name", "base_url", "protocol", "api_key_id", "is_active", "health_score",
                                        "created_at", "updated_at", "api_key", "health_status"}));
    EXPECT_EQ(column_names(db, "clients"),
              (std::vector<std::string>{"id", "name", "type", "is_installed", "config_path", "is_active", "last_check",
                                        "created_at", "updated_at", "version", "last_sync"}));
    EXPECT_EQ(column_names(db, "models").size(), 10u);
    EXPECT_EQ(column_names(db, "usage_logs").size(), 8u);
    EXPECT_EQ(column_names(db, "model_presets").size(), 12u);
    // Only indexes named idx_%, sorted by name, so the automatic indexes SQLite builds for keys
    // stay out of the list.
    EXPECT_EQ(single_text(db, "SELECT group_concat(name, ',') AS v FROM (SELECT name FROM sqlite_master WHERE type = "
                              "'index' AND name LIKE 'idx_%' ORDER BY name)"),
              "idx_clients_active,idx_clients_type,idx_model_presets_model_id,idx_model_presets_provider,"
              "idx_models_active,idx_models_provider,idx_providers_active,idx_usage_logs_model,"
              "idx_usage_logs_provider,idx_usage_logs_timestamp");

    const auto presets = all_presets(db);
    ASSERT_EQ(presets.size(), 4u);
    for (const auto& p : presets) {
        EXPECT_EQ(p.created_at, 1234);
        // 36 characters is the hyphenated 8-4-4-4-12 UUID text; index 14 is the first digit of the
        // third group, the version digit.
        EXPECT_EQ(p.id.size(), 36u);
        EXPECT_EQ(p.id[14], '4') << "version-4 UUID";
        EXPECT_TRUE(p.supports_streaming && p.supports_function_calling);
    }
    // Each seeded row gets its own generated id.
    EXPECT_NE(presets[0].id, presets[1].id);
}

TEST(Migrations, SecondStartRunsNothingAndKeepsSeedRows) {
    PrivateDir dir;
    const auto path = dir / "database.db";
    std::vector<MigrationRow> before_rows;
    std::vector<ModelPreset> before_presets;
    {
        // The first start at now=100 records the rows and seeds; the scope closes the database
        // before the second open.
        Database db = open_db(path, 100);
        before_rows = migration_rows(db);
        before_presets = all_presets(db);
    }
    Database db = open_db(path, 200);
    const auto after_rows = migration_rows(db);
    ASSERT_EQ(after_rows.size(), before_rows.size());
    for (size_t i = 0; i < after_rows.size(); ++i) {
        // Unchanged execution_time and installed_on show that no migration ran again, since a
        // re-run would write new values.
        EXPECT_EQ(after_rows[i].execution_time, before_rows[i].execution_time);
        EXPECT_EQ(after_rows[i].installed_on, before_rows[i].installed_on);
    }
    // The presets compare equal, including created_at 100, so the second start at now=200 neither
    // inserted nor rewrote any row.
    EXPECT_EQ(all_presets(db), before_presets);
}

TEST(Migrations, RemovedSeedComesBackAndChangedSeedIsKept) {
    PrivateDir dir;
    const auto path = dir / "database.db";
    { open_db(path, 100); }
    // Deletes one seeded preset and edits another through a separate connection, as a user or
    // other program would.
    raw_exec(path,
             "DELETE FROM model_presets WHERE model_id = 'gpt-4-turbo-2024-04-09';"
             "UPDATE model_presets SET name = 'Mine', cost_per_1k_input = 9.5 "
             "WHERE model_id = 'claude-3-5-sonnet-20241022';");
    // Reopening at now=300 re-inserts only the missing preset: it gets created_at 300, the others
    // keep 100, and the edited name and price survive.
    Database db = open_db(path, 300);
    const auto presets = all_presets(db);
    ASSERT_EQ(presets.size(), 4u);
    for (const auto& p : presets) {
        if (p.model_id == "gpt-4-turbo-2024-04-09") {
            EXPECT_EQ(p.created_at, 300);
        } else {
            EXPECT_EQ(p.created_at, 100) << p.model_id;
        }
        if (p.model_id == "claude-3-5-sonnet-20241022") {
            EXPECT_EQ(p.name, "Mine");
            EXPECT_EQ(p.cost_per_1k_input, 9.5);
        }
    }
}

TEST(Migrations, PathWithUriCharactersIsOpenedLiterally) {
    PrivateDir dir;
    // The folder and file names contain ?, %, #, & and =, which a URI-style open would read as
    // query, escape or fragment.
    const auto folder = dir / "a?b%41c#d";
    fs::create_directories(folder);
    const auto path = folder / "data?mode=memory&cache=shared%2e#x.db";
    { open_db(path); }
    ASSERT_TRUE(fs::is_regular_file(path));
    // Exactly one entry in the private folder, the created subfolder, shows that no file appeared
    // there under a cut-short or unescaped name.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator{}), 1);
    Database again = open_db(path);
    EXPECT_EQ(migration_rows(again).size(), 4u);
    // address() reports the literal path after "sqlite:".
    EXPECT_EQ(again.address(), "sqlite:" + path.string());
}

// The file is opened by its bytes; only the address shown in reports replaces what is not UTF-8.
TEST(Migrations, PathThatIsNotUtf8IsOpenedByItsBytes) {
    PrivateDir dir;
    // The folder name ends in a lone byte that is not valid UTF-8.
    const auto folder = dir / "caf\xe9";
    fs::create_directories(folder);
    const auto path = folder / "database.db";
    Database db = open_db(path);
    ASSERT_TRUE(fs::is_regular_file(path));
    EXPECT_EQ(migration_rows(db).size(), 4u);
    // The expected address replaces that byte with the three bytes shown, while the file checks
    // above used the original name.
    EXPECT_EQ(db.address(), "sqlite:" + dir.path().string() + "/caf\xEF\xBF\xBD/database.db");
}

// Every refusal of the bookkeeping leaves the file byte for byte as it was.
TEST(Migrations, InconsistentBookkeepingFailsAndChangesNothing) {
    // must_mention is text the refusal message has to contain, naming the offending version.
    struct Case {
        const char* name;
        std::string tamper;
        const char* must_mention;
    };
    const std::string table(kMigrationsTable);
    // Version 3 falls in the gap between embedded versions and 6 lies above the highest one;
    // zeroblob(48) keeps a SHA-384 digest's length, so only its content differs.
    const Case cases[] = {
        {"unknown version 3",
         "INSERT INTO " + table + " (version, description, success, checksum, execution_time) "
                                  "VALUES (3, 'x', 1, x'00', 0)",
         "migration 3"},
        {"unknown version 6",
         "INSERT INTO " + table + " (version, description, success, checksum, execution_time) "
                                  "VALUES (6, 'x', 1, x'00', 0)",
         "migration 6"},
        {"failed migration", "UPDATE " + table + " SET success = 0 WHERE version = 2", "migration 2"},
        {"changed checksum", "UPDATE " + table + " SET checksum = zeroblob(48) WHERE version = 4", "migration 4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh folder per case, so one tamper cannot leak into the next.
        PrivateDir dir;
        const auto path = dir / "database.db";
        { open_db(path); }
        raw_exec(path, c.tamper);
        // The snapshot is taken after the tamper; the refused open must leave exactly these bytes.
        const std::string before = read_bytes(path);

        auto db = Database::open(path);
        ASSERT_FALSE(db);
        // Bookkeeping refusals come back as Kind::Other, unlike SQLite failures, which are
        // Kind::Database.
        EXPECT_EQ(db.error().kind(), AppError::Kind::Other);
        EXPECT_NE(db.error().text().find(c.must_mention), std::string::npos) << db.error().text();
        EXPECT_EQ(read_bytes(path), before);
    }
}

TEST(Migrations, FileThatIsNoDatabaseFailsAsDatabaseError) {
    PrivateDir dir;
    const auto path = dir / "database.db";
    // 4096 bytes of 'x' carry no SQLite header, so SQLite answers with code 26.
    const std::string garbage(4096, 'x');
    write_bytes(path, garbage);
    auto db = Database::open(path);
    ASSERT_FALSE(db);
    EXPECT_EQ(db.error().kind(), AppError::Kind::Database);
    EXPECT_EQ(db.error().display(), "Database error: error returned from database: (code: 26) file is not a database");
    // The failed open neither overwrote nor truncated the file.
    EXPECT_EQ(read_bytes(path), garbage);
}

TEST(Migrations, FinalTablesWithoutBookkeepingStopAtVersionTwo) {
    PrivateDir dir;
    const auto path = dir / "database.db";
    {
        // Runs every script directly with create=true, which builds the final tables but writes no
        // bookkeeping rows.
        auto conn = sqlite::Connection::open(path, {.create = true});
        ASSERT_TRUE(conn);
        for (const auto& m : embedded_migrations()) ASSERT_TRUE((*conn)->execute_script(std::string(m.sql)));
    }
    // The open starts again from version 1, which applies over the existing tables and is
    // recorded, then version 2 fails because api_key already exists.
    auto db = Database::open(path);
    ASSERT_FALSE(db);
    EXPECT_EQ(db.error().kind(), AppError::Kind::Other);
    EXPECT_NE(db.error().text().find("migration 2"), std::string::npos) << db.error().text();
    EXPECT_NE(db.error().text().find("duplicate column name: api_key"), std::string::npos) << db.error().text();

    // Version 1 stays applied and recorded; the failed one left no row.
    auto conn = sqlite::Connection::open(path, {});
    // A plain connection is used here because Database::open failed and so no pool exists.
    auto versions = sqlite::fetch_all<int64_t>(**conn, "SELECT version FROM " + std::string(kMigrationsTable), {},
                                               [](const sqlite::Row& r) { return r.int64("version"); });
    ASSERT_TRUE(versions);
    EXPECT_EQ(*versions, std::vector<int64_t>{1});
}

TEST(Migrations, MissingFolderFailsAsDatabaseError) {
    PrivateDir dir;
    // The parent folder "absent" is never created, so SQLite cannot create the file and reports
    // code 14.
    auto db = Database::open(dir / "absent" / "database.db");
    ASSERT_FALSE(db);
    EXPECT_EQ(db.error().kind(), AppError::Kind::Database);
    EXPECT_EQ(db.error().display(), "Database error: error returned from database: (code: 14) unable to open database file");
}

TEST(Connections, ForeignKeysAreEnforced) {
    PrivateDir dir;
    Database db = open_db(dir / "database.db");
    auto conn = db.acquire();
    ASSERT_TRUE(conn);
    // The row names a provider and model that do not exist; extended code 787 shows foreign keys
    // are switched on for pooled connections.
    auto inserted = (*conn)->execute(
        "INSERT INTO usage_logs (provider_id, model_id, timestamp) VALUES ('nobody', 'nothing', 1)");
    ASSERT_FALSE(inserted);
    EXPECT_EQ(inserted.error().display(),
              "Database error: error returned from database: (code: 787) FOREIGN KEY constraint failed");
    // models also references providers, so an unknown provider_id is refused there as well.
    auto model = (*conn)->execute(
        "INSERT INTO models (id, name, provider_id, created_at, updated_at) VALUES ('m', 'm', 'nobody', 1, 1)");
    EXPECT_FALSE(model);
}

TEST(Connections, PoolHandsOutAtMostItsLimitThenTimesOut) {
    PrivateDir dir;
    const auto path = dir / "database.db";
    { open_db(path); }
    // A limit of 5 and a 20 ms wait keep the timeout case short.
    auto db = Database::open(path, {.pool = {.max_connections = 5, .acquire_timeout = std::chrono::milliseconds(20)},
                                    .now = {}});
    ASSERT_TRUE(db);
    std::vector<PooledConnection> held;
    for (int i = 0; i < 5; ++i) {
        auto conn = db->acquire();
        ASSERT_TRUE(conn) << i;
        held.push_back(std::move(*conn));
    }
    // size() counts open connections, including those handed out.
    EXPECT_EQ(db->pool().size(), 5u);
    // The sixth caller waits the full 20 ms and gets PoolTimedOut as a Database error.
    auto sixth = db->acquire();
    ASSERT_FALSE(sixth);
    EXPECT_EQ(sixth.error().display(), "Database error: pool timed out while waiting for an open connection");
    EXPECT_EQ(sixth.error().debug(), "Database(PoolTimedOut)");

    held.pop_back();  // handed back: the next caller gets it
    // The returned connection is reused instead of opening a sixth, so size stays at 5.
    auto again = db->acquire();
    ASSERT_TRUE(again);
    EXPECT_EQ(db->pool().size(), 5u);
}

TEST(Connections, AgedConnectionsAreRetiredAndReplaced) {
    PrivateDir dir;
    const auto path = dir / "database.db";
    { open_db(path); }
    // A lifetime of 0 ms makes every connection count as aged as soon as it is opened.
    auto db = Database::open(path, {.pool = {.max_lifetime = std::chrono::milliseconds(0)}, .now = {}});
    ASSERT_TRUE(db);
    EXPECT_EQ(db->pool().size(), 0u) << "a connection past its lifetime is closed when handed back";
    {
        auto conn = db->acquire();
        ASSERT_TRUE(conn);
        // The connection handed out is still live even though it is already past its lifetime.
        EXPECT_TRUE((*conn)->ping());
        EXPECT_EQ(db->pool().size(), 1u);
    }
    // Handing it back closes it instead of keeping it idle.
    EXPECT_EQ(db->pool().size(), 0u);
}

// Waiters are served in the order they started waiting, whatever order the threads wake in.
TEST(Connections, WaitersAreServedFirstComeFirstServed) {
    PrivateDir dir;
    const auto path = dir / "database.db";
    { open_db(path); }
    // A single connection, so each waiter must wait for the one before it.
    auto db = Database::open(path, {.pool = {.max_connections = 1}, .now = {}});
    ASSERT_TRUE(db);
    auto held = db->acquire();
    ASSERT_TRUE(held);

    std::mutex order_mutex;
    std::vector<int> order;
    std::vector<std::thread> waiters;
    for (int i = 0; i < 4; ++i) {
        waiters.emplace_back([&, i] {
            auto conn = db->acquire();
            EXPECT_TRUE(conn);
            // Each waiter records its index while still holding the connection, which it gives
            // back only when the lambda returns, so the next waiter cannot record first.
            std::lock_guard lock(order_mutex);
            order.push_back(i);
        });
        while (db->pool().waiting() != static_cast<size_t>(i + 1)) std::this_thread::yield();
    }
    { auto release = std::move(*held); }
    for (auto& t : waiters) t.join();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
}
