/*
 * Drives the backup commands (backup, list, restore and delete) against a temporary home directory
 * and a real database holding three clients. SetUp fixes HOME and the data directory in a
 * BackupContext, opens the database under it, and inserts client rows. Each row's config path
 * comes from expected_config_path, so the commands resolve real files under the temporary home.
 * Tests then write config files and take backups through backup_of. They check file contents,
 * error texts and the count of records in the backups folder after each command.
 */
#include <gtest/gtest.h>

#include "commands/backup.hpp"
#include "database/client_dao.hpp"
#include "unit/config/config_fixture.hpp"
#include "config/config_backup.hpp"
#include "config/config_paths.hpp"

namespace norvex::commands {
namespace {

namespace fs = std::filesystem;
using norvex::testing::names_in;
using norvex::testing::slurp;
using norvex::testing::TempDir;
using norvex::testing::write_file;

// Refusal text shared by restore and delete when a path resolves outside the backups folder.
const std::string kOutside = "Backup path is outside the managed backup directory";
// Text for any file in the folder that does not read as a current record, hand-written ones
// included.
const std::string kLegacy = "Backup has no valid Norvex metadata; legacy backups cannot be restored automatically";

class BackupCommands : public ::testing::Test {
protected:
    TempDir home;
    // Held in an optional so it is built only once SetUp has opened the database; tests
    // dereference it after that.
    std::optional<SharedDatabase> db;
    BackupContext ctx;
    fs::path backups;

    void SetUp() override {
        ctx.env.vars["HOME"] = home.path().string();
        ctx.data_dir = home / ".local/share/norvex";
        backups = *ctx.data_dir / "backups";
        // The data directory is created before the database file is opened inside it.
        fs::create_directories(*ctx.data_dir);
        auto opened = Database::open(*ctx.data_dir / "database.db");
        ASSERT_TRUE(opened) << opened.error().display();
        db.emplace(std::move(*opened));
        // desk-1 serves the former-file-set test and gemini-1 the other-client refusal.
        add_client("codex-1", "Codex", "codex");
        add_client("gemini-1", "Gemini", "gemini-cli");
        add_client("desk-1", "Codex Desktop", "codex-desktop");
    }

    void add_client(const std::string& id, const std::string& name, const std::string& type) {
        // The stored config path is the one expected for this type under the fake HOME, so
        // commands find the files the tests write.
        auto path = config_file::expected_config_path(ctx.env, type);
        ASSERT_TRUE(path);
        auto conn = db->lock()->acquire();
        ASSERT_TRUE(conn);
        // Both timestamps are fixed at 1 because only the id, name, type and path feed the
        // commands.
        auto done = (*conn)->execute(
            "INSERT INTO clients (id, name, type, config_path, created_at, updated_at) VALUES (?, ?, ?, ?, 1, 1)",
            {id, name, type, path->string()});
        ASSERT_TRUE(done) << done.error().display();
    }

    // Returns the new record's file path. On failure it flags the test and returns an empty
    // string, so later checks still run and fail.
    std::string backup_of(const std::string& id) {
        auto r = backup_client_config(*db, ctx, id);
        EXPECT_TRUE(r) << (r ? "" : r.error());
        return r ? (*r)["file_path"].get<std::string>() : std::string();
    }

    // Counts entries directly in the backups folder; tests use this to see whether a command wrote
    // or removed a record.
    std::size_t record_count() const { return names_in(backups).size(); }
};

TEST_F(BackupCommands, BackupThenRestoreRoundTrips) {
    // Before any backup the list is an empty JSON array, not an error, even though the backups
    // folder does not exist yet.
    EXPECT_EQ(list_backups(ctx).value(), Json::array());
    write_file(home / ".codex/config.toml", "model = \"a\"\n");
    const std::string first = backup_of("codex-1");
    const std::string cfg_path = (home / ".codex/config.toml").string();

    write_file(home / ".codex/config.toml", "model = \"b\"\n");
    write_file(home / ".codex/auth.json", "{\"key\":\"k\"}");
    // Restoring the first record brings config.toml back and returns JSON null.
    ASSERT_EQ(restore_client_config(*db, ctx, "codex-1", first).value(), Json(nullptr));
    EXPECT_EQ(slurp(home / ".codex/config.toml"), "model = \"a\"\n");
    EXPECT_FALSE(fs::exists(home / ".codex/auth.json"));  // absent when backed up: deleted by the restore
    ASSERT_EQ(record_count(), 2u);                         // the restore recorded the state it replaced

    auto listed = list_backups(ctx).value();
    ASSERT_EQ(listed.size(), 2u);
    std::string before_restore;
    // Of the two records, the one that is not first is the record the restore took of the state it
    // replaced, with both files in their b-state.
    for (const auto& info : listed) {
        if (info["file_path"] != first) before_restore = info["file_path"];
    }
    // Restoring that record undoes the first restore, including recreating auth.json.
    ASSERT_TRUE(restore_client_config(*db, ctx, "codex-1", before_restore));
    EXPECT_EQ(slurp(home / ".codex/config.toml"), "model = \"b\"\n");
    EXPECT_EQ(slurp(home / ".codex/auth.json"), "{\"key\":\"k\"}");
}

// An unknown id fails on the database lookup before the backups folder is created.
TEST_F(BackupCommands, UnknownClientIsADatabaseFailureAndWritesNothing) {
    EXPECT_EQ(backup_client_config(*db, ctx, "nope").error(),
              "Database error: no rows returned by a query that expected to return at least one row");
    EXPECT_FALSE(fs::exists(backups));
}

// Each command shown refuses with the same text when the context has no data directory.
TEST_F(BackupCommands, NoDataDirectory) {
    BackupContext none = ctx;
    none.data_dir.reset();
    EXPECT_EQ(list_backups(none).error(), "Data directory unavailable");
    EXPECT_EQ(delete_backup(none, "/x.backup").error(), "Data directory unavailable");
    EXPECT_EQ(backup_client_config(*db, none, "codex-1").error(), "Data directory unavailable");
}

// Paths the interface sends that do not name a valid record of this client directly in the backups folder:
// each is refused with its text, and neither the files nor the records change.
TEST_F(BackupCommands, BadRecordPathsChangeNothing) {
    write_file(home / ".codex/config.toml", "mine\n");
    write_file(home / ".gemini/settings.json", "{}");
    const fs::path own = backup_of("codex-1");
    const fs::path gemini = backup_of("gemini-1");
    // One of each bad path is prepared: a copy outside the folder, a file symlink inside it, and a
    // directory symlink from home to the outside folder. A truncated record under a well-formed
    // name completes the set.
    fs::create_directories(home / "outside");
    fs::copy_file(own, home / "outside" / own.filename());
    fs::create_symlink(own, backups / "alias.backup");
    fs::create_directory_symlink(home / "outside", home / "linkdir");
    write_file(backups / "1700000000_0f8fad5b-d9cb-469f-a165-70867728950e.backup", "{\"version\":3,");
    // The config changes after the backup, so a restore that slipped through would show in its
    // contents.
    write_file(home / ".codex/config.toml", "changed since\n");
    const std::size_t records = record_count();

    struct Case {
        std::string path;
        std::string error;
    } cases[] = {
        {(home / "outside" / own.filename()).string(), kOutside},
        {(backups / ".." / ".." / ".." / ".." / "outside" / own.filename()).string(), kOutside},
        {(home / "linkdir" / own.filename()).string(), kOutside},
        {(backups / "alias.backup").string(), "Not a managed regular backup file"},
        {gemini.string(), "Backup belongs to another client"},
        {(backups / "1700000000_0f8fad5b-d9cb-469f-a165-70867728950e.backup").string(), kLegacy},
        {(backups / "missing.backup").string(), "Cannot inspect backup: No such file or directory (os error 2)"},
    };
    for (const auto& c : cases) {
        auto r = restore_client_config(*db, ctx, "codex-1", c.path);
        ASSERT_FALSE(r) << c.path;
        EXPECT_EQ(r.error(), c.error) << c.path;
        // Delete has no client to compare, so the other-client case applies only to restore.
        if (c.error != "Backup belongs to another client") {
            auto d = delete_backup(ctx, c.path);
            ASSERT_FALSE(d) << c.path;
            EXPECT_EQ(d.error(), c.error) << c.path;
        }
        // After each refusal the config, the record count and the outside copy are all unchanged.
        EXPECT_EQ(slurp(home / ".codex/config.toml"), "changed since\n");
        EXPECT_EQ(record_count(), records);
        EXPECT_TRUE(fs::exists(home / "outside" / own.filename()));
    }
}

TEST_F(BackupCommands, ChangeByAnotherProgramDuringRestoreIsRefused) {
    write_file(home / ".codex/config.toml", "v1\n");
    const std::string record = backup_of("codex-1");
    write_file(home / ".codex/config.toml", "v2\n");
    // The first write of the restore is its own record of the current state: the file changes right then.
    struct EditOps : config_file::FileOps {
        fs::path target;
        bool done = false;
        std::error_code write(int fd, std::string_view data) override {
            // The edit happens once; every later write passes straight through to the base
            // implementation.
            if (!done) write_file(target, "edited meanwhile\n"), done = true;
            return FileOps::write(fd, data);
        }
    } ops;
    ops.target = home / ".codex/config.toml";
    BackupContext edited = ctx;
    edited.io.ops = &ops;
    auto r = restore_client_config(*db, edited, "codex-1", record);
    ASSERT_FALSE(r);
    // The error names the abort, reports the rollback result, and then gives a path in the backups
    // folder. Only the prefix is checked because the record name varies.
    EXPECT_TRUE(r.error().starts_with("Config changed externally; transaction aborted; rollback: Ok(()); backup " +
                                      backups.string() + "/"))
        << r.error();
    // The other program's edit is what remains on disk after the refused restore.
    EXPECT_EQ(slurp(home / ".codex/config.toml"), "edited meanwhile\n");
}

TEST_F(BackupCommands, FormerFileSetRecordRestoresToTheFormerPaths) {
    // A record of the two-file set Codex Desktop had before the user's own Codex settings joined it.
    Client desk;
    desk.id = "desk-1";
    desk.name = "Codex Desktop";
    desk.client_type = "codex-desktop";
    const fs::path cfg = home / ".codex-norvex-desktop/config.toml", auth = home / ".codex-norvex-desktop/auth.json";
    // Written straight through snapshot_backup with the two former paths, bypassing the client's
    // current file set.
    auto info = config_file::snapshot_backup(backups, desk, {{cfg, "old = 1\n"}, {auth, "{}"}});
    ASSERT_TRUE(info);
    write_file(cfg, "new = 2\n");
    write_file(home / ".codex/config.toml", "user\n");
    // Restore writes back to the paths the record holds and leaves the user's own Codex config as
    // it is.
    ASSERT_TRUE(restore_client_config(*db, ctx, "desk-1", info->file_path));
    EXPECT_EQ(slurp(cfg), "old = 1\n");
    EXPECT_EQ(slurp(auth), "{}");
    EXPECT_EQ(slurp(home / ".codex/config.toml"), "user\n");
}

TEST_F(BackupCommands, ListShowsOnlyValidRecordsNewestFirst) {
    Client codex;
    codex.id = "codex-1";
    codex.name = "Codex";
    // Fixed clocks give records timestamps 100 and 200, while a default ConfigIo uses the real
    // clock.
    config_file::ConfigIo at100, at200;
    at100.now = [] { return std::int64_t{100}; };
    at200.now = [] { return std::int64_t{200}; };
    std::vector<std::string> same_second;
    // Three records share one second; the sorted comparison below shows they are ordered among
    // themselves by backup id.
    for (int i = 0; i < 3; ++i) same_second.push_back(config_file::snapshot_backup(backups, codex, {}, at100)->backup_id);
    const auto newest = config_file::snapshot_backup(backups, codex, {}, at200).value();
    const auto older = config_file::snapshot_backup(backups, codex, {}, config_file::ConfigIo{}).value();
    (void)older;
    // Noise: an integration folder, a legacy record, a record copied under another name, a text file.
    fs::create_directories(backups / "integrations/codex-1/snapshots");
    write_file(backups / "legacy.backup", "model = 1");
    // A valid record copied under a name that does not match its fields is left out, like the
    // other noise.
    fs::copy_file(newest.file_path, backups / "copy.backup");
    write_file(backups / "notes.txt", "hello");

    auto listed = list_backups(ctx).value();
    std::sort(same_second.begin(), same_second.end());
    std::vector<std::string> ids;
    for (const auto& info : listed) ids.push_back(info["backup_id"]);
    // Five entries: the three same-second records, newest and older; none of the four noise
    // entries is listed.
    ASSERT_EQ(ids.size(), 5u);
    EXPECT_EQ(ids[0], older.backup_id);  // the real clock is far past 200
    EXPECT_EQ(ids[1], newest.backup_id);
    EXPECT_EQ(std::vector<std::string>(ids.begin() + 2, ids.end()), same_second);
    // A listed entry serialises exactly as the BackupInfo returned when the record was made.
    EXPECT_EQ(listed[1].dump(), Json(newest).dump());
}

// Delete refuses a legacy file and leaves it in place, but removes a valid record and returns
// null.
TEST_F(BackupCommands, DeleteRemovesOnlyValidRecords) {
    write_file(backups / "legacy.backup", "model = 1");
    EXPECT_EQ(delete_backup(ctx, (backups / "legacy.backup").string()).error(), kLegacy);
    EXPECT_TRUE(fs::exists(backups / "legacy.backup"));
    const std::string record = backup_of("codex-1");
    ASSERT_EQ(delete_backup(ctx, record).value(), Json(nullptr));
    EXPECT_FALSE(fs::exists(record));
}

}  // namespace
}  // namespace norvex::commands
