// The headless launcher as a real process: `norvex_startup_probe --norvex-run-antigravity OWNER` with a
// sign-in in a real Secret Service, a real database and integration, and a fake `agy` on the safe path.
// Run by the `launches_launcher_process` test under a private session bus; skipped elsewhere.
#include <cstdlib>

#include "account/desktop_account.hpp"
#include "platform/keychain.hpp"
#include "runtime/antigravity_launcher.hpp"
#include "unit/launches/fixture.hpp"

namespace norvex::launches::testing {
namespace {

// Holds what the probe did: `status` is its exit code, or the negated signal number when a signal
// ended it (see `run`), with its captured standard output and error.
struct Ran {
    int status = -1;
    std::string out, err;
};

// Runs the real probe binary against state the fixture prepares: the database the probe opens, a
// session in the system Secret Service, a fake `agy` in HOME's `.local/bin`, and an Antigravity
// CLI integration connected for that session's owner.
class LauncherProcess : public LaunchTest {
protected:
    std::string owner;
    fs::path agy_log = root / "agy.log";
    Client client;

    void SetUp() override {
        // Without the private Secret Service the session below could not be stored where the probe
        // looks for it, so every test is skipped instead of failing.
        if (!std::getenv("NORVEX_REAL_KEYCHAIN")) GTEST_SKIP() << "needs the private Secret Service of launches_launcher_process";
        LaunchTest::SetUp();
        // The probe opens its own database below XDG_DATA_HOME; use that one.
        db.reset();
        // The `norvex` folder under the data folder must exist before the database file is created
        // inside it.
        fs::create_directories(root / "data" / "norvex");
        auto opened = Database::open(root / "data" / "norvex" / "database.db");
        ASSERT_TRUE(opened) << opened.error().display();
        db = std::make_shared<SharedDatabase>(std::move(*opened));
        // The service origins are needed before `site_url` and `antigravity_api_origin` below.
        host.service = service_origins(host.env, false);

        // Mode 0755 lets the launcher execute the copied fake.
        write_file(home / ".local/bin/agy", read_file(NORVEX_SOURCE_DIR "/tests/fakes/fake_agy.sh"), fs::perms(0755));
        auto site = account::site_url({host.service.site});
        ASSERT_TRUE(site);
        account::Session session{"tok_launcher_test_0123456789", "user-1", site->href()};
        owner = session.owner();
        // This is the real system store, not a memory store, because the probe runs as a separate
        // process and reads its session from there.
        ASSERT_TRUE(keychain::system_store()->store(account::kKeychainService, account::keychain_account(site->href()),
                                                    session.render()));
        client = add_client("antigravity-cli", "1.5.15");
        // Version 1.5.15 is the lowest version the launcher accepts, going by the refusal tested
        // below.
        connect(client, owner, 2, runtime::antigravity_api_origin(host), "gemini", "1.5.15");
    }

    // The environment is built from nothing: only these variables, plus the bus address and
    // `extra`, reach the probe. The inherited `GEMINI_API_KEY` lets tests check that the launcher
    // replaces it. Each output pipe keeps at most 65536 bytes, and the run is limited to 120
    // seconds, which must end in a normal exit.
    Ran run(std::vector<std::string> args, process::EnvList extra = {}) {
        process::Command command;
        command.program = NORVEX_STARTUP_PROBE;
        command.args = std::move(args);
        command.env = {{"HOME", home.string()},
                       {"XDG_DATA_HOME", (root / "data").string()},
                       {"PATH", "/usr/bin:/bin"},
                       {"FAKE_AGY_LOG", agy_log.string()},
                       {"GEMINI_API_KEY", "inherited-key"}};
        if (const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS")) command.env.emplace_back("DBUS_SESSION_BUS_ADDRESS", bus);
        for (auto& e : extra) command.env.push_back(std::move(e));
        command.out = process::OutputSpec::pipe(65536);
        command.err = process::OutputSpec::pipe(65536);
        auto result = process::run(command, std::chrono::seconds(120));
        EXPECT_EQ(result.outcome, process::Outcome::Exited);
        // For example, a fake that exits with 3 gives 3.
        return {result.status.kind == process::ExitStatus::Kind::Exited ? result.status.code : -result.status.code,
                result.out, result.err};
    }

    // The fake writes each argument followed by a NUL byte, so the log is split at every NUL:
    // "a\0b\0" gives {"a", "b"}.
    std::vector<std::string> agy_args() {
        std::vector<std::string> out;
        const std::string text = read_file(agy_log);
        for (std::size_t at = 0; at < text.size();) {
            const auto end = text.find('\0', at);
            out.push_back(text.substr(at, end - at));
            at = end + 1;
        }
        return out;
    }
};

// The fake's exit code 3 must come back unchanged, and the launcher must print nothing of its own.
TEST_F(LauncherProcess, RunsTheCliWithTheProfileAndPassesItsStatusThrough) {
    auto ran = run({"--norvex-run-antigravity", owner, "ignored"}, {{"FAKE_AGY_EXIT", "3"}});
    EXPECT_EQ(ran.status, 3) << ran.err;
    EXPECT_EQ(ran.err, "");
    const auto paths = *config_file::client_config_paths(host.env, client);
    const std::string settings = read_file(paths[0]);
    EXPECT_NE(settings.find('\n'), std::string::npos) << "the settings span lines and still pass as one argument";
    // The settings file's whole text is a single argument, even though it spans several lines.
    EXPECT_EQ(agy_args(), (std::vector<std::string>{"--settings", settings, "--model", "Norvex · norvex-m"}));
    const std::string env = read_file(agy_log.string() + ".env");
    // The inherited key is replaced by the provider's key from the integration.
    EXPECT_NE(env.find("GEMINI_API_KEY=sk-test-0123456789abcdef\n"), std::string::npos) << env;
    EXPECT_EQ(env.find("inherited-key"), std::string::npos);
    EXPECT_NE(env.find("GOOGLE_GEMINI_BASE_URL=" + runtime::antigravity_api_origin(host) + "\n"), std::string::npos);
    EXPECT_NE(env.find("XDG_DATA_HOME="), std::string::npos) << "the launcher's own environment is kept";

    // When the CLI is ended by a signal, the launcher reports 1, not a negative status.
    ran = run({"--norvex-run-antigravity", owner}, {{"FAKE_AGY_SIGNAL", "TERM"}});
    EXPECT_EQ(ran.status, 1);
    EXPECT_EQ(ran.err, "");
    ran = run({"--norvex-run-antigravity", owner});
    EXPECT_EQ(ran.status, 0) << ran.err;
}

// Each refusal must print its text followed by a newline on standard error, print nothing on
// standard output, exit 1 and never start `agy`. The log is removed before each run, so its
// absence proves that `agy` did not start.
TEST_F(LauncherProcess, RefusalsPrintTheTextAndExitWithOne) {
    const auto expect_refused = [&](std::vector<std::string> args, const std::string& text) {
        fs::remove(agy_log);
        auto ran = run(std::move(args));
        EXPECT_EQ(ran.status, 1);
        EXPECT_EQ(ran.out, "");
        EXPECT_EQ(ran.err, text + "\n");
        EXPECT_FALSE(fs::exists(agy_log)) << "agy must not start";
    };
    // Both a missing owner argument and an owner without a stored session get the same answer.
    expect_refused({"--norvex-run-antigravity"}, "DESKTOP_AUTH_REQUIRED");
    expect_refused({"--norvex-run-antigravity", "someone-else"}, "DESKTOP_AUTH_REQUIRED");

    // This file makes the fake report 1.5.14, one below the minimum.
    write_file(home / ".fake-agy-version", "agy 1.5.14\n");
    expect_refused({"--norvex-run-antigravity", owner}, "自动接入需要 macOS 上的 Antigravity CLI 1.5.15 或更新的 1.5.x 版本。");
    fs::remove(home / ".fake-agy-version");

    const auto paths = *config_file::client_config_paths(host.env, client);
    const std::string settings = read_file(paths[0]);
    // Appending a single space is enough to make the file differ from what the integration wrote.
    write_file(paths[0], settings + " ");
    // Edited by hand: the integration no longer matches, so the account's integration is not enabled.
    expect_refused({"--norvex-run-antigravity", owner}, "请先为当前账号接入 Antigravity CLI。");
    write_file(paths[0], settings);

    fs::remove(home / ".local/bin/agy");
    expect_refused({"--norvex-run-antigravity", owner}, "未找到 Antigravity CLI，请重新检测。");
}

}  // namespace
}  // namespace norvex::launches::testing
