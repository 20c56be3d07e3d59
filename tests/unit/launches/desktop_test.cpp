// Claude Desktop and Codex Desktop restarts and the Antigravity CLI terminal launch, with recording
// stand-ins for osascript, open, codesign and the terminal.
#include "unit/launches/fixture.hpp"

#include <atomic>
#include <future>

namespace norvex::launches::testing {
namespace {

using Calls = std::vector<std::vector<std::string>>;

// Answer used when the quit script fails or runs past its limit. The "still running" and "quit
// times out" cases both expect it.
const std::string kClaudeQuit = "Claude 未正常退出或重启被取消。配置已保留，请保存内容后手动退出并重开；不会强制结束进程。";
const std::string kCodexQuit = "Codex Desktop 未正常退出或重启被取消。配置已保留，请保存内容后手动退出；不会强制结束进程。";

// Claude Desktop can be installed in the system Applications folder or in the user's own.
class ClaudeRestart : public LaunchTest {
protected:
    fs::path system_bundle() { return host.system_applications / "Claude.app"; }
    fs::path user_bundle() { return home / "Applications" / "Claude.app"; }
    // An executable in Contents/MacOS is what makes a bundle count as installed in these cases.
    void install(const fs::path& bundle) { write_script(bundle / "Contents" / "MacOS" / "Claude", "exit 0"); }
};

TEST_F(ClaudeRestart, TableOfOutcomes) {
    struct Case {
        std::string name;
        bool user, system, no_home;
        int quit_status;
        bool quit_hangs;  // the quit script never ends by itself: the quit limit must end it
        int open_status;
        CommandResult expected;
        // How many times open must be called: 1 when the quit succeeded, 0 when the restart
        // stopped before reopening.
        std::size_t open_calls;
    };
    // When both bundles exist the system one is opened. A missing home is refused even with a
    // system bundle present. A nonzero quit exit or a hang gives the quit answer without
    // reopening, and a failed open gives its own answer after one call.
    const std::vector<Case> cases = {
        {"user bundle only", true, false, false, 0, false, 0, Json(nullptr), 1},
        {"system bundle wins", true, true, false, 0, false, 0, Json(nullptr), 1},
        {"no bundle", false, false, false, 0, false, 0, std::unexpected(std::string("未找到 Claude Desktop，请安装后重新检测。")), 0},
        {"no home even with a system bundle", false, true, true, 0, false, 0, std::unexpected(std::string("无法读取用户目录。")), 0},
        {"still running", true, false, false, 1, false, 0, std::unexpected(kClaudeQuit), 0},
        {"quit times out", true, false, false, 0, true, 0, std::unexpected(kClaudeQuit), 0},
        {"reopening fails", true, false, false, 0, false, 1,
         std::unexpected(std::string("Claude 已退出，但重新打开失败，请手动启动；接入配置已保留。")), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both bundle locations are cleared for each case, so an earlier case's install cannot
        // decide the bundle.
        fs::remove_all(system_bundle());
        fs::remove_all(user_bundle());
        if (c.user) install(user_bundle());
        if (c.system) install(system_bundle());
        HostFacts h = host;
        if (c.no_home) h.env.vars.erase("HOME"), h.env.account_home.reset();
        // The case's index makes each case's program names unique, so the calls recorded for one
        // case never include another's.
        const std::string n = std::to_string(&c - cases.data());
        auto osascript = c.quit_hangs ? blocking_stand_in("osascript-" + n, c.quit_status) : stand_in("osascript-" + n, c.quit_status);
        auto open = stand_in("open-" + n, c.open_status);
        h.programs.osascript = osascript.program;
        h.programs.open = open.program;
        auto l = limits;
        if (c.quit_hangs) l.quit = std::chrono::milliseconds(500);
        EXPECT_EQ(runtime::restart_claude_desktop(h, l), c.expected);
        if (c.quit_hangs) osascript.release();  // killed at the limit already; released in case it was not
        ASSERT_EQ(open.calls().size(), c.open_calls);
        if (c.open_calls) {
            // open receives "-a" and the chosen bundle path: the system one whenever it was
            // installed.
            EXPECT_EQ(open.calls()[0], (std::vector<std::string>{"-a", (c.system ? system_bundle() : user_bundle()).string()}));
            const auto script = osascript.calls().at(0);
            // The quit script is passed as 12 arguments, six "-e" lines. The last line raises an
            // error if the app is still running, which is how a refused quit shows up as a nonzero
            // exit.
            ASSERT_EQ(script.size(), 12u);
            EXPECT_EQ(script[0], "-e");
            EXPECT_EQ(script[11],
                      "if application id \"com.anthropic.claudefordesktop\" is running then error \"Claude is still running\"");
        }
    }
}

class CodexRestart : public LaunchTest {
protected:
    StandIn codesign = stand_in("codesign");
    StandIn osascript = stand_in("osascript");
    StandIn open = stand_in("open");
    fs::path bundle = home / "Applications" / "Codex.app";
    // Set when the restart calls validate_connection. The test cases use it to tell whether the
    // validation path ran.
    bool validated = false;
    std::optional<std::string> owner = "owner-a";
    // Returned by validate_connection. An empty expected means the check passes.
    std::expected<void, std::string> validation;

    // Builds a signed-looking bundle with its plist, the main executable "Codex" and
    // Resources/codex. Every program the restart calls here records its arguments.
    void SetUp() override {
        LaunchTest::SetUp();
        host.programs.codesign = codesign.program;
        host.programs.osascript = osascript.program;
        host.programs.open = open.program;
        make_bundle(home / "Applications", "Codex.app", bundle_plist("com.openai.codex", "Codex", "26.1"), "Codex");
        write_script(bundle / "Contents" / "Resources" / "codex", "exit 0");
    }

    CommandResult restart() {
        runtime::CodexRestart r;
        r.host = &host;
        r.db = db.get();
        // A copy: the confirmation may still run after a bundle failure has answered.
        r.current_owner = [owner = owner]() -> std::expected<std::optional<std::string>, std::string> { return owner; };
        // Captures this, so the result can be changed between restarts in one test.
        r.validate_connection = [this] {
            validated = true;
            return validation;
        };
        r.limits = limits;
        return runtime::restart_codex_desktop(r);
    }
};

// Refusals in this order: no client, a client without a matching connection, a failed signature
// check, a missing main executable, then no bundle at all. None of them runs osascript or open.
TEST_F(CodexRestart, RefusalsBeforeAnythingIsQuit) {
    EXPECT_EQ(restart(), std::unexpected(std::string("请先完成 Codex Desktop 接入。")));
    auto client = add_client("codex-desktop");
    // The client exists but nothing was connected, so the default-service check refuses.
    EXPECT_EQ(restart(), std::unexpected(std::string("Codex Desktop 默认服务已变更，请检查接入状态。")));

    auto unsigned_ = stand_in("codesign-refuses", 1);
    host.programs.codesign = unsigned_.program;
    EXPECT_EQ(restart(), std::unexpected(std::string("无法验证 Codex Desktop 官方签名，未启动或传入接入凭据。")));
    // codesign is called with --verify --strict, the requirement string, and the bundle path.
    EXPECT_EQ(unsigned_.calls().at(0),
              (std::vector<std::string>{"--verify", "--strict", std::string(runtime::kCodexRequirement), bundle.string()}));

    fs::remove(bundle / "Contents" / "MacOS" / "Codex");
    EXPECT_EQ(restart(), std::unexpected(std::string("已找到 Codex Desktop，但无法确认应用的主程序。请检查安装后重试。")));
    fs::remove_all(bundle);
    EXPECT_EQ(restart(), std::unexpected(std::string("未找到 Codex Desktop，请安装后重新检测。")));
    EXPECT_TRUE(osascript.calls().empty());
    EXPECT_TRUE(open.calls().empty());
}

TEST_F(CodexRestart, TheFirstFailureOfOwnerOrBundleAnswers) {
    add_client("codex-desktop");
    // Like restart(), but the owner confirmation is passed in, so its timing and answer can be
    // controlled.
    const auto restart_with = [&](std::function<runtime::Outcome<std::optional<std::string>>()> confirm) {
        runtime::CodexRestart r;
        r.host = &host;
        r.db = db.get();
        r.current_owner = std::move(confirm);
        r.validate_connection = [] { return runtime::Outcome<void>(); };
        r.limits = limits;
        return runtime::restart_codex_desktop(r);
    };

    // The owner is refused at once while the signature check would fail too, but only once released (never,
    // before the answer): the owner's refusal abandons it.
    auto slow_refusal = blocking_stand_in("codesign-slow", 1);
    host.programs.codesign = slow_refusal.program;
    // A two-minute codesign limit means only the owner's refusal can end this quickly. A restart
    // that waited for the signature check would stall the test.
    limits.codesign = std::chrono::milliseconds(120'000);
    EXPECT_EQ(restart_with([] { return std::unexpected(std::string("owner refused")); }),
              std::unexpected(std::string("owner refused")));
    // Lets the abandoned codesign program exit.
    slow_refusal.release();

    // No bundle, while the owner confirmation is still running: the bundle error answers without it.
    fs::remove_all(bundle);
    // Shared with the confirmation lambda, which may still be running after the restart has
    // returned. The shared_ptr keeps the promise and flag alive until it ends.
    struct Pending {
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        std::atomic<bool> done = false;
    };
    auto pending = std::make_shared<Pending>();
    EXPECT_EQ(restart_with([pending]() -> runtime::Outcome<std::optional<std::string>> {
                  // Blocks until released, up to 120 s, so it cannot finish before the bundle
                  // error is answered.
                  pending->released.wait_for(std::chrono::seconds(120));
                  pending->done = true;
                  return std::optional<std::string>("owner-a");
              }),
              std::unexpected(std::string("未找到 Codex Desktop，请安装后重新检测。")));
    // done is still false, so the restart answered before the confirmation returned.
    EXPECT_FALSE(pending->done) << "the owner confirmation was not waited for";
    // Releases the confirmation so it ends instead of holding a thread for two minutes.
    pending->release.set_value();
    EXPECT_TRUE(osascript.calls().empty());
}

TEST_F(CodexRestart, IntegrationCoveringTheDefaultFileStartsPlainly) {
    auto client = add_client("codex-desktop");
    connect(client, "owner-a", 3, "https://api.norvex.dev/v1", "openai");
    EXPECT_EQ(restart(), Json(nullptr));
    // In this setup the restart does not call validate_connection.
    EXPECT_FALSE(validated);
    ASSERT_EQ(osascript.calls().size(), 1u);
    // The quit script has 16 arguments. Index 5 is the line that asks the app to quit.
    EXPECT_EQ(osascript.calls()[0].size(), 16u);
    EXPECT_EQ(osascript.calls()[0][5], "tell application id \"com.openai.codex\" to quit");
    // The app is reopened with only "-a" and the bundle path, with no environment variables.
    EXPECT_EQ(open.calls(), (Calls{{"-a", bundle.string()}}));

    owner = "owner-b";  // another account's integration is not enabled for this one
    EXPECT_EQ(restart(), std::unexpected(std::string("Codex Desktop 默认服务已变更，请检查接入状态。")));
}

TEST_F(CodexRestart, PrivateHomeOnlyStartsThroughTheRuntime) {
    auto client = add_client("codex-desktop");
    connect(client, "owner-a", 2, "https://api.norvex.dev/v1", "openai");
    EXPECT_EQ(restart(), Json(nullptr));
    // This setup runs validate_connection before quitting.
    EXPECT_TRUE(validated);
    // open passes three variables: the program's own executable as CODEX_CLI_PATH, the bundled
    // Resources/codex as the native binary, and CODEX_APP_SERVER_FORCE_CLI=1.
    EXPECT_EQ(open.calls(), (Calls{{"-a", bundle.string(), "--env", "CODEX_CLI_PATH=" + host.self_executable->string(), "--env",
                                    "NORVEX_CODEX_DESKTOP_NATIVE_BIN=" + (bundle / "Contents/Resources/codex").string(),
                                    "--env", "CODEX_APP_SERVER_FORCE_CLI=1"}}));

    // When Resources/codex-cli/bin/codex exists, it is passed as the native binary instead of
    // Resources/codex.
    write_script(bundle / "Contents/Resources/codex-cli/bin/codex", "exit 0");
    EXPECT_EQ(restart(), Json(nullptr));
    EXPECT_EQ(open.calls().at(1).at(5), "NORVEX_CODEX_DESKTOP_NATIVE_BIN=" + (bundle / "Contents/Resources/codex-cli/bin/codex").string());

    validation = std::unexpected(std::string("dry run refused"));
    // A failed validation is returned as it is, before anything is quit.
    EXPECT_EQ(restart(), std::unexpected(std::string("dry run refused")));
    validation = {};
    fs::remove_all(bundle / "Contents/Resources");
    // With Resources removed, no native binary is left to pass.
    EXPECT_EQ(restart(), std::unexpected(std::string("当前 Codex Desktop 安装缺少内置服务。")));
    write_script(bundle / "Contents/Resources/codex", "exit 0");
    host.self_executable.reset();
    EXPECT_EQ(restart(), std::unexpected(std::string("无法定位 Norvex 启动程序。")));
    // Only the two successful restarts above ran the quit script. The three refusals after them
    // did not.
    EXPECT_EQ(osascript.calls().size(), 2u);  // none of the refusals quit Codex Desktop

    host.self_executable = root / "bin" / "norvex";
    auto stuck = blocking_stand_in("osascript-stuck");
    host.programs.osascript = stuck.program;
    // The quit script never ends on its own, so the 300 ms limit ends it and the restart answers
    // with kCodexQuit.
    limits.quit = std::chrono::milliseconds(300);
    EXPECT_EQ(restart(), std::unexpected(kCodexQuit));
    stuck.release();
    // open was not called a third time after the failed quit.
    EXPECT_EQ(open.calls().size(), 2u);
}

// ---- Antigravity CLI in a terminal -----------------------------------------------------------------------

class AntigravityLaunch : public LaunchTest {
protected:
    std::string refused;
    CommandResult launch(const std::string& owner) {
        runtime::AntigravityLaunch l;
        l.host = &host;
        // Refuses with `refused` once it is set. Otherwise it accepts any owner.
        l.verify_local_owner = [this](std::string_view) -> std::expected<void, std::string> {
            if (!refused.empty()) return std::unexpected(refused);
            return {};
        };
        l.limits = limits;
        return runtime::launch_antigravity_cli(l, owner);
    }
    // Runs the terminal text the way the terminal's shell would, with a fake launcher recording its arguments.
    Calls run_terminal_text(const std::string& text) {
        // Puts a recording program at the path of the program's own executable, so the `exec` in
        // the terminal text reaches it and records its arguments.
        auto self = StandIn::make(host.self_executable->parent_path(), host.self_executable->filename().string());
        process::Command sh;
        sh.program = "/bin/sh";
        sh.args = {"-c", text};
        // The text runs through /bin/sh -c, as a terminal shell would run it, and must exit
        // successfully.
        EXPECT_TRUE(process::run(sh, std::chrono::seconds(60)).success());
        return self.calls();
    }
};

TEST_F(AntigravityLaunch, QuotingSurvivesTheShell) {
    // The owner values hold single quotes, command substitution, backticks, double quotes and a
    // backslash. The launcher receiving each value unchanged shows that none of it was expanded.
    for (const std::string owner : {"plain", "it's", "'", "a'b'c", "$(touch x) `y` \"z\" \\"}) {
        EXPECT_EQ(run_terminal_text(runtime::antigravity_terminal_text(host.self_executable->string(), owner)).back(),
                  (std::vector<std::string>{"--norvex-run-antigravity", owner}));
    }
    // Every argument is wrapped in single quotes, and each inner ' becomes '\''. So "o'w" becomes
    // 'o'\''w', and the path is quoted the same way.
    EXPECT_EQ(runtime::antigravity_terminal_text("/Apps/Bob's/norvex", "o'w"),
              "exec '/Apps/Bob'\\''s/norvex' --norvex-run-antigravity 'o'\\''w'");
}

TEST_F(AntigravityLaunch, MacOsFormRunsTheTerminalScript) {
    // Selects the macOS form, which goes through osascript and the Terminal app.
    host.fact_source = HostFacts::FactSource::SystemPrograms;
    // A folder name with a space and an apostrophe tests the quoting inside the script argument.
    host.self_executable = root / "Bob's apps" / "norvex";
    auto osascript = stand_in("osascript");
    host.programs.osascript = osascript.program;
    EXPECT_EQ(launch("owner-a"), Json(nullptr));
    const auto call = osascript.calls().at(0);
    // Six "-e" lines, then "--", then the terminal text, which the script reads as item 1 of argv.
    ASSERT_EQ(call.size(), 14u);
    EXPECT_EQ(std::vector<std::string>(call.begin(), call.begin() + 13),
              (std::vector<std::string>{"-e", "on run argv", "-e", "tell application \"Terminal\"", "-e", "activate", "-e",
                                        "do script (item 1 of argv)", "-e", "end tell", "-e", "end run", "--"}));
    EXPECT_EQ(run_terminal_text(call[13]).back(), (std::vector<std::string>{"--norvex-run-antigravity", "owner-a"}));

    const std::string denied = "无法打开 macOS 终端，请检查系统自动化权限。";
    // Refused by the script: answered on its exit, with the whole limit to get there.
    host.programs.osascript = stand_in("osascript-1", 1).program;
    // A script that exits 1 is refused with the text shown when the terminal cannot be opened.
    EXPECT_EQ(launch("owner-a"), std::unexpected(denied));
    // A script that would succeed, but only once released: the short limit ends it first.
    auto hanging = blocking_stand_in("osascript-0", 0);
    host.programs.osascript = hanging.program;
    // The script would succeed once released, but the 300 ms terminal limit ends it first, so the
    // launch is refused.
    limits.terminal = std::chrono::milliseconds(300);
    EXPECT_EQ(launch("owner-a"), std::unexpected(denied));
    hanging.release();
    limits.terminal = std::chrono::seconds(60);
    // A missing osascript program gives the same refusal.
    host.programs.osascript = root / "missing";
    EXPECT_EQ(launch("owner-a"), std::unexpected(denied));
}

TEST_F(AntigravityLaunch, LinuxFormAndRefusals) {
    // On Linux the terminal program is called as "-e /bin/sh -c" followed by the same quoted text.
    auto terminal = stand_in("x-terminal-emulator");
    host.programs.terminal = terminal.program;
    EXPECT_EQ(launch("owner-a"), Json(nullptr));
    const auto call = terminal.calls().at(0);
    ASSERT_EQ(call.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(call.begin(), call.begin() + 3), (std::vector<std::string>{"-e", "/bin/sh", "-c"}));
    EXPECT_EQ(call[3], runtime::antigravity_terminal_text(host.self_executable->string(), "owner-a"));

    // A terminal that stays open is the user's window: the command returns after the settle time and leaves
    // it running. The stand-in stays open until released, far past the short settle time.
    auto window = blocking_stand_in("x-terminal-window");
    host.programs.terminal = window.program;
    // The terminal stays open, so the launch returns success once the 300 ms settle time has
    // passed, leaving the window running.
    limits.terminal_settle = std::chrono::milliseconds(300);
    EXPECT_EQ(launch("owner-a"), Json(nullptr));
    limits.terminal_settle = std::chrono::seconds(60);
    window.release();
    // A terminal that fails exits with it: the launch waits for that exit (the settle time is long) and refuses.
    host.programs.terminal = stand_in("x-terminal-broken", 1).program;
    // The Linux form refuses with the same text as the macOS form.
    EXPECT_EQ(launch("owner-a"), std::unexpected(std::string("无法打开 macOS 终端，请检查系统自动化权限。")));

    // An executable path that is not valid UTF-8 is refused as invalid, while a missing path has
    // its own text.
    host.self_executable = fs::path(std::string("/opt/n\xff/norvex"));
    EXPECT_EQ(launch("owner-a"), std::unexpected(std::string("Norvex 可执行文件路径无效。")));
    host.self_executable.reset();
    EXPECT_EQ(launch("owner-a"), std::unexpected(std::string("无法定位 Norvex 可执行文件。")));
    // When owner verification refuses, its text is returned unchanged.
    refused = "DESKTOP_AUTH_REQUIRED";
    EXPECT_EQ(launch("owner-a"), std::unexpected(refused));
}

}  // namespace
}  // namespace norvex::launches::testing
