// Temporary files left beside a configuration file by a write that stopped before its rename.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>

#include "unit/config/config_fixture.hpp"
#include "config/config_transaction.hpp"

namespace norvex::config_file {
namespace {

using testing::names_in;
using testing::slurp;
using testing::TempDir;
using testing::write_file;

// A lowercase, hyphenated UUID. The kept names below alter its case, one digit or its hyphens, to
// show that only this exact shape counts as a leftover.
constexpr const char* kUuid = "0f0e1d2c-3b4a-4596-8877-665544332211";

// Whole seconds since the epoch from the system clock. This is the unit the ConfigIo clock works
// in; later_io adds 7200 of them, which is two hours.
std::int64_t wall_now() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// A clock two hours ahead: every file made now looks two hours old.
ConfigIo later_io(FileOps* ops = &system_file_ops()) { return ConfigIo{ops, [] { return wall_now() + 7200; }}; }

// Each test gets its own temporary root. Backups live under that root, and the fixed client is
// what write_transaction records.
class StaleTemporaries : public ::testing::Test {
protected:
    TempDir tmp;
    fs::path backups = tmp / "backups";
    Client client = [] {
        Client c;
        c.id = "client-1";
        c.name = "Codex";
        return c;
    }();
};

// Of all the names created here, only `ours` in cfg is expected to vanish. The same shape in
// another folder, near-miss names, a file not old by the clock, a directory and a symlink all
// stay.
TEST_F(StaleTemporaries, TheNextTransactionInAFolderRemovesOnlyOurOwnLeftovers) {
    const fs::path cfg = tmp / "cfg", elsewhere = tmp / "elsewhere";
    const std::string ours = std::string(".norvex-") + kUuid + ".tmp";
    // The leftover holds a key-like line, the kind of text a write cut off before its rename
    // leaves behind.
    write_file(cfg / ours, "api_key = \"sk-left-behind\"\n");
    // Same name, but in a sibling folder the transaction never writes into, so the sweep must not
    // reach it.
    write_file(elsewhere / ours, "not in a folder the transaction writes in\n");
    const std::vector<std::string> kept = {
        std::string(".norvex-") + kUuid + ".tmp.bak",
        ".norvex-0F0E1D2C-3B4A-4596-8877-665544332211.tmp",  // upper case
        ".norvex-0f0e1d2c-3b4a-1596-8877-665544332211.tmp",  // not version 4
        ".norvex-0f0e1d2c3b4a45968877665544332211.tmp",      // not hyphenated
        std::string(".other-") + kUuid + ".tmp",
        "settings.json",
    };
    for (const auto& name : kept) write_file(cfg / name, "x");
    // Correctly named, but its modification time is set two hours ahead. The later_io clock is
    // also two hours ahead, so this file's age comes out near zero and it is kept.
    const std::string fresh = ".norvex-11111111-2222-4333-8444-555555555555.tmp";
    write_file(cfg / fresh, "x");
    fs::last_write_time(cfg / fresh, fs::file_time_type::clock::now() + std::chrono::hours(2));
    // A directory with a leftover's name is kept.
    const std::string folder = ".norvex-22222222-2222-4333-8444-555555555555.tmp";
    fs::create_directories(cfg / folder);
    // A symlink with a leftover's name, pointing at the sibling folder's file, is kept, and so is
    // its target.
    const std::string link = ".norvex-33333333-2222-4333-8444-555555555555.tmp";
    fs::create_symlink(elsewhere / ours, cfg / link);

    // With this clock, the leftover in cfg, written moments ago, looks two hours old.
    const ConfigIo io = later_io();
    auto tx = write_transaction(backups, client, {{cfg / "config.toml", std::nullopt, "model = \"m\"\n"}}, io);
    ASSERT_TRUE(tx) << tx.error();

    // The expected listing is every kept name, plus the three same-shaped survivors and the new
    // config file, sorted to compare with names_in.
    auto expected = kept;
    for (const auto& name : {fresh, folder, link, std::string("config.toml")}) expected.push_back(name);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names_in(cfg), expected);
    EXPECT_TRUE(slurp(elsewhere / ours)) << "only folders the transaction writes in are cleared";
}

TEST_F(StaleTemporaries, AFileOfAnotherUserStays) {
    // Giving a file to another owner needs root, so the test skips for any other user.
    if (::geteuid() != 0) GTEST_SKIP() << "needs the right to give a file away";
    const fs::path cfg = tmp / "cfg";
    const fs::path theirs = cfg / (std::string(".norvex-") + kUuid + ".tmp");
    write_file(theirs, "x");
    // The file now belongs to an owner other than the running process, so its age alone must not
    // get it removed.
    ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
    // The sweep is called directly with the later clock, so the file is old enough and only its
    // owner keeps it.
    remove_stale_temporaries(cfg, later_io());
    EXPECT_TRUE(fs::exists(theirs));
}

// Clears the folder from inside a replacement, between its temporary file's write and its rename.
struct SweepBeforeRename : FileOps {
    std::function<void()> sweep;
    // The sweep runs after the temporary file is written and before it is renamed onto the target,
    // the same point at which a stopped write would leave it behind.
    std::error_code rename(int dirfd, const std::string& from, const std::string& to) override {
        if (sweep) sweep();
        return FileOps::rename(dirfd, from, to);
    }
};

TEST_F(StaleTemporaries, AReplacementStillRunningKeepsItsFile) {
    const fs::path target = tmp / "cfg" / "config.toml";
    SweepBeforeRename ops;
    // Its temporary file looks old to this clock; only the record of live replacements saves it.
    ops.sweep = [&] { remove_stale_temporaries(target.parent_path(), later_io()); };
    // The replacement itself runs with no clock; only the sweep inside it uses the later one.
    const ConfigIo io{&ops, nullptr};
    ASSERT_TRUE(atomic_replace(target, "model = \"m\"\n", io));
    EXPECT_EQ(slurp(target), "model = \"m\"\n");
    // The rename found its source and nothing stray remains: the folder ends with just the target.
    EXPECT_EQ(names_in(target.parent_path()), std::vector<std::string>{"config.toml"});
}

}  // namespace
}  // namespace norvex::config_file
