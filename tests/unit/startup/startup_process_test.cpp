// The start-up sequence run as a real process (the probe's desktop runner prints "desktop").
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "main/startup.hpp"
#include "unit/database/db_fixture.hpp"

using namespace norvex;
using namespace norvex::testing;

namespace {

// A status of -1 means the spawn failed or the child did not exit normally, so such a run fails
// any check against a real exit code.
struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs the probe with exactly the given environment and nothing inherited. Its stdin comes from
// /dev/null, and its stdout and stderr go to files in scratch. The function waits for the child
// and then reads both files back, so callers see the complete output.
Outcome run_probe(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                  const PrivateDir& scratch) {
    const auto out_path = scratch / "probe.out";
    const auto err_path = scratch / "probe.err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // O_TRUNC matters because a single test runs the probe several times into the same files.
    // Without it, a shorter later output would keep the tail of an earlier one.
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);

    // argv[0] is the probe's own path, followed by the caller's arguments.
    std::vector<std::string> argv_text{NORVEX_STARTUP_PROBE};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The char pointers point into argv_text and env_text. Those vectors are neither resized nor
    // destroyed until after the spawn, so the pointers stay valid.
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_text;
    for (const auto& [k, v] : env) env_text.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);

    Outcome outcome;
    pid_t pid = 0;
    // posix_spawn reports failure through its return value rather than errno, which is why rc is
    // what gets printed.
    int rc = posix_spawn(&pid, NORVEX_STARTUP_PROBE, &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        ADD_FAILURE() << "spawn failed: " << rc;
        return outcome;
    }
    int wstatus = 0;
    // The wait must come before the reads, or the files could still be partly written.
    waitpid(pid, &wstatus, 0);
    // A death by signal is mapped to -1, the same value a spawn failure leaves.
    outcome.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    outcome.out = read_bytes(out_path);
    outcome.err = read_bytes(err_path);
    return outcome;
}

// gtest builds a fresh fixture for each test, so every test gets its own home_ and scratch_, and
// data directories and output files do not carry over between tests.
class Startup : public ::testing::Test {
protected:
    // HOME and XDG_DATA_HOME both point inside home_, so the probe's data directory resolves to
    // data/norvex, which is what data_dir() expects.
    std::map<std::string, std::string> env() const {
        return {{"HOME", (home_ / "home").string()}, {"XDG_DATA_HOME", (home_ / "data").string()}};
    }
    fs::path data_dir() const { return home_ / "data" / "norvex"; }
    Outcome run(const std::vector<std::string>& args, std::map<std::string, std::string> extra = {}) {
        auto vars = env();
        // Extra entries add to the base environment or replace its values; passing HOME, for
        // example, would override the fixture's own.
        for (auto& [k, v] : extra) vars[k] = v;
        return run_probe(args, vars, scratch_);
    }

    PrivateDir home_;
    PrivateDir scratch_;
};

}  // namespace

TEST_F(Startup, DesktopModeCreatesDataDirectoryAndReusesDatabase) {
    auto first = run({});
    EXPECT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(first.out, "desktop\n");
    EXPECT_EQ(first.err, "");
    ASSERT_TRUE(fs::is_regular_file(data_dir() / "database.db"));

    // A marker row survives the second start: the same file is opened, not recreated.
    raw_exec(data_dir() / "database.db",
             "INSERT INTO clients (id, name, type, created_at, updated_at) VALUES ('keep', 'K', 'codex', 1, 1)");
    // The second start must open the existing file. A recreated database would lose the marker
    // row, and the count below would be 0 instead of 1.
    auto second = run({});
    EXPECT_EQ(second.status, 0) << second.err;
    auto db = open_db(data_dir() / "database.db");
    auto conn = db.acquire();
    auto count = sqlite::fetch_one<int64_t>(**conn, "SELECT COUNT(*) AS n FROM clients", {},
                                            [](const sqlite::Row& r) { return r.int64("n"); });
    EXPECT_EQ(count.value(), 1);
}

// The switch only takes effect when it is exactly the first argument. The match is case-sensitive,
// does not accept an "=owner" form, and does not accept a trailing space. Anything after the
// switch is ignored for this decision.
TEST_F(Startup, SwitchOnlyCountsWhenExactlyFirst) {
    struct Case {
        std::vector<std::string> args;
        bool launcher;
    };
    const Case cases[] = {
        {{"--norvex-run-antigravity"}, true},
        {{"--norvex-run-antigravity", "owner-1", "extra"}, true},
        {{"other", "--norvex-run-antigravity"}, false},
        {{"--NORVEX-RUN-ANTIGRAVITY", "owner"}, false},
        {{"--norvex-run-antigravity=owner"}, false},
        {{"--norvex-run-antigravity "}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0]);
        auto o = run(c.args);
        // In launcher mode nothing goes to stdout. Exit status 1 together with a non-empty,
        // newline-terminated stderr is the refusal these runs expect.
        if (c.launcher) {
            EXPECT_EQ(o.status, 1);
            EXPECT_EQ(o.out, "");
            // Nobody is signed in here: the launcher's owner check refuses (the text is the keychain's or
            // "DESKTOP_AUTH_REQUIRED"); the launcher's own checks are in tests/unit/launches.
            EXPECT_FALSE(o.err.empty());
            EXPECT_EQ(o.err.back(), '\n');
        } else {
            EXPECT_EQ(o.status, 0) << o.err;
            EXPECT_EQ(o.out, "desktop\n");
        }
        // The data directory and database exist in both modes, so the database is opened whichever
        // branch ran.
        EXPECT_TRUE(fs::exists(data_dir() / "database.db")) << "the database is opened in every mode";
    }
}

// Taken together, the cases show what NORVEX_CODEX_DESKTOP_NATIVE_BIN must be: an absolute path,
// with no trailing slash, whose last component is exactly "codex", and that resolves, through
// links, to an existing regular file. A link pointing at a valid file is still refused when the
// link's own name is not "codex".
TEST_F(Startup, CodexSwitchDecidesBeforeAnythingIsCreated) {
    const auto bin = scratch_ / "bin";
    fs::create_directories(bin / "dir" / "codex");
    write_bytes(bin / "codex", "#!/bin/sh\n");
    // Only the valid target is made executable, so a valid case can actually run it and exit 0.
    fs::permissions(bin / "codex", fs::perms::owner_all);
    write_bytes(bin / "codex-x", "#!/bin/sh\n");
    fs::create_symlink(bin / "codex", bin / "link" );
    fs::create_directories(bin / "via");
    fs::create_symlink(bin / "codex", bin / "via" / "codex");
    fs::create_symlink(bin / "dir" / "codex", bin / "via-dir-codex");
    fs::create_directories(bin / "dangling");
    fs::create_symlink(bin / "missing", bin / "dangling" / "codex");
    struct Case {
        const char* name;
        std::string value;
        bool valid;
    };
    const Case cases[] = {
        {"empty", "", false},
        {"relative", "bin/codex", false},
        {"directory named codex", (bin / "dir" / "codex").string(), false},
        {"name only begins with codex", (bin / "codex-x").string(), false},
        {"absent", (bin / "nothing" / "codex").string(), false},
        {"capital letters", (bin / "Codex").string(), false},
        {"link named otherwise", (bin / "link").string(), false},
        {"dangling link", (bin / "dangling" / "codex").string(), false},
        {"trailing slash", (bin / "codex").string() + "/", false},
        {"regular file", (bin / "codex").string(), true},
        {"link to a regular file", (bin / "via" / "codex").string(), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto o = run({}, {{"NORVEX_CODEX_DESKTOP_NATIVE_BIN", c.value}});
        // A valid path runs it (an empty script here, so status 0); any other value ends silently with 1.
        EXPECT_EQ(o.status, c.valid ? 0 : 1);
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.err, "");
        // Neither home folder exists after any case, which shows the variable is checked before
        // the data directory or the database is touched.
        EXPECT_FALSE(fs::exists(home_ / "data")) << "nothing may be created";
        EXPECT_FALSE(fs::exists(home_ / "home"));
    }
}

// 8192 bytes of '!' are not an SQLite file. Both modes must fail with status 101 and the same
// message, and the file must be left byte for byte as it was.
TEST_F(Startup, BrokenDatabaseIsFatalInEveryMode) {
    fs::create_directories(data_dir());
    const std::string garbage(8192, '!');
    write_bytes(data_dir() / "database.db", garbage);
    // The first argument list is desktop mode; the second is launcher mode with an owner argument.
    for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"--norvex-run-antigravity", "o"}}) {
        auto o = run(args);
        EXPECT_EQ(o.status, 101);
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.err, "Failed to initialize database: Database(Database(SqliteError { code: 26, message: \"file is "
                         "not a database\" }))\n");
    }
    EXPECT_EQ(read_bytes(data_dir() / "database.db"), garbage);
}

TEST_F(Startup, ChangedMigrationIsFatalAndKeepsTheFile) {
    ASSERT_EQ(run({}).status, 0);
    // Overwriting the stored checksum of migration 5 makes it disagree with the migration itself,
    // so the next start has to refuse.
    raw_exec(data_dir() / "database.db", "UPDATE _schema_migrations SET checksum = zeroblob(48) WHERE version = 5");
    // The bytes are snapshotted after the edit, so the final comparison proves the failed start
    // wrote nothing.
    const std::string before = read_bytes(data_dir() / "database.db");
    auto o = run({});
    EXPECT_EQ(o.status, 101);
    EXPECT_EQ(o.out, "");
    EXPECT_TRUE(o.err.starts_with("Failed to initialize database: Other(\"migration 5")) << o.err;
    EXPECT_EQ(read_bytes(data_dir() / "database.db"), before);
}

TEST_F(Startup, DataDirectoryThatCannotBeCreatedIsFatal) {
    // A plain file sitting where the data folder's parent should be makes directory creation fail
    // at the OS level.
    write_bytes(home_ / "data", "a file where a folder should be");
    auto o = run({});
    EXPECT_EQ(o.status, 101);
    EXPECT_EQ(o.out, "");
    EXPECT_TRUE(o.err.starts_with("Failed to create app data directory: Os { code: ")) << o.err;
}

// With no home and no XDG data location, start-up cannot find a data directory. It must print the
// message, return 101 and never call the runner.
TEST(StartupInProcess, NoHomeDirectoryIsFatal) {
    Environment env;  // no HOME, no XDG_DATA_HOME, no account home
    bool reached = false;
    char arg0[] = "norvex";
    char* argv[] = {arg0, nullptr};
    ::testing::internal::CaptureStderr();
    // The runner receives the shared database, and whatever it returns becomes run_startup's
    // status.
    int status = run_startup(1, argv, env, [&](std::shared_ptr<SharedDatabase>) {
        reached = true;
        return 0;
    });
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Failed to get data directory\n");
    EXPECT_EQ(status, 101);
    EXPECT_FALSE(reached);
}

TEST(StartupInProcess, DesktopRunnerGetsAWorkingDatabaseAndItsStatus) {
    PrivateDir dir;
    Environment env;
    env.vars = {{"XDG_DATA_HOME", dir.path().string()}};
    char arg0[] = "norvex";
    char* argv[] = {arg0, nullptr};
    // Returning 7 only after a successful ping ties the expected status both to the runner having
    // run and to the database working; a failure returns 0 instead.
    int status = run_startup(1, argv, env, [](std::shared_ptr<SharedDatabase> db) {
        auto conn = db->lock()->acquire();
        return conn && (*conn)->ping() ? 7 : 0;
    });
    EXPECT_EQ(status, 7);
}
