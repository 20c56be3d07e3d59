/*
 * Exercises disable_at on a codex client. connect() rebuilds a clean history: the first file holds
 * the user's text, the second is absent, and both are then applied with kApplied. A table of
 * failures checks that each refusal or write fault returns the expected text and leaves the first
 * file, the second file as the row expects, and record.json unchanged. Further tests check a
 * restore followed by a second switch-off that writes nothing, and a record made under an older
 * path layout being switched off in that layout.
 */
#include "unit/integration/integration_fixture.hpp"

namespace norvex::integration {
namespace {

using namespace testing;
using Op = PathFaults::Op;

const std::string kUser = "model = \"user\"\n";
// One text per path: TOML for paths[0] and JSON for paths[1], which the fault rows match by the
// name auth.json.
const std::vector<std::string> kApplied{"model = \"norvex\"\n", "{\"OPENAI_API_KEY\":\"k\"}"};

class DisableTest : public IntegrationTest {
public:
    Client codex = client_of("codex");
    std::vector<fs::path> paths = paths_of(codex);

    void connect() {
        // Each row starts with an empty store, so an earlier row's history can't affect this
        // apply.
        fs::remove_all(root);
        write_file(paths[0], kUser);
        // Making sure the second file is absent means the baseline records it as missing, so
        // disable must remove it.
        fs::remove(paths[1]);
        auto done = apply(codex, kApplied);
        ASSERT_TRUE(done) << done.error();
    }
    std::size_t recovery_count() const { return names_in(store_dir(codex) / "recovery").size(); }
};

struct DisableRow {
    const char* name;
    std::function<void(DisableTest&)> arrange;
    std::function<void(DisableTest&, PathFaults&)> fault;
    std::string_view text;
    // By default the second file must still hold the applied text; rows where it was changed on
    // disk override this.
    std::optional<std::string> auth_after = kApplied[1];  // the second file; the first must be as before
};

TEST_F(DisableTest, FailureTable) {
    const std::vector<DisableRow> rows{
        {"no record", [](DisableTest& t) { fs::remove(t.store_dir(t.codex) / "record.json"); }, {}, DAMAGED_TEXT},
        {"snapshot missing",
         [](DisableTest& t) { fs::remove_all(t.store_dir(t.codex) / "snapshots"); }, {}, DAMAGED_TEXT},
        {"active, edited outside the program", [](DisableTest& t) { write_file(t.paths[1], "{}"); }, {}, CHANGED_TEXT,
         "{}"},
        {"transaction fails",
         {},
         [](DisableTest&, PathFaults& f) { f.op = Op::Remove, f.matches = named("auth.json"); },
         CANNOT_SAVE_TEXT},
        {"record cannot be saved",
         {},
         [](DisableTest&, PathFaults& f) { f.op = Op::Rename, f.matches = named("record.json"); },
         CANNOT_SAVE_TEXT},
        {"a file changed after writing: the rollback leaves it alone",
         {},
         [](DisableTest& t, PathFaults& f) {
             // Comma operator: both fields are set in one statement. The hook lets the removal
             // succeed and then recreates the file as another program would.
             f.op = Op::Remove, f.matches = named("auth.json");
             f.hook = [&t] { write_file(t.paths[1], "{\"mine\":1}"); };
         },
         CANNOT_SAVE_TEXT, "{\"mine\":1}"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        connect();
        if (row.arrange) row.arrange(*this);
        // Captured after arrange, so the comparison is with the arranged state, not the freshly
        // connected one.
        const auto record_before = slurp(store_dir(codex) / "record.json");
        const auto first_before = slurp(paths[0]);
        PathFaults faults;
        if (row.fault) row.fault(*this, faults);
        ConfigIo io;
        // faults lives until the call returns; rows without a fault leave matches empty, so
        // nothing is intercepted.
        io.ops = &faults;
        auto result = disable_at(root, codex, paths, io);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), row.text);
        // Proves the fault was actually reached, so the row can't pass for an unrelated reason.
        if (row.fault) EXPECT_GE(faults.seen, 1);
        EXPECT_EQ(slurp(paths[0]), first_before);
        EXPECT_EQ(slurp(paths[1]), row.auth_after);
        EXPECT_EQ(slurp(store_dir(codex) / "record.json"), record_before);
    }
}

TEST_F(DisableTest, RestoresTheBaselineOnceAndThenSucceedsWithoutWriting) {
    connect();
    const auto before = recovery_count();
    ASSERT_TRUE(disable_at(root, codex, paths));
    EXPECT_EQ(slurp(paths[0]), kUser);
    EXPECT_FALSE(fs::exists(paths[1]));  // created by the application, removed again
    EXPECT_FALSE(record_of(codex)->active);
    // Switching off keeps the owner and only clears active.
    EXPECT_EQ(record_of(codex)->owner, "owner-a");
    // Backups of the files and of the record before the change.
    EXPECT_EQ(recovery_count(), before + 2);

    // With the files already at the baseline, a second switch-off succeeds without making new
    // recovery copies.
    ASSERT_TRUE(disable_at(root, codex, paths));
    EXPECT_EQ(recovery_count(), before + 2);
    write_file(paths[0], "model = \"later\"\n");
    // A later edit to a restored file is treated as an outside change and left alone.
    EXPECT_EQ(disable_at(root, codex, paths).error(), CHANGED_TEXT);
    EXPECT_EQ(slurp(paths[0]), "model = \"later\"\n");
}

TEST_F(DisableTest, AnOlderLayoutIsSwitchedOffInItsOwnLayout) {
    Client claude = client_of("claude-desktop");
    auto now = paths_of(claude);
    // The older layout needs at least four paths, since index 3 is used.
    auto older = *config_file::previous_paths(claude, now);
    FileList baseline;
    for (const auto& p : older) baseline.push_back({p, std::nullopt});
    baseline[0].text = "{}";
    write_file(older[0], "{}");
    auto b = store_of(claude, older).snapshot(baseline);
    write_file(older[0], "{\"deploymentMode\":\"3p\"}");
    write_file(older[3], "{\"norvexManaged\":true}");
    // The applied snapshot is whatever the older files hold after the two writes, missing files
    // included.
    auto a = store_of(claude, older).snapshot(on_disk(older));
    ASSERT_TRUE(b && a);
    put_record(claude, {1, claude.id, claude.client_type, older, *b, *a, true, "owner-a"});
    write_file(now[3], "{\"current\":1}");  // the present profile file is not the record's and stays

    // disable_at is given the current paths but must act on the record's older paths.
    ASSERT_TRUE(disable_at(root, claude, now));
    EXPECT_EQ(slurp(older[0]), "{}");
    EXPECT_FALSE(fs::exists(older[3]));
    EXPECT_EQ(slurp(now[3]), "{\"current\":1}");
    EXPECT_EQ(record_of(claude)->paths, older);
}

}  // namespace
}  // namespace norvex::integration
