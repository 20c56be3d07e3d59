/*
 * Tests the backup record store beneath the commands. It covers creating records from a client's
 * files or from explicit entries, the JSON encoding and its size limit, and strict reading. It
 * also covers where a record may sit and how a record's files are matched to a client's file set.
 * The fixture points HOME at a temporary directory, fixes the clock at 1700000000 so record names
 * are predictable, and describes one Codex client. put_record and v3 place hand-written JSON under
 * a name that matches its own id and timestamp.
 */
#include <gtest/gtest.h>

#include "unit/config/config_fixture.hpp"
#include "config/config_backup.hpp"
#include "config/config_paths.hpp"

namespace norvex::config_file {
namespace {

using testing::mode_of;
using testing::names_in;
using testing::slurp;
using testing::TempDir;
using testing::write_file;

const std::string kLegacy = "Backup has no valid Norvex metadata; legacy backups cannot be restored automatically";
// Refusal for JSON that parses but whose fields contradict the file name or the version's rules.
const std::string kMismatch = "Backup metadata does not match its managed filename";
// Backup id used by hand-written records; put_record's default name pairs it with the fixed
// timestamp.
const std::string kId = "0f8fad5b-d9cb-469f-a165-70867728950e";

class BackupStore : public ::testing::Test {
protected:
    TempDir home;
    Environment env;
    fs::path dir;
    ConfigIo io;
    Client codex;

    void SetUp() override {
        env.vars["HOME"] = home.path().string();
        dir = home / "data/norvex/backups";
        // Every record written with io gets this timestamp, which appears both in the file name
        // and in the JSON.
        io.now = [] { return std::int64_t{1700000000}; };
        codex.id = "c1";
        codex.name = "Codex";
        codex.client_type = "codex";
        codex.config_path = (home / ".codex/config.toml").string();
    }

    // A record file written by hand under the name its own fields give (or `name`).
    fs::path put_record(const std::string& json, std::string name = "1700000000_" + kId + ".backup") {
        fs::create_directories(dir);
        write_file(dir / name, json);
        return dir / name;
    }

    // Builds a version-3 record with id kId, timestamp 1700000000 and top-level content "a". The
    // extra text is spliced in before files, so a repeated key there comes after the first
    // occurrence.
    static std::string v3(const std::string& files, const std::string& extra = "") {
        return R"({"version":3,"backup_id":")" + kId + R"(","client_id":"c1","client_name":"Codex","timestamp":1700000000,"content":"a")" +
               extra + R"(,"files":)" + files + "}";
    }
};

TEST_F(BackupStore, FirstBackupCreatesAPrivateFolderAndRecord) {
    write_file(home / ".codex/auth.json", "{\"k\":\"\\u00e9\"}");
    // create_client_backup reads the client's files itself; here config.toml is missing and
    // auth.json exists.
    auto info = create_client_backup(env, dir, codex, io);
    ASSERT_TRUE(info) << info.error();
    // The folder is created owner-only, and the record file is owner read-write.
    EXPECT_EQ(mode_of(dir), 0700u);
    const fs::path record = info->file_path;
    EXPECT_EQ(record.parent_path(), dir);
    EXPECT_EQ(record.filename().string(), "1700000000_" + info->backup_id + ".backup");
    EXPECT_TRUE(parses_as_uuid(info->backup_id));
    EXPECT_EQ(mode_of(record), 0600u);
    // Files are named by position and basename, and a missing file is stored with content null.
    // Top-level content is the first file's text, which is empty here because that file is
    // missing.
    EXPECT_EQ(slurp(record), R"({"version":3,"backup_id":")" + info->backup_id +
                                 R"(","client_id":"c1","client_name":"Codex","timestamp":1700000000,"content":"",)"
                                 R"("files":[{"name":"0:config.toml","content":null},{"name":"1:auth.json","content":"{\"k\":\"\\u00e9\"}"}]})");
    // The returned info leaves out the file contents and adds the record's path.
    EXPECT_EQ(Json(*info).dump(), R"({"backup_id":")" + info->backup_id +
                                      R"(","client_id":"c1","client_name":"Codex","timestamp":1700000000,"file_path":")" +
                                      record.string() + R"("})");
}

TEST_F(BackupStore, LargeTextsAreWrittenAsTheEncoderSpellsThem) {
    // Long plain runs, runs of escapes longer than the writer's buffer, and text that is not ASCII.
    std::string mixed(100'000, 'x');
    // Every even index among the first 80,000 becomes a quote, a newline or a control byte in
    // turn. This gives long stretches where every other byte must be escaped.
    for (std::size_t i = 0; i < 40'000; ++i) mixed[i * 2] = i % 3 == 0 ? '"' : i % 3 == 1 ? '\n' : '\x01';
    mixed += "配置 é \\ end";
    const std::vector<FileEntry> entries{{home / ".codex/config.toml", std::string(70'000, 'p')},
                                         {home / ".codex/auth.json", mixed}};
    auto info = snapshot_backup(dir, codex, entries, io);
    ASSERT_TRUE(info) << info.error();
    BackupRecord expected;
    expected.backup_id = info->backup_id;
    expected.client_id = "c1";
    expected.client_name = "Codex";
    expected.timestamp = 1700000000;
    expected.content = *entries[0].text;
    expected.files = std::vector<BackupFile>{{"0:config.toml", entries[0].text}, {"1:auth.json", mixed}};
    // The bytes on disk must equal the JSON library's dump of the same record.
    EXPECT_EQ(slurp(info->file_path), Json(expected).dump());
}

TEST_F(BackupStore, SameSecondRecordsGetDifferentNames) {
    // Both calls share the same clock, yet they must produce distinct names so neither overwrites
    // the other.
    auto a = snapshot_backup(dir, codex, {}, io), b = snapshot_backup(dir, codex, {}, io);
    ASSERT_TRUE(a && b);
    EXPECT_NE(a->file_path, b->file_path);
    EXPECT_EQ(names_in(dir).size(), 2u);
}

// A refused file set fails before the backups folder is created: first a symlinked directory, then
// an oversized config.
TEST_F(BackupStore, RefusedFileSetWritesNoRecord) {
    fs::create_directories(home / "elsewhere");
    fs::create_directory_symlink(home / "elsewhere", home / ".codex");
    EXPECT_EQ(create_client_backup(env, dir, codex, io).error(), "Refusing symlink path: " + (home / ".codex").string());
    EXPECT_FALSE(fs::exists(dir));
    // One byte over the per-file limit is enough to refuse.
    write_file(home / "big/config.toml", std::string(CONFIG_SIZE_LIMIT + 1, 'x'));
    fs::remove(home / ".codex");
    fs::rename(home / "big", home / ".codex");
    EXPECT_EQ(create_client_backup(env, dir, codex, io).error(), "Config file exceeds 8 MiB safety limit");
    EXPECT_FALSE(fs::exists(dir));
}

// A backups folder that is itself a symlink is refused, and nothing is written through it.
TEST_F(BackupStore, LinkedBackupFolderIsRefused) {
    fs::create_directories(home / "other");
    fs::create_directories(dir.parent_path());
    fs::create_directory_symlink(home / "other", dir);
    EXPECT_EQ(snapshot_backup(dir, codex, {}, io).error(), "Refusing symlink path: " + dir.string());
    EXPECT_TRUE(names_in(home / "other").empty());
}

TEST_F(BackupStore, EncodedSizeLimitHoldsOnBothPaths) {
    auto probe = persist_backup(dir, codex, "", {}, io);
    ASSERT_TRUE(probe);
    // An empty-content record measures the fixed overhead, and each 'a' adds exactly one encoded
    // byte. So with an overhead of N bytes, content of BACKUP_SIZE_LIMIT - N fills the file to
    // exactly the limit, and one byte more is refused at write.
    const std::size_t overhead = slurp(probe->file_path)->size();
    auto exact = persist_backup(dir, codex, std::string(BACKUP_SIZE_LIMIT - overhead, 'a'), {}, io);
    ASSERT_TRUE(exact) << exact.error();
    EXPECT_EQ(fs::file_size(exact->file_path), BACKUP_SIZE_LIMIT);
    // A record of exactly the limit is still read.
    EXPECT_TRUE(read_backup(dir, exact->file_path));
    EXPECT_EQ(persist_backup(dir, codex, std::string(BACKUP_SIZE_LIMIT - overhead + 1, 'a'), {}, io).error(),
              "Encoded backup exceeds safety limit");
    // Grown by hand past the limit: refused before it is parsed.
    std::string text = *slurp(exact->file_path);
    // A space before the final brace keeps the JSON valid but puts the file one byte past the
    // limit. The refusal must therefore come from the size check, not from parsing.
    text.insert(text.size() - 1, " ");
    write_file(exact->file_path, text);
    EXPECT_EQ(read_backup(dir, exact->file_path).error(), "Backup exceeds safety limit");
}

// A record that cannot be opened is still refused by its size first; otherwise with the system's text alone.
TEST_F(BackupStore, UnreadableRecordIsCheckedForSizeFirst) {
    // Home stays traversable by others, so another user can reach the folder but not the record,
    // which has no permissions.
    fs::permissions(home.path(), fs::perms::owner_all | fs::perms::others_exec, fs::perm_options::replace);
    const std::string name = "1700000000_" + kId + ".backup";
    for (const auto& [size, error] : {std::pair<std::uintmax_t, std::string>{BACKUP_SIZE_LIMIT + 1, "Backup exceeds safety limit"},
                                      {100, "Permission denied (os error 13)"}}) {
        fs::create_directories(dir);
        // A sparse file reaches the size without writing its contents.
        testing::sparse_file(dir / name, size, fs::perms::none);
        const fs::path path = dir / name;
        auto got = testing::as_other_user(dir, [&] {
            auto r = read_backup(dir, path);
            return r ? std::string("read") : r.error();
        });
        // Skipped where the test cannot run as another user.
        if (!got) GTEST_SKIP() << "cannot read as another user here";
        EXPECT_EQ(*got, error);
    }
}

// Unknown keys may hold any JSON, even numbers out of range. A repeated key anywhere, invalid
// UTF-8, trailing text, deep nesting or a wrong type refuses the file as legacy. Files may be
// absent only for version 1.
TEST_F(BackupStore, RecordJsonIsReadStrictly) {
    struct Case {
        const char* what;
        std::string json;
        std::string error;  // empty: accepted
    } cases[] = {
        {"valid", v3(R"([{"name":"0:config.toml","content":"a"}])"), ""},
        {"unknown keys ignored", v3(R"([{"name":"0:config.toml","extra":1}])", R"(,"note":{"x":[1]})"), ""},
        {"trailing white space", v3("[]") + " \n", ""},
        {"unknown members hold anything", v3(R"([{"name":"0:config.toml","size":-1e400}])", R"(,"x":1e400,"<<":-0)"), ""},
        {"repeated unknown key", v3("[]", R"(,"x":1,"x":1)"), kLegacy},
        {"not UTF-8", v3("[]", ",\"note\":\"\xC3\x28\""), kLegacy},
        {"timestamp out of range", R"({"version":3,"backup_id":")" + kId + R"(","client_id":"c1","client_name":"n","timestamp":1e400,"content":"","files":[]})", kLegacy},
        {"repeated key", v3("[]", R"(,"client_name":"Other")"), kLegacy},
        {"repeated key in a file", v3(R"([{"name":"a","name":"b"}])"), kLegacy},
        {"trailing text", v3("[]") + "x", kLegacy},
        {"second object", v3("[]") + "{}", kLegacy},
        {"not JSON", "backup of config.toml", kLegacy},
        {"missing content", R"({"version":3,"backup_id":")" + kId + R"(","client_id":"c1","client_name":"n","timestamp":1700000000,"files":[]})", kLegacy},
        {"version as text", R"({"version":"3","backup_id":")" + kId + R"(","client_id":"c1","client_name":"n","timestamp":1700000000,"content":"","files":[]})", kLegacy},
        {"fractional timestamp", R"({"version":3,"backup_id":")" + kId + R"(","client_id":"c1","client_name":"n","timestamp":1700000000.5,"content":"","files":[]})", kLegacy},
        {"file without name", v3(R"([{"content":"a"}])"), kLegacy},
        {"deep nesting", v3("[]", R"(,"x":)" + std::string(2000, '[') + std::string(2000, ']')), kLegacy},
        {"version 3 without files", R"({"version":3,"backup_id":")" + kId + R"(","client_id":"c1","client_name":"n","timestamp":1700000000,"content":""})", kMismatch},
        {"version 1 without files", R"({"version":1,"backup_id":")" + kId + R"(","client_id":"c1","client_name":"n","timestamp":1700000000,"content":""})", ""},
        {"version 4", R"({"version":4,"backup_id":")" + kId + R"(","client_id":"c1","client_name":"n","timestamp":1700000000,"content":"","files":[]})", kMismatch},
        {"empty client id", R"({"version":3,"backup_id":")" + kId + R"(","client_id":"","client_name":"n","timestamp":1700000000,"content":"","files":[]})", kMismatch},
        {"other timestamp", R"({"version":3,"backup_id":")" + kId + R"(","client_id":"c1","client_name":"n","timestamp":1700000001,"content":"","files":[]})", kMismatch},
    };
    // Each case is written under the same default name and read back through read_backup.
    for (const auto& c : cases) {
        auto path = put_record(c.json);
        auto r = read_backup(dir, path);
        if (c.error.empty()) {
            EXPECT_TRUE(r) << c.what << ": " << (r ? "" : r.error());
        } else {
            ASSERT_FALSE(r) << c.what;
            EXPECT_EQ(r.error(), c.error) << c.what;
        }
    }
    // The id in capitals no longer matches the lower-case file name.
    std::string upper = v3("[]");
    std::string upper_id = kId;
    std::transform(upper_id.begin(), upper_id.end(), upper_id.begin(), ::toupper);
    upper.replace(upper.find(kId), kId.size(), upper_id);
    EXPECT_EQ(read_backup(dir, put_record(upper)).error(), kMismatch);
}

TEST_F(BackupStore, OnlyRegularRecordsDirectlyInTheFolderAreLoaded) {
    auto info = snapshot_backup(dir, codex, {}, io);
    ASSERT_TRUE(info);
    const fs::path record = info->file_path;
    const std::string outside = "Backup path is outside the managed backup directory";

    // A symlink is refused even when its target is a valid record.
    fs::create_symlink(record, dir / "link.backup");
    EXPECT_EQ(read_backup(dir, dir / "link.backup").error(), "Not a managed regular backup file");
    // A name not in the managed form, here with an upper-case extension and no valid id, is
    // refused.
    fs::copy_file(record, dir / "1700000000_x.BACKUP");
    EXPECT_EQ(read_backup(dir, dir / "1700000000_x.BACKUP").error(), "Not a managed regular backup file");
    // A missing file fails when inspected, with the system's text after a prefix.
    EXPECT_EQ(read_backup(dir, dir / "none.backup").error(), "Cannot inspect backup: No such file or directory (os error 2)");
    // The folder itself is not a regular file.
    EXPECT_EQ(read_backup(dir, dir).error(), "Not a managed regular backup file");

    // A record below the folder (an integration snapshot) belongs to that folder only.
    const fs::path nested = dir / "integrations/c1/snapshots";
    fs::create_directories(nested);
    fs::copy_file(record, nested / record.filename());
    EXPECT_EQ(read_backup(dir, nested / record.filename()).error(), outside);
    // The same file is accepted when its own folder is given as the root.
    EXPECT_TRUE(read_backup(nested, nested / record.filename()));

    // `..` and links are resolved before the folder is compared.
    fs::create_directories(home / "elsewhere");
    fs::copy_file(record, home / "elsewhere" / record.filename());
    EXPECT_EQ(read_backup(dir, dir / ".." / ".." / ".." / "elsewhere" / record.filename()).error(), outside);
    // A path that goes down into nested and back up with .. resolves to the record itself, and the
    // info reports the resolved path.
    auto via_dots = read_backup(dir, nested / ".." / ".." / ".." / record.filename());
    ASSERT_TRUE(via_dots);
    EXPECT_EQ(via_dots->file_path, record.string());
    fs::create_directory_symlink(home / "elsewhere", home / "alias");
    EXPECT_EQ(read_backup(dir, home / "alias" / record.filename()).error(), outside);

    // The root must itself resolve; a missing one fails before the record is looked at.
    EXPECT_EQ(read_backup(home / "missing", record).error(),
              "Cannot resolve backup directory: No such file or directory (os error 2)");
}

TEST_F(BackupStore, RecordsMatchFileSetsByPositionAndName) {
    const std::vector<fs::path> two{home / ".codex/config.toml", home / ".codex/auth.json"};
    // The second path is recorded as absent rather than empty.
    auto info = snapshot_backup(dir, codex, {{two[0], "a = 1"}, {two[1], std::nullopt}}, io);
    ASSERT_TRUE(info);
    auto entries = read_backup_files_at(dir, info->file_path, codex, two);
    ASSERT_TRUE(entries) << entries.error();
    EXPECT_EQ(*entries, (std::vector<FileEntry>{{two[0], "a = 1"}, {two[1], std::nullopt}}));

    // A different number of paths refuses the whole set.
    EXPECT_EQ(read_backup_files_at(dir, info->file_path, codex, {two[0], two[1], home / "x"}).error(),
              "Backup file set does not match this client");
    // Swapping the paths makes each position prefix disagree with the basename found there.
    EXPECT_EQ(read_backup_files_at(dir, info->file_path, codex, {two[1], two[0]}).error(),
              "Backup contains unexpected or duplicate config filenames");
    Client other = codex;
    other.id = "c2";
    // The record's client id must match before any files are compared.
    EXPECT_EQ(read_backup_files_at(dir, info->file_path, other, {}).error(), "Backup belongs to another client");

    // A name given twice is refused even though every path finds its name.
    auto dup = put_record(v3(R"([{"name":"0:config.toml","content":"a"},{"name":"1:auth.json"},{"name":"1:auth.json"}])"));
    EXPECT_EQ(read_backup_files_at(dir, dup, codex, {two[0], two[1], home / ".codex/1:auth.json"}).error(),
              "Backup contains unexpected or duplicate config filenames");

    // Version 2 names files by basename alone, so entries are matched by name, not order.
    // auth.json comes first in the record yet still lands on the second path.
    auto v2 = put_record(R"({"version":2,"backup_id":")" + kId +
                         R"(","client_id":"c1","client_name":"n","timestamp":1700000000,"content":"","files":[{"name":"auth.json","content":"k"},{"name":"config.toml","content":"t"}]})");
    EXPECT_EQ(read_backup_files_at(dir, v2, codex, two).value(), (std::vector<FileEntry>{{two[0], "t"}, {two[1], "k"}}));
}

TEST_F(BackupStore, LegacySingleFileRecords) {
    auto v1 = put_record(R"({"version":1,"backup_id":")" + kId +
                         R"(","client_id":"c1","client_name":"n","timestamp":1700000000,"content":""})");
    // A version-1 record has only top-level content, which restores to a single path; here that
    // content is empty.
    auto single = read_backup_files_at(dir, v1, codex, {home / "settings.json"});
    ASSERT_TRUE(single);
    EXPECT_EQ(*single, (std::vector<FileEntry>{{home / "settings.json", std::string()}}));
    EXPECT_EQ(read_backup_files_at(dir, v1, codex, {home / "a", home / "b"}).error(),
              "Legacy single-file backup cannot restore a multi-file client safely");
}

// Backups live in a backups folder directly under the data directory, and there is none without a
// data directory.
TEST_F(BackupStore, BackupRootNeedsADataDirectory) {
    EXPECT_EQ(backup_root(std::nullopt).error(), "Data directory unavailable");
    EXPECT_EQ(backup_root(fs::path("/d/norvex")).value(), fs::path("/d/norvex/backups"));
}

}  // namespace
}  // namespace norvex::config_file

namespace norvex::config_file {
namespace {

// The record writer escapes by hand for speed; it must give exactly the JSON library's text.
TEST(BackupEncoding, MatchesTheJsonLibrary) {
    BackupRecord record;
    record.backup_id = "0f8fad5b-d9cb-469f-a165-70867728950e";
    // Quotes, backslashes, non-ASCII text, DEL and a negative timestamp each exercise a different
    // part of the hand-written encoder.
    record.client_id = "id \"quoted\" \\ back";
    record.client_name = "名前 é \x7f";
    record.timestamp = -5;
    record.content = std::string("ctl \x01\x1f\b\f\n\r\t end\0nul", 25);
    // A text file, an absent file and an empty file must each encode as the library does.
    record.files = std::vector<BackupFile>{{"0:a.json", "{\"k\": \"v\"}\n"}, {"1:.env", std::nullopt}, {"2:x", ""}};
    EXPECT_EQ(encode_backup(record).value(), Json(record).dump());
    // With no files member at all, the output must still match the library's.
    record.files.reset();
    EXPECT_EQ(encode_backup(record).value(), Json(record).dump());
    // Text that is not valid UTF-8 makes encoding fail instead of producing a record.
    record.content = "\xff";
    EXPECT_FALSE(encode_backup(record));
}

}  // namespace
}  // namespace norvex::config_file
