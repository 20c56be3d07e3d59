/*
 * Tests the per-client integration store. It covers id and type checks made before any disk
 * access, the exact record encoding and the strict decoder, and loading that proves a record
 * against its client, paths and snapshots. It also covers the folder and file modes, the older
 * two-file codex-desktop layout, and comparing current files with applied ones. LoadedStore
 * prepares a codex client with one snapshot used as both baseline and applied, plus a good record.
 * Each case edits a copy of that record and expects loading to report it as damaged.
 */
#include <sys/stat.h>

#include "unit/integration/integration_fixture.hpp"

namespace norvex::integration {
namespace {

using namespace testing;

class StoreTest : public IntegrationTest {};

TEST_F(StoreTest, RefusesBadIdsAndUnsupportedTypesBeforeTouchingTheDisk) {
    for (const std::string& id : std::vector<std::string>{std::string(129, 'a'), "", "a.b", "a/b", ".."}) {
        EXPECT_EQ(validate_client_id(id).error(), BAD_ID_TEXT) << id;
        Client c = client_of("codex", "x");
        c.id = id;
        // Opening a store with the same id fails with the same text as validate_client_id.
        auto store = Store::open(root, c, {});
        ASSERT_FALSE(store);
        EXPECT_EQ(store.error(), BAD_ID_TEXT);
    }
    EXPECT_TRUE(validate_client_id(std::string(128, 'Z')));
    EXPECT_TRUE(validate_client_id("a-B_9"));
    // A type without integration support is refused with its own text, not the bad-id one.
    auto cursor = Store::open(root, client_of("cursor"), {});
    ASSERT_FALSE(cursor);
    EXPECT_EQ(cursor.error(), UNSUPPORTED_TEXT);
    // None of the refusals above created the root folder.
    EXPECT_FALSE(fs::exists(root));
}

TEST_F(StoreTest, RecordIsOneCompactLineInDeclarationOrderWithoutAnAbsentOwner) {
    Record r{1, "c1", "codex", {"/h/.codex/config.toml", "/h/.codex/auth.json"}, "b.backup", "a.backup", false, {}};
    // The owner is empty, so the "owner" key is left out, not written as null.
    EXPECT_EQ(*encode_record(r),
              R"({"version":1,"client_id":"c1","client_type":"codex","paths":["/h/.codex/config.toml","/h/.codex/auth.json"],)"
              R"("baseline":"b.backup","applied":"a.backup","active":false})");
    r.active = true;
    r.owner = "o-1";
    EXPECT_EQ(*encode_record(r),
              R"({"version":1,"client_id":"c1","client_type":"codex","paths":["/h/.codex/config.toml","/h/.codex/auth.json"],)"
              R"("baseline":"b.backup","applied":"a.backup","active":true,"owner":"o-1"})");
    EXPECT_EQ(decode_record(*encode_record(r)), r);
    // A path byte that is not valid UTF-8 cannot be encoded, so encode_record returns an error.
    r.paths.push_back(fs::path(std::string("/h/\xff")));
    EXPECT_FALSE(encode_record(r));
}

TEST_F(StoreTest, StrictRecordReading) {
    // Every required key except version, which each case supplies or breaks.
    const std::string base = R"("client_id":"c","client_type":"codex","paths":[],"baseline":"b","applied":"a","active":true)";
    EXPECT_TRUE(decode_record("{\"version\":1," + base + "}"));
    EXPECT_TRUE(decode_record("{\"version\":2," + base + "}"));  // read, then refused by the store
    for (const std::string& bad : std::vector<std::string>{
             "{" + base + "}",                                       // no version
             "{\"version\":1," + base + ",\"extra\":1}",             // unknown key
             "{\"version\":1,\"version\":1," + base + "}",           // repeated key
             "{\"version\":-1," + base + "}",                        // wrong type
             "{\"version\":1.0," + base + "}",                       //
             "{\"version\":4294967296," + base + "}",                // not 32-bit
             "{\"version\":1," + base + ",\"owner\":null}",          // owner must be text when present
             "[1]", "{\"version\":1," + base + "} x",
         }) {
        EXPECT_FALSE(decode_record(bad)) << bad;
    }
}

class LoadedStore : public StoreTest {
protected:
    Client codex = client_of("codex");
    std::vector<fs::path> paths;
    std::string baseline;

    // Writes one codex file, snapshots both paths as they are now, and saves a record naming that
    // snapshot.
    void SetUp() override {
        StoreTest::SetUp();
        paths = paths_of(codex);
        write_file(paths[0], "model = \"a\"\n");
        auto name = store_of(codex).snapshot(on_disk(paths));
        ASSERT_TRUE(name) << name.error();
        baseline = *name;
        put_record(codex, good());
    }
    // A record that loads cleanly: version 1, this client's id, type and paths in order, the same
    // snapshot for baseline and applied, active, owner "o".
    Record good() const { return {1, codex.id, codex.client_type, paths, baseline, baseline, true, "o"}; }
    ConfigResult<std::optional<Record>> load() const { return store_of(codex).load(); }
};

TEST_F(LoadedStore, LoadsAProvenRecordAndNothingWithoutOne) {
    auto loaded = load();
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(**loaded, good());
    // With record.json removed, load succeeds and returns an empty optional, not an error.
    fs::remove(store_dir(codex) / "record.json");
    loaded = load();
    ASSERT_TRUE(loaded);
    EXPECT_FALSE(*loaded);
}

TEST_F(LoadedStore, EveryRecordThatCannotBeProvenIsDamaged) {
    Client other = client_of("codex", "other");
    // A real snapshot in another client's store, for the cases that point at or copy it.
    auto foreign = store_of(other).snapshot(on_disk(paths));
    ASSERT_TRUE(foreign);
    // The sub folder exists, so the "sub/" case is refused for having a folder part in the name,
    // not because the file is missing.
    fs::create_directories(store_dir(codex) / "snapshots/sub");
    const struct {
        const char* what;
        std::function<void(Record&)> edit;
    } cases[] = {
        {"version 2", [](Record& r) { r.version = 2; }},
        {"another client", [](Record& r) { r.client_id = "other"; }},
        {"another type", [](Record& r) { r.client_type = "claude-code"; }},
        {"paths reordered", [](Record& r) { std::swap(r.paths[0], r.paths[1]); }},
        {"one path missing", [](Record& r) { r.paths.pop_back(); }},
        {"baseline with a folder part", [this](Record& r) { r.baseline = "sub/" + baseline; }},
        {"baseline climbing out", [this](Record& r) { r.baseline = "../snapshots/" + baseline; }},
        {"missing applied snapshot", [](Record& r) { r.applied = "1_none.backup"; }},
        {"snapshot of another client", [&](Record& r) { r.applied = "../../other/snapshots/" + *foreign; }},
    };
    // Each case starts from a fresh good record, so only its one edit differs.
    for (const auto& c : cases) {
        Record r = good();
        c.edit(r);
        put_record(codex, r);
        auto loaded = load();
        ASSERT_FALSE(loaded) << c.what;
        EXPECT_EQ(loaded.error(), DAMAGED_TEXT) << c.what;
    }
    // A foreign snapshot copied into this store is refused by its contents.
    fs::copy_file(store_dir(other) / "snapshots" / *foreign, store_dir(codex) / "snapshots/copied.backup");
    Record r = good();
    r.applied = "copied.backup";
    put_record(codex, r);
    EXPECT_EQ(load().error(), DAMAGED_TEXT);
}

TEST_F(LoadedStore, ARecordOrSnapshotOthersCanReadIsDamaged) {
    // Adding group and others read to the record alone makes loading fail.
    fs::permissions(store_dir(codex) / "record.json", fs::perms::group_read | fs::perms::others_read, fs::perm_options::add);
    EXPECT_EQ(load().error(), DAMAGED_TEXT);
    // Writing the record again makes it loadable, which shows that the next failure comes from the
    // snapshot's mode alone.
    put_record(codex, good());
    ASSERT_TRUE(load());
    fs::permissions(store_dir(codex) / "snapshots" / baseline, fs::perms::group_read, fs::perm_options::add);
    EXPECT_EQ(load().error(), DAMAGED_TEXT);
}

TEST_F(StoreTest, FoldersArePrivateFromTheStartWhateverTheUmask) {
    Client c = client_of("claude-code");
    // With umask 0, only the store's own choice of modes can make the folders private. The old
    // umask is restored before the asserts, so a failing assert cannot leave it at 0.
    const mode_t old = ::umask(0);
    auto name = store_of(c).snapshot({{paths_of(c)[0], std::nullopt}});
    auto saved = store_of(c).save({1, c.id, c.client_type, paths_of(c), *name, *name, false, {}});
    ::umask(old);
    ASSERT_TRUE(name);
    ASSERT_TRUE(saved);
    EXPECT_EQ(mode_of(root / "integrations"), 0700u);
    // The store folder and its "snapshots" and "recovery" subfolders are all created 0700, and the
    // record 0600.
    for (const char* sub : {"", "snapshots", "recovery"}) EXPECT_EQ(mode_of(store_dir(c) / sub), 0700u) << sub;
    EXPECT_EQ(mode_of(store_dir(c) / "record.json"), 0600u);
}

TEST_F(StoreTest, AnOlderLooseFolderIsTightenedAndALinkedOneRefused) {
    Client c = client_of("claude-code");
    fs::create_directories(store_dir(c));
    // Sets the integrations folder to 0777, as a folder left loose earlier would be. The next
    // snapshot must tighten it to 0700.
    fs::permissions(root / "integrations", fs::perms::all, fs::perm_options::replace);
    ASSERT_TRUE(store_of(c).snapshot({{paths_of(c)[0], std::nullopt}}));
    EXPECT_EQ(mode_of(root / "integrations"), 0700u);

    Client linked = client_of("codex", "linked");
    fs::create_directories(home / "elsewhere");
    // The client's store folder is a symlink to another folder. Opening it and applying through it
    // are both refused as damaged.
    fs::create_directory_symlink(home / "elsewhere", store_dir(linked));
    auto store = Store::open(root, linked, paths_of(linked));
    ASSERT_FALSE(store);
    EXPECT_EQ(store.error(), DAMAGED_TEXT);
    EXPECT_EQ(apply_owned_with_reconnect(env, root, linked, {}, "o", false).error(), DAMAGED_TEXT);
    // The link target stays empty, so nothing was written through the link.
    EXPECT_TRUE(fs::is_empty(home / "elsewhere"));
}

TEST_F(StoreTest, CodexDesktopRecordOfTheTwoFileLayoutIsFoundThroughTheOlderLayout) {
    Client desk = client_of("codex-desktop");
    auto paths = paths_of(desk);
    // The current codex-desktop layout has three files. The record below covers only the first
    // two.
    ASSERT_EQ(paths.size(), 3u);
    std::vector<fs::path> two(paths.begin(), paths.begin() + 2);
    auto name = store_of(desk, two).snapshot(on_disk(two));
    ASSERT_TRUE(name);
    put_record(desk, {1, desk.id, desk.client_type, two, *name, *name, true, "o"});
    // A plain load checks the record against all three current paths, so it reports damaged.
    // load_with_legacy also accepts the older two-file layout.
    EXPECT_EQ(store_of(desk).load().error(), DAMAGED_TEXT);
    auto found = store_of(desk).load_with_legacy();
    ASSERT_TRUE(found) << found.error();
    ASSERT_TRUE(*found);
    EXPECT_EQ((*found)->paths.size(), 2u);
}

TEST_F(StoreTest, CurrentFilesAndComparisons) {
    Client c = client_of("codex");
    auto paths = paths_of(c);
    write_file(paths[0], "x");
    // A missing file is read as nullopt, not as empty text.
    auto current = current_files(paths);
    ASSERT_TRUE(current);
    EXPECT_EQ(*current, (FileList{{paths[0], "x"}, {paths[1], std::nullopt}}));
    EXPECT_TRUE(matches_applied("codex", *current, {{paths[0], "x"}, {paths[1], std::nullopt}}));
    // An empty file and a missing file do not match, and a list with a different length does not
    // match either.
    EXPECT_FALSE(matches_applied("codex", *current, {{paths[0], "x"}, {paths[1], ""}}));
    EXPECT_FALSE(matches_applied("codex", *current, {{paths[0], "x"}}));
    fs::create_directories(paths[1]);  // not a regular file
    EXPECT_EQ(current_files(paths).error(), DAMAGED_TEXT);
}

}  // namespace
}  // namespace norvex::integration
