/*
 * Tests the multi-file configuration transaction. replace_transaction and write_transaction take
 * change entries, each a path, its expected current text and its new text, for a fixture's three
 * files. They write a backup record first, then replace, create or remove each file, and roll back
 * what they wrote when a later step fails. FileOps subclasses inject faults or outside edits after
 * a chosen call or rename. The fixture sets the files up in SetUp, and the looping tests reset
 * them and the backup folder per case. Records are read back with load_backup and
 * read_backup_files_at to check that they restore the original texts.
 */
#include <gtest/gtest.h>

#include <functional>

#include "unit/config/config_fixture.hpp"
#include "config/config_transaction.hpp"

namespace norvex::config_file {
namespace {

using testing::FaultyOps;
using testing::names_in;
using testing::slurp;
using testing::TempDir;
using testing::write_file;

// Runs `hook` after the n-th rename (counted from 1), as another program would between two writes.
struct HookOps : FileOps {
    // Counts renames through these ops. The backup record takes none (see the call tally below),
    // so rename 1 is the first config file's.
    int renames = 0;
    int after_rename = 0;
    std::function<void()> hook;
    std::error_code rename(int dirfd, const std::string& from, const std::string& to) override {
        auto ec = FileOps::rename(dirfd, from, to);
        // The hook fires after the rename has been made, so that file already holds its new text
        // when the outside edit lands.
        if (++renames == after_rename && hook) hook();
        return ec;
    }
};

class Transactions : public ::testing::Test {
protected:
    TempDir tmp;
    // Set in SetUp; several tests point backups at a fresh folder for each case.
    fs::path backups, a, b, c;
    Client client;

    void SetUp() override {
        backups = tmp / "backups";
        a = tmp / "cfg/a.toml";
        b = tmp / "cfg/b.json";
        c = tmp / "cfg/c.env";
        client.id = "client-1";
        client.name = "Codex";
        // b is left absent so the changes create it; a and c hold exactly the texts changes()
        // expects.
        write_file(a, "a = 1\n");
        write_file(c, "C=1\n");
    }

    // a modified, b created, c removed.
    std::vector<ChangeEntry> changes() const {
        return {{a, "a = 1\n", "a = 2\n"}, {b, std::nullopt, "{\"b\":2}"}, {c, "C=1\n", std::nullopt}};
    }

    void expect_originals() const {
        EXPECT_EQ(slurp(a), "a = 1\n");
        EXPECT_EQ(slurp(b), std::nullopt);
        EXPECT_EQ(slurp(c), "C=1\n");
    }

    // Accepts either text of each file but never a mix; b and c may also be absent.
    void expect_each_old_or_new() const {
        const auto sa = slurp(a), sb = slurp(b), sc = slurp(c);
        EXPECT_TRUE(sa == "a = 1\n" || sa == "a = 2\n") << sa.value_or("<none>");
        EXPECT_TRUE(!sb || sb == "{\"b\":2}") << *sb;
        EXPECT_TRUE(!sc || sc == "C=1\n") << *sc;
    }

    // Full paths of the entries in the backup folder, one per record.
    std::vector<fs::path> records() const {
        std::vector<fs::path> out;
        for (const auto& name : names_in(backups)) out.push_back(backups / name);
        return out;
    }

    // Puts the record's texts back with plain guarded writes and checks that they are the originals.
    void expect_record_restores_originals(const fs::path& record) {
        // Reads this client's saved text for each of a, b and c out of the record.
        auto entries = read_backup_files_at(backups, record, client, {a, b, c});
        ASSERT_TRUE(entries) << entries.error();
        // Each entry is written back on its own, outside any transaction, so the record alone must
        // suffice.
        for (const auto& e : *entries) ASSERT_TRUE(restore_original(e.path, e.text));
        expect_originals();
    }
};

TEST_F(Transactions, SuccessWritesEveryFileAfterARecordOfTheOldTexts) {
    ConfigIo io;
    // A fixed clock, so the record's timestamp can be checked as 42.
    io.now = [] { return std::int64_t{42}; };
    auto tx = replace_transaction(backups, client, changes(), io);
    ASSERT_TRUE(tx) << tx.error();
    EXPECT_EQ(slurp(a), "a = 2\n");
    EXPECT_EQ(slurp(b), "{\"b\":2}");
    EXPECT_FALSE(fs::exists(c));
    // A file the transaction creates gets mode 0600.
    EXPECT_EQ(testing::mode_of(b), 0600u);
    EXPECT_EQ(tx->prior, (std::vector<FileEntry>{{a, "a = 1\n"}, {b, std::nullopt}, {c, "C=1\n"}}));
    EXPECT_EQ(tx->written, (std::vector<FileEntry>{{a, "a = 2\n"}, {b, "{\"b\":2}"}, {c, std::nullopt}}));
    // One transaction leaves exactly one record; its content is a's old text and its timestamp the
    // clock's 42.
    ASSERT_EQ(records().size(), 1u);
    auto loaded = load_backup(backups, records()[0]);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->second.content, "a = 1\n");
    EXPECT_EQ(loaded->second.timestamp, 42);
    // No temporary file remains in cfg and c is gone.
    EXPECT_EQ(names_in(tmp / "cfg"), (std::vector<std::string>{"a.toml", "b.json"}));

    // Undone later by its holder: the removed file comes back, the created one goes.
    ASSERT_TRUE(tx->rollback());
    expect_originals();
}

// The entries are const and passed as an lvalue, so the transaction copies them and they keep
// their texts afterwards.
TEST_F(Transactions, EntriesLentRatherThanHandedOverStayAsTheyWere) {
    const auto entries = changes();
    auto tx = replace_transaction(backups, client, entries);
    ASSERT_TRUE(tx) << tx.error();
    EXPECT_EQ(entries[0].expected, "a = 1\n");
    EXPECT_EQ(entries[0].new_text, "a = 2\n");
    EXPECT_EQ(tx->prior, (std::vector<FileEntry>{{a, "a = 1\n"}, {b, std::nullopt}, {c, "C=1\n"}}));
    EXPECT_EQ(tx->written, (std::vector<FileEntry>{{a, "a = 2\n"}, {b, "{\"b\":2}"}, {c, std::nullopt}}));
}

// Matching bytes are not enough: the current text must also decode as UTF-8, and the refusal comes
// before any record is written.
TEST_F(Transactions, AFileHoldingTheExpectedBytesMustStillBeUtf8) {
    write_file(a, "a = \"\xFF\"\n");
    auto tx = write_transaction(backups, client, {{a, "a = \"\xFF\"\n", "a = 2\n"}});
    ASSERT_FALSE(tx);
    EXPECT_EQ(tx.error(), "Cannot read config: stream did not contain valid UTF-8");
    EXPECT_TRUE(records().empty());
}

TEST_F(Transactions, WriteTransactionReplacesEachFile) {
    auto tx = write_transaction(backups, client, {{a, "a = 1\n", "a = 3\n"}, {b, std::nullopt, "{}"}});
    ASSERT_TRUE(tx) << tx.error();
    EXPECT_EQ(slurp(a), "a = 3\n");
    EXPECT_EQ(slurp(b), "{}");
}

// Each case fails a check made before the backup record. Examples: a exists but the entry expects
// none; "cfg//a.toml" names the same file as a and is caught as a duplicate; a text one byte over
// CONFIG_SIZE_LIMIT is refused.
TEST_F(Transactions, RefusalsBeforeAnythingIsWrittenLeaveNoRecord) {
    struct Case {
        const char* what;
        std::vector<ChangeEntry> entries;
        std::string error;
    } cases[] = {
        {"file appeared", {{a, std::nullopt, "x"}}, "Configuration changed while preparing the update; original preserved"},
        {"file differs", {{a, "a = 0\n", "x"}}, "Configuration changed while preparing the update; original preserved"},
        {"file vanished", {{b, "old", "x"}}, "Configuration changed while preparing the update; original preserved"},
        {"same path twice", {{a, "a = 1\n", "x"}, {tmp.path().string() + "/cfg//a.toml", "a = 1\n", "y"}},
         "Duplicate transaction paths"},
        {"too large", {{a, "a = 1\n", std::string(CONFIG_SIZE_LIMIT + 1, 'x')}}, "Config exceeds 8 MiB safety limit"},
    };
    for (const auto& k : cases) {
        auto tx = replace_transaction(backups, client, k.entries);
        ASSERT_FALSE(tx) << k.what;
        EXPECT_EQ(tx.error(), k.error) << k.what;
        // Not even the backup folder is created.
        EXPECT_FALSE(fs::exists(backups)) << k.what;
        expect_originals();
    }
}

// b is recorded as "b0", then edited after a's rename, so b's check fails partway through.
TEST_F(Transactions, ExternalChangeMidwayRollsBackWhatWasWritten) {
    write_file(b, "b0");
    const std::vector<ChangeEntry> entries{{a, "a = 1\n", "a = 2\n"}, {b, "b0", "b1"}, {c, "C=1\n", "C=2\n"}};
    HookOps ops;
    // Rename 1 is a's, since the backup record is written without a rename.
    ops.after_rename = 1;  // after the first file was written
    ops.hook = [&] { write_file(b, "edited by the user"); };
    ConfigIo io{&ops, {}};
    auto tx = replace_transaction(backups, client, entries, io);
    ASSERT_FALSE(tx);
    ASSERT_EQ(records().size(), 1u);
    // The error carries the rollback's result and the record's path. a returns to its old text
    // while b keeps the outside edit.
    EXPECT_EQ(tx.error(), "Config changed externally; transaction aborted; rollback: Ok(()); backup " + records()[0].string());
    EXPECT_EQ(slurp(a), "a = 1\n");
    EXPECT_EQ(slurp(b), "edited by the user");
    EXPECT_EQ(slurp(c), "C=1\n");
    EXPECT_EQ(read_backup_files_at(backups, records()[0], client, {a, b, c}).value(),
              (std::vector<FileEntry>{{a, "a = 1\n"}, {b, "b0"}, {c, "C=1\n"}}));
}

// Here a itself is edited after its rename, so rollback finds a no longer holding its written
// text. It leaves a alone, and that refusal is embedded in the transaction's error.
TEST_F(Transactions, RollbackNeverOverwritesAFileChangedAfterItWasWritten) {
    write_file(b, "b0");
    const std::vector<ChangeEntry> entries{{a, "a = 1\n", "a = 2\n"}, {b, "b0", "b1"}, {c, "C=1\n", "C=2\n"}};
    HookOps ops;
    ops.after_rename = 1;
    ops.hook = [&] {
        write_file(a, "user's \"a\"\n");
        write_file(b, "edited");
    };
    ConfigIo io{&ops, {}};
    auto tx = replace_transaction(backups, client, entries, io);
    ASSERT_FALSE(tx);
    EXPECT_EQ(tx.error(), "Config changed externally; transaction aborted; rollback: Err(\"" + a.string() +
                              " changed externally; not overwritten\"); backup " + records()[0].string());
    EXPECT_EQ(slurp(a), "user's \"a\"\n");
}

// b's new text equals its old one, so b matches both times. After the first rollback, a holds its
// old text rather than the written one, so the second rollback refuses a.
TEST_F(Transactions, RollingBackTwiceComparesAgain) {
    write_file(b, "same");
    auto tx = replace_transaction(backups, client, {{a, "a = 1\n", "a = 2\n"}, {b, "same", "same"}});
    ASSERT_TRUE(tx);
    ASSERT_TRUE(tx->rollback());
    auto again = tx->rollback();
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), a.string() + " changed externally; not overwritten");
    EXPECT_EQ(slurp(a), "a = 1\n");
    EXPECT_EQ(slurp(b), "same");
}

// With no entries, a record is still written, with no files and empty content, and rolling back
// succeeds.
TEST_F(Transactions, EmptyTransactionStillWritesARecord) {
    auto tx = replace_transaction(backups, client, {});
    ASSERT_TRUE(tx);
    EXPECT_TRUE(tx->prior.empty() && tx->written.empty());
    ASSERT_EQ(records().size(), 1u);
    auto loaded = load_backup(backups, records()[0]);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->second.files, std::vector<BackupFile>{});
    EXPECT_EQ(loaded->second.content, "");
    EXPECT_TRUE(tx->rollback());
}

// fail_at counts every FileOps call in order, per the tally: 8 is b's write, 10 b's rename, 11 b's
// folder flush. All three come after the record, so each error ends with a successful rollback and
// the record's path.
TEST_F(Transactions, FailedWriteTextsNameTheCauseTheRollbackAndTheRecord) {
    // Backup: write, flush, folder flush (3). File a: write, flush, rename, folder flush (4..7). File b: 8..11.
    struct Case {
        int fail_at;
        std::string cause;
    } cases[] = {
        {10, "Atomic config replacement failed; original preserved: Permission denied (os error 13)"},
        {11, "Config replaced, but directory persistence failed: Input/output error (os error 5)"},
        {8, "Cannot persist file: No space left on device (os error 28)"},
    };
    for (const auto& k : cases) {
        // A fresh backup folder per case lets records() see only this case's record. The cfg files
        // need no reset because each case's rollback restores them, as expect_originals checks.
        TempDir fresh;
        backups = fresh / "backups";
        FaultyOps ops;
        ops.fail_at = k.fail_at;
        auto tx = replace_transaction(backups, client, changes(), ConfigIo{&ops, {}});
        ASSERT_FALSE(tx);
        ASSERT_EQ(records().size(), 1u);
        EXPECT_EQ(tx.error(), "Config transaction failed: " + k.cause + "; rollback: Ok(()); backup " + records()[0].string());
        expect_originals();
    }
}

// Every write, flush, rename and removal of a three-file transaction fails in turn, once (a passing fault) and
// from then on (a full disk). Each file must hold its old or its new text, whole; after a passing fault every
// file is back to its old text; and the record left behind restores the old texts in every case.
TEST_F(Transactions, EveryFailurePointLeavesWholeTextsAndARestorableRecord) {
    // The total is 3 calls for the record, 4 for a, 4 for b and 1 to remove c, which makes 12.
    const int total_ops = 3 + 4 + 4 + 1;
    for (int n = 1; n <= total_ops; ++n) {
        for (bool persistent : {false, true}) {
            SCOPED_TRACE("failing call " + std::to_string(n) + (persistent ? " onwards" : " once"));
            TempDir fresh;
            backups = fresh / "backups";
            write_file(a, "a = 1\n");
            fs::remove(b);
            write_file(c, "C=1\n");
            FaultyOps ops;
            (persistent ? ops.fail_from : ops.fail_at) = n;
            auto tx = replace_transaction(backups, client, changes(), ConfigIo{&ops, {}});
            ASSERT_FALSE(tx);
            expect_each_old_or_new();
            // No temporary file of the transaction is left in cfg, whatever call failed.
            for (const auto& name : names_in(tmp / "cfg")) EXPECT_FALSE(name.starts_with(".norvex-")) << name;
            // With a single fault, the rollback's own calls succeed, so every file is back.
            if (!persistent) expect_originals();
            auto recs = records();
            // Calls 1 and 2 are the record's write and flush, and failing them stops before any
            // config file is touched. From call 3, the folder flush, a record already exists.
            if (n <= 2) {
                EXPECT_TRUE(recs.empty());  // the record could not be written: nothing else was touched
                expect_originals();
                continue;
            }
            ASSERT_EQ(recs.size(), 1u);
            // Even after a full-disk failure, the record by itself brings the originals back.
            expect_record_restores_originals(recs[0]);
        }
    }
}

}  // namespace
}  // namespace norvex::config_file
