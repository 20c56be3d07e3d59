#include "unit/integration/integration_fixture.hpp"

#include <sys/wait.h>
#include <unistd.h>

namespace norvex::integration {
namespace {

using namespace testing;
using Op = PathFaults::Op;

const std::string kUserConfig = "model = \"user\"\n";
const std::vector<std::string> kFirst{"model = \"norvex-1\"\n", "{\"OPENAI_API_KEY\":\"k1\"}"};
const std::vector<std::string> kSecond{"model = \"norvex-2\"\n", "{\"OPENAI_API_KEY\":\"k2\"}"};

class ApplyTest : public IntegrationTest {
public:
    Client codex = client_of("codex");
    std::vector<fs::path> paths;

    void SetUp() override {
        IntegrationTest::SetUp();
        paths = paths_of(codex);
        ASSERT_EQ(paths.size(), 2u);
        write_file(paths[0], kUserConfig);  // auth.json does not exist yet
    }

    std::vector<fs::path> root_backups() const {
        std::vector<fs::path> out;
        for (const auto& n : names_in(root)) {
            if (n.ends_with(".backup")) out.push_back(root / n);
        }
        return out;
    }
};

enum class RecordAfter { None, Unchanged, InactiveFirst };

struct FailureRow {
    const char* where;
    bool after_first = false;  // an application by owner-a succeeded before
    std::string first_owner = "owner-a";
    std::function<void(ApplyTest&)> arrange;
    std::function<void(std::vector<config_file::WriteEntry>&)> edit_changes;
    std::function<void(ApplyTest&, PathFaults&)> fault;
    bool confirmed = false;
    std::string_view text;
    RecordAfter record = RecordAfter::Unchanged;
    bool user_edit_of_auth_survives = false;
};

// Apply is refused at every step of the table; each file is whole-old or whole-new afterwards, and the record
// is as the step leaves it.
TEST_F(ApplyTest, FailureTable) {
    const std::vector<FailureRow> rows{
        {.where = "step 1, active integration of another account", .after_first = true, .first_owner = "owner-b",
         .text = OTHER_OWNER_TEXT},
        {.where = "step 5, changes in another order",
         .edit_changes = [](auto& c) { std::swap(c[0], c[1]); }, .text = DAMAGED_TEXT, .record = RecordAfter::None},
        {.where = "step 5, one file missing", .edit_changes = [](auto& c) { c.pop_back(); }, .text = DAMAGED_TEXT,
         .record = RecordAfter::None},
        {.where = "step 6, file changed since rendering",
         .edit_changes = [](auto& c) { c[0].expected = "model = \"older\"\n"; }, .text = CHANGED_TEXT,
         .record = RecordAfter::None},
        {.where = "step 8a, snapshots without a record, of files other than the current ones",
         .arrange = [](ApplyTest& t) {
             ASSERT_TRUE(t.store_of(t.codex).snapshot({{t.paths[0], "model = \"older\"\n"}, {t.paths[1], std::nullopt}}));
         },
         .text = DAMAGED_TEXT, .record = RecordAfter::None},
        {.where = "step 8a, baseline snapshot cannot be written",
         .fault = [](ApplyTest& t, PathFaults& f) { f.op = Op::Write, f.matches = inside(t.store_dir(t.codex) / "snapshots"); },
         .text = CANNOT_SAVE_TEXT, .record = RecordAfter::None},
        {.where = "step 8a, first record cannot be saved",
         .fault = [](ApplyTest&, PathFaults& f) { f.op = Op::Rename, f.matches = named("record.json"); },
         .text = CANNOT_SAVE_TEXT, .record = RecordAfter::None},
        {.where = "step 8b, history does not fit", .after_first = true,
         .arrange = [](ApplyTest& t) { write_file(t.paths[0], "model = \"edited\"\n"); }, .text = CHANGED_TEXT},
        {.where = "step 10, reconnect backup cannot be written",
         .fault = [](ApplyTest& t, PathFaults& f) { f.op = Op::Write, f.matches = inside(t.root); },
         .confirmed = true, .text = CANNOT_SAVE_TEXT, .record = RecordAfter::InactiveFirst},
        {.where = "step 11, applied snapshot cannot be written",
         .fault = [](ApplyTest& t, PathFaults& f) {
             f.op = Op::Write, f.matches = inside(t.store_dir(t.codex) / "snapshots"), f.nth = 2;
         },
         .text = CANNOT_SAVE_TEXT, .record = RecordAfter::InactiveFirst},
        {.where = "step 11 of a later application", .after_first = true,
         .fault = [](ApplyTest& t, PathFaults& f) { f.op = Op::Write, f.matches = inside(t.store_dir(t.codex) / "snapshots"); },
         .text = CANNOT_SAVE_TEXT},
        {.where = "step 12, second file cannot be replaced",
         .fault = [](ApplyTest&, PathFaults& f) { f.op = Op::Rename, f.matches = named("auth.json"); },
         .text = CANNOT_SAVE_TEXT, .record = RecordAfter::InactiveFirst},
        {.where = "step 12, change backup cannot be written",
         .fault = [](ApplyTest& t, PathFaults& f) {
             f.op = Op::Write, f.matches = inside(t.store_dir(t.codex) / "recovery"), f.nth = 2;
         },
         .text = CANNOT_SAVE_TEXT, .record = RecordAfter::InactiveFirst},
        {.where = "step 13, record cannot be saved",
         .fault = [](ApplyTest&, PathFaults& f) { f.op = Op::Rename, f.matches = named("record.json"), f.nth = 2; },
         .text = CANNOT_SAVE_TEXT, .record = RecordAfter::InactiveFirst},
        {.where = "step 13 of a later application, record cannot be saved", .after_first = true,
         .fault = [](ApplyTest&, PathFaults& f) { f.op = Op::Rename, f.matches = named("record.json"); },
         .text = CANNOT_SAVE_TEXT},
        {.where = "step 13, a file changed after writing and the rollback leaves it alone",
         .fault = [](ApplyTest& t, PathFaults& f) {
             f.op = Op::Rename, f.matches = named("auth.json");
             f.hook = [&t] { write_file(t.paths[1], "{\"mine\":true}"); };
         },
         .text = CANNOT_SAVE_TEXT, .record = RecordAfter::InactiveFirst, .user_edit_of_auth_survives = true},
    };

    for (const auto& row : rows) {
        SCOPED_TRACE(row.where);
        fs::remove_all(root);
        write_file(paths[0], kUserConfig);
        fs::remove(paths[1]);
        if (row.after_first) ASSERT_TRUE(apply(codex, kFirst, row.first_owner));
        if (row.arrange) row.arrange(*this);
        const auto old_files = on_disk(paths);
        const auto old_record = slurp(store_dir(codex) / "record.json");
        const auto next = row.after_first ? kSecond : kFirst;

        auto changes = changes_to(paths, next);
        if (row.edit_changes) row.edit_changes(changes);
        PathFaults faults;
        if (row.fault) row.fault(*this, faults);
        ConfigIo io;
        io.ops = &faults;
        auto result = apply_owned_with_reconnect(env, root, codex, changes, "owner-a", row.confirmed, io);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), row.text);
        if (row.fault) EXPECT_GE(faults.seen, faults.nth) << "the fault was never reached";

        for (std::size_t i = 0; i < paths.size(); ++i) {
            const auto now = slurp(paths[i]);
            if (i == 1 && row.user_edit_of_auth_survives) {
                EXPECT_EQ(now, "{\"mine\":true}");
                continue;
            }
            EXPECT_EQ(now, old_files[i].text) << paths[i];
        }
        switch (row.record) {
            case RecordAfter::None:
                EXPECT_FALSE(fs::exists(store_dir(codex) / "record.json"));
                break;
            case RecordAfter::Unchanged:
                EXPECT_EQ(slurp(store_dir(codex) / "record.json"), old_record);
                break;
            case RecordAfter::InactiveFirst: {
                auto r = record_of(codex);
                ASSERT_TRUE(r);
                EXPECT_FALSE(r->active);
                EXPECT_EQ(r->baseline, r->applied);
                EXPECT_EQ(r->owner, "owner-a");
                auto baseline = store_of(codex).files(r->baseline);
                ASSERT_TRUE(baseline);
                EXPECT_EQ(*baseline, old_files);
                break;
            }
        }
        // No failure may lock the client out: once the fault is gone, connecting works (unless the row's own
        // condition still stands).
        if (row.fault && !row.after_first && !row.user_edit_of_auth_survives) {
            auto again = apply(codex, kFirst, "owner-a", row.confirmed);
            EXPECT_TRUE(again) << again.error();
        }
    }
}

TEST_F(ApplyTest, LeftoverSnapshotsOfThisCallAreRemovedButOthersStillMeanDamaged) {
    PathFaults faults;
    faults.op = Op::Rename;
    faults.matches = named("record.json");
    ConfigIo io;
    io.ops = &faults;
    ASSERT_EQ(apply(codex, kFirst, "owner-a", false, io).error(), CANNOT_SAVE_TEXT);
    EXPECT_FALSE(fs::exists(store_dir(codex) / "snapshots"));

    fs::create_directories(store_dir(codex) / "snapshots");
    write_file(store_dir(codex) / "snapshots/keep.backup", "x");
    EXPECT_EQ(apply(codex, kFirst).error(), DAMAGED_TEXT);
    EXPECT_TRUE(fs::exists(store_dir(codex) / "snapshots/keep.backup"));
    EXPECT_EQ(slurp(paths[0]), kUserConfig);
}

// Ends the process just before the `at`-th file operation; with `at` 0 it only counts them.
class CrashAt : public config_file::FileOps {
public:
    int at = 0;
    int seen = 0;
    std::error_code write(int fd, std::string_view data) override { return step() ? FileOps::write(fd, data) : std::error_code(); }
    std::error_code sync(int fd) override { return step() ? FileOps::sync(fd) : std::error_code(); }
    std::error_code rename(int dirfd, const std::string& from, const std::string& to) override {
        return step() ? FileOps::rename(dirfd, from, to) : std::error_code();
    }
    std::error_code remove(int dirfd, const std::string& name) override {
        return step() ? FileOps::remove(dirfd, name) : std::error_code();
    }

private:
    bool step() {
        if (++seen == at) ::_exit(0);
        return true;
    }
};

// A first connection killed at any point never locks the client out: connecting again works, after the
// confirmation only where a file was already replaced; snapshots left without a record are cleared.
TEST_F(ApplyTest, FirstConnectionKilledAtEveryPointCanConnectAgain) {
    CrashAt count;
    ConfigIo counting;
    counting.ops = &count;
    ASSERT_TRUE(apply(codex, kFirst, "owner-a", false, counting));
    ASSERT_GT(count.seen, 3);

    int orphans = 0;
    for (int at = 1; at <= count.seen; ++at) {
        SCOPED_TRACE("killed before file operation " + std::to_string(at));
        fs::remove_all(root);
        write_file(paths[0], kUserConfig);
        fs::remove(paths[1]);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            CrashAt crash;
            crash.at = at;
            ConfigIo io;
            io.ops = &crash;
            (void)apply(codex, kFirst, "owner-a", false, io);
            ::_exit(1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the kill point was never reached";
        if (fs::exists(store_dir(codex) / "snapshots") && !fs::exists(store_dir(codex) / "record.json")) ++orphans;

        auto again = apply(codex, kFirst);
        if (!again && again.error() == CHANGED_TEXT) again = apply(codex, kFirst, "owner-a", true);
        ASSERT_TRUE(again) << again.error();
        EXPECT_EQ(on_disk(paths), (FileList{{paths[0], kFirst[0]}, {paths[1], kFirst[1]}}));
        auto r = record_of(codex);
        ASSERT_TRUE(r);
        EXPECT_TRUE(r->active);
        // The baseline is still the user's own configuration.
        auto baseline = store_of(codex).files(r->baseline);
        ASSERT_TRUE(baseline);
        EXPECT_EQ(*baseline, (FileList{{paths[0], kUserConfig}, {paths[1], std::nullopt}}));
    }
    EXPECT_GT(orphans, 0) << "no kill left snapshots without a record";
}

TEST_F(ApplyTest, SecondApplicationKeepsTheFirstBaseline) {
    ASSERT_TRUE(apply(codex, kFirst));
    const auto first = *record_of(codex);
    EXPECT_TRUE(first.active);
    EXPECT_EQ(first.owner, "owner-a");
    EXPECT_NE(first.baseline, first.applied);
    ASSERT_TRUE(apply(codex, kSecond));
    const auto second = *record_of(codex);
    EXPECT_EQ(second.baseline, first.baseline);
    EXPECT_NE(second.applied, first.applied);
    EXPECT_EQ(slurp(paths[0]), kSecond[0]);
    EXPECT_EQ(*store_of(codex).files(second.baseline), (FileList{{paths[0], kUserConfig}, {paths[1], std::nullopt}}));
}

TEST_F(ApplyTest, ReconnectOverAHandEditNeedsConfirmationAndBacksTheEditUp) {
    ASSERT_TRUE(apply(codex, kFirst));
    write_file(paths[0], "model = \"hand\"\n");
    EXPECT_EQ(apply(codex, kSecond).error(), CHANGED_TEXT);
    EXPECT_EQ(slurp(paths[0]), "model = \"hand\"\n");
    EXPECT_TRUE(root_backups().empty());

    EXPECT_EQ(apply(codex, kSecond, "owner-b", true).error(), OTHER_OWNER_TEXT);
    ASSERT_TRUE(apply(codex, kSecond, "owner-a", true));
    EXPECT_EQ(slurp(paths[0]), kSecond[0]);
    const auto backups = root_backups();
    ASSERT_EQ(backups.size(), 1u);
    auto saved = config_file::read_backup_files_at(root, backups[0], codex, paths);
    ASSERT_TRUE(saved);
    EXPECT_EQ((*saved)[0].text, "model = \"hand\"\n");
}

TEST_F(ApplyTest, InactiveIntegrationOfAnotherAccountDoesNotBlock) {
    ASSERT_TRUE(apply(codex, kFirst, "owner-b"));
    EXPECT_EQ(require_owner(env, root, codex, "owner-a").error(), OTHER_OWNER_TEXT);
    ASSERT_TRUE(disable_at(root, codex, paths));
    EXPECT_TRUE(require_owner(env, root, codex, "owner-a"));
    ASSERT_TRUE(apply(codex, kSecond, "owner-a"));
    EXPECT_EQ(record_of(codex)->owner, "owner-a");
}

TEST_F(ApplyTest, PendingIntegrationRollsBackFilesAndRecord) {
    ASSERT_TRUE(apply(codex, kFirst));
    const auto record_before = slurp(store_dir(codex) / "record.json");
    auto pending = apply(codex, kSecond);
    ASSERT_TRUE(pending);
    EXPECT_TRUE(std::move(*pending).rollback());
    EXPECT_EQ(slurp(paths[0]), kFirst[0]);
    EXPECT_EQ(slurp(paths[1]), kFirst[1]);
    EXPECT_EQ(slurp(store_dir(codex) / "record.json"), record_before);

    // Both are tried even when the files were changed since; the answer is then the cannot-save text.
    auto again = apply(codex, kSecond);
    ASSERT_TRUE(again);
    write_file(paths[0], "model = \"hand\"\n");
    EXPECT_EQ(std::move(*again).rollback().error(), CANNOT_SAVE_TEXT);
    EXPECT_EQ(slurp(paths[0]), "model = \"hand\"\n");
    EXPECT_EQ(slurp(paths[1]), kFirst[1]);
    EXPECT_EQ(slurp(store_dir(codex) / "record.json"), record_before);
}

TEST_F(ApplyTest, FirstApplicationToAMissingFileIsUndoneByDisable) {
    ASSERT_TRUE(apply(codex, kFirst));
    ASSERT_TRUE(disable_at(root, codex, paths));
    EXPECT_EQ(slurp(paths[0]), kUserConfig);
    EXPECT_FALSE(fs::exists(paths[1]));
}

TEST_F(ApplyTest, ClaudeDesktopProfileOfTheOlderNameIsPutBack) {
    Client claude = client_of("claude-desktop");
    auto now = paths_of(claude);
    ASSERT_EQ(now.size(), 4u);
    auto older = *config_file::previous_paths(claude, now);
    // The older layout was applied: the profile then lived in norvex.json.
    write_file(older[0], "{}");
    auto base = store_of(claude, older).snapshot(on_disk(older));
    ASSERT_TRUE(base);
    write_file(older[0], "{\"a\":1}");
    write_file(older[3], "{\"profile\":1}");
    auto applied = store_of(claude, older).snapshot(on_disk(older));
    ASSERT_TRUE(applied);
    put_record(claude, {1, claude.id, claude.client_type, older, *base, *applied, true, "owner-a"});

    auto changes = changes_to(now, {"{\"a\":2}", "{}", "{}", "{\"profile\":2}"});
    auto done = apply_owned_with_reconnect(env, root, claude, changes, "owner-a", false);
    ASSERT_TRUE(done) << done.error();
    EXPECT_FALSE(fs::exists(older[3]));  // untouched since: back to its baseline (absent)
    EXPECT_EQ(slurp(now[3]), "{\"profile\":2}");
    auto r = record_of(claude);
    EXPECT_EQ(r->paths, now);
    EXPECT_EQ(*store_of(claude).files(r->baseline),
              (FileList{{now[0], "{}"}, {now[1], std::nullopt}, {now[2], std::nullopt}, {now[3], std::nullopt}}));
    // A record existed: what was overwritten is kept among the user's backups, in the older layout.
    ASSERT_EQ(root_backups().size(), 1u);
    EXPECT_EQ((*config_file::read_backup_files_at(root, root_backups()[0], claude, older))[3].text, "{\"profile\":1}");
}

}  // namespace
}  // namespace norvex::integration
