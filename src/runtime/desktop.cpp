/*
 * Restarts two desktop apps into their new configuration and opens a terminal that runs this
 * executable's Antigravity launcher mode. All of it goes through host system programs that
 * run_system_program starts with an allow-listed environment, "/" as working directory and a time
 * limit. The Claude restart picks a bundle, has osascript quit the app and wait, then opens it
 * again. The Codex restart runs the owner confirmation on a detached thread while it finds and
 * signature-checks the bundle. Then, under the config and database locks, it chooses a plain start
 * or a start through this program, which adds three --env settings to `open`. Each command returns
 * either an error text or a JSON null.
 */
#include "runtime/desktop.hpp"

#include <poll.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "database/client_dao.hpp"
#include "discovery/desktop.hpp"
#include "integration/integration.hpp"
#include "config/config_backup.hpp"
#include "config/config_paths.hpp"
#include "config/config_transaction.hpp"

namespace norvex::runtime {

namespace {

namespace cf = config_file;

// Puts a message constant on the error side; every Outcome and CommandResult failure here is built
// with it.
std::unexpected<std::string> fail(std::string_view text) { return std::unexpected(std::string(text)); }

// User-facing failure texts, each returned unchanged as a command's error.
constexpr std::string_view kNoHome = "无法读取用户目录。";
constexpr std::string_view kClaudeMissing = "未找到 Claude Desktop，请安装后重新检测。";
constexpr std::string_view kClaudeQuit =
    "Claude 未正常退出或重启被取消。配置已保留，请保存内容后手动退出并重开；不会强制结束进程。";
constexpr std::string_view kClaudeStart = "Claude 已退出，但重新打开失败，请手动启动；接入配置已保留。";
constexpr std::string_view kCodexMissing = "未找到 Codex Desktop，请安装后重新检测。";
constexpr std::string_view kCodexNoExecutable = "已找到 Codex Desktop，但无法确认应用的主程序。请检查安装后重试。";
constexpr std::string_view kCodexSignature = "无法验证 Codex Desktop 官方签名，未启动或传入接入凭据。";
constexpr std::string_view kCodexRows = "无法读取 Codex Desktop 接入记录。";
constexpr std::string_view kCodexNoRow = "请先完成 Codex Desktop 接入。";
constexpr std::string_view kCodexChanged = "Codex Desktop 默认服务已变更，请检查接入状态。";
constexpr std::string_view kCodexNoNative = "当前 Codex Desktop 安装缺少内置服务。";
constexpr std::string_view kCodexNoSelf = "无法定位 Norvex 启动程序。";
constexpr std::string_view kCodexQuit =
    "Codex Desktop 未正常退出或重启被取消。配置已保留，请保存内容后手动退出；不会强制结束进程。";
constexpr std::string_view kCodexStart = "Codex Desktop 已退出，但启动失败，请从 Norvex 重试；配置已保留。";
constexpr std::string_view kNoSelf = "无法定位 Norvex 可执行文件。";
constexpr std::string_view kSelfNotUtf8 = "Norvex 可执行文件路径无效。";
constexpr std::string_view kNoTerminal = "无法打开 macOS 终端，请检查系统自动化权限。";

// osascript lines: ask the app to quit if it runs, then check up to 30 times, half a second apart
// (about 15 s). If the app is still running after that, a script error makes osascript exit
// non-zero. The limit of run_system_program applies on top.
constexpr const char* kClaudeScript[] = {
    "if application id \"com.anthropic.claudefordesktop\" is running then tell application id "
    "\"com.anthropic.claudefordesktop\" to quit",
    "repeat 30 times",
    "if not (application id \"com.anthropic.claudefordesktop\" is running) then exit repeat",
    "delay 0.5",
    "end repeat",
    "if application id \"com.anthropic.claudefordesktop\" is running then error \"Claude is still running\"",
};

// Quits without waiting for the app's reply to the quit event, then polls every 50 ms with no
// count of its own, so only the `quit` limit of run_system_program ends a wait on an app that
// stays up.
constexpr const char* kCodexScript[] = {
    "if application id \"com.openai.codex\" is running then",
    "ignoring application responses",
    "tell application id \"com.openai.codex\" to quit",
    "end ignoring",
    "repeat while application id \"com.openai.codex\" is running",
    "delay 0.05",
    "end repeat",
    "end if",
};

// Turns script lines into osascript arguments, each preceded by -e, so {a, b} becomes -e a -e b
// and osascript runs them as one script in that order.
template <std::size_t N>
std::vector<std::string> script_args(const char* const (&lines)[N]) {
    std::vector<std::string> args;
    for (const char* line : lines) {
        args.emplace_back("-e");
        args.emplace_back(line);
    }
    return args;
}

// The error_code overload makes a missing or unreadable path read as false instead of throwing.
bool regular_file(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

// Hosts whose facts come from the system programs take the macOS route: the Terminal script rather
// than a Linux terminal.
bool macos_form(const HostFacts& host) { return host.fact_source == HostFacts::FactSource::SystemPrograms; }

}  // namespace

// Only the named session variables are copied from `env`; every other variable is dropped.
process::EnvList system_program_env(const Environment& env) {
    // The data folders travel too: a terminal's launcher must open the same database and records.
    static constexpr std::string_view kPassed[] = {
        "HOME",    "USER",       "LOGNAME",         "PATH",          "LANG",           "TMPDIR",
        "DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS",
        "XDG_DATA_HOME", "XDG_CONFIG_HOME"};
    return process::allow_listed(env, kPassed);
}

// Without `abandon` the call blocks in process::run. With it, the child is spawned and polled, so
// a flag set on another thread can end the wait early.
bool run_system_program(const Environment& env, const fs::path& program, std::vector<std::string> args,
                        std::chrono::milliseconds limit, const std::atomic<bool>* abandon) {
    process::Command command;
    command.program = program;
    command.args = std::move(args);
    command.env = system_program_env(env);
    command.cwd = "/";
    if (!abandon) return process::run(command, limit).success();
    auto child = process::Child::spawn(command);
    if (!child) return false;
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!child->exited()) {
        // The deadline uses the steady clock, so wall-clock changes do not move it.
        if (abandon->load() || std::chrono::steady_clock::now() >= end) return false;  // the child dies with it
        pollfd ended{child->exit_fd(), POLLIN, 0};
        // Polls the child's exit descriptor for up to 20 ms, so the flag and the deadline are
        // checked about every 20 ms. With no descriptor, or when poll fails, a plain 20 ms sleep
        // keeps the loop from spinning.
        if (ended.fd < 0 || ::poll(&ended, 1, 20) < 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Only exit status 0 counts as success.
    return child->wait().success();
}

// ---- Claude Desktop ------------------------------------------------------------------------------------------

CommandResult restart_claude_desktop(const HostFacts& host, const DesktopLimits& limits) {
    auto home = host.env.home();
    if (!home) return fail(kNoHome);
    const fs::path system_bundle = host.system_applications / "Claude.app";
    const fs::path user_bundle = *home / "Applications" / "Claude.app";
    const fs::path executable = fs::path("Contents") / "MacOS" / "Claude";
    // The system-wide bundle wins when its executable exists; otherwise the copy under
    // ~/Applications is tried, and a missing executable there as well gives kClaudeMissing.
    const fs::path& bundle = regular_file(system_bundle / executable) ? system_bundle : user_bundle;
    if (!regular_file(bundle / executable)) return fail(kClaudeMissing);

    // A failed or timed-out quit ends the command before `open` runs.
    if (!run_system_program(host.env, host.programs.osascript, script_args(kClaudeScript), limits.quit))
        return fail(kClaudeQuit);
    if (!run_system_program(host.env, host.programs.open, {"-a", bundle.string()}, limits.start))
        return fail(kClaudeStart);
    // JSON null is the success result.
    return Json(nullptr);
}

// ---- Codex Desktop -------------------------------------------------------------------------------------------

Outcome<fs::path> codex_launch_path(const HostFacts& host) {
    // The first scanned bundle with the Codex bundle id decides, so a later copy is never
    // considered, even when the first one has no executables.
    const auto roots = discovery::application_roots(host);
    const auto scan = discovery::scan_bundles(host, roots.folders);
    for (const auto& bundle : scan.bundles) {
        if (bundle.bundle_id != kCodexBundleId) continue;
        if (bundle.executables.empty()) return fail(kCodexNoExecutable);
        return bundle.path;
    }
    return fail(kCodexMissing);
}

Outcome<void> verify_codex_bundle(const HostFacts& host, const fs::path& bundle, const DesktopLimits& limits,
                                  const std::atomic<bool>* abandon) {
    // codesign verifies the bundle strictly against kCodexRequirement. When the owner check fails,
    // the abandon flag cuts the run short, which reads here as a signature failure;
    // restart_codex_desktop then returns the owner's error instead.
    if (!run_system_program(host.env, host.programs.codesign,
                            {"--verify", "--strict", std::string(kCodexRequirement), bundle.string()},
                            limits.codesign, abandon))
        return fail(kCodexSignature);
    return {};
}

namespace {

// Plain opens the app unchanged; Runtime opens it with its CLI path pointing at this executable.
enum class CodexLaunch { Plain, Runtime };

// Shared through a shared_ptr by restart_codex_desktop and the detached confirmation thread, so it
// outlives the command when the thread ends later. `failed` is atomic because the signature check
// reads it as its abandon flag without the mutex.
struct OwnerCheck {
    std::atomic<bool> failed = false;
    std::mutex mutex;
    std::condition_variable done;
    std::optional<Outcome<std::optional<std::string>>> result;

    // Sets `failed` and the result together under the mutex, then wakes every waiter.
    void finish(Outcome<std::optional<std::string>> outcome) {
        std::lock_guard lock(mutex);
        failed = !outcome.has_value();
        result = std::move(outcome);
        done.notify_all();
    }
    // Blocks until finish has run, then returns a copy; the stored result stays in place.
    Outcome<std::optional<std::string>> wait() {
        std::unique_lock lock(mutex);
        done.wait(lock, [&] { return result.has_value(); });
        return *result;
    }
};

// Under CONFIG_LOCK and then the database lock, released before any child runs.
Outcome<CodexLaunch> codex_launch_kind(const CodexRestart& r, const std::optional<std::string>& owner) {
    // Takes the config lock, then the database lock. Both are scoped to this function, so they are
    // released before restart_codex_desktop starts any child.
    std::lock_guard config_lock(cf::CONFIG_LOCK);
    auto db = r.db->lock();
    auto root = cf::backup_root(app_data_dir(r.host->env));
    if (!root) return std::unexpected(root.error());
    // Only the first row whose client_type is codex-desktop is used.
    auto rows = ClientDao(*db).list();
    if (!rows) return fail(kCodexRows);
    const Client* row = nullptr;
    for (const auto& client : *rows) {
        if (client.client_type == "codex-desktop") {
            row = &client;
            break;
        }
    }
    if (!row) return fail(kCodexNoRow);
    auto paths = cf::client_config_paths(r.host->env, *row);
    if (!paths) return std::unexpected(paths.error());
    // Integration enabled over all of the client's config paths means a plain start.
    if (integration::scoped_state_at(*root, *row, *paths, owner).enabled) return CodexLaunch::Plain;
    // Otherwise only the first two paths (fewer if the list is shorter) are checked. Enabled there
    // means a runtime start; anything else means the default service changed.
    const std::vector<fs::path> private_home(paths->begin(), paths->begin() + std::min<std::size_t>(2, paths->size()));
    if (!integration::scoped_state_at(*root, *row, private_home, owner).enabled) return fail(kCodexChanged);
    // A runtime start also needs the connection dry run to pass; its error text is returned as is.
    if (auto valid = r.validate_connection(); !valid) return std::unexpected(valid.error());
    return CodexLaunch::Runtime;
}

}  // namespace

// Order: find and verify the bundle while the owner check runs, choose the launch kind under the
// locks, build the open arguments, quit the running app, and only then open it.
CommandResult restart_codex_desktop(const CodexRestart& r) {
    const HostFacts& host = *r.host;
    // The owner confirmation runs beside the bundle search with its signature check, before any lock; the
    // first of the two to fail answers, and the other is no longer waited for.
    auto owner = std::make_shared<OwnerCheck>();
    // The lambda holds its own shared_ptr and its own copy of current_owner, so the detached
    // thread stays valid after an early return.
    std::thread([owner, confirm = r.current_owner] { owner->finish(confirm()); }).detach();
    auto bundle = codex_launch_path(host);
    // Skips codesign when the owner check has already failed, since its error wins below.
    if (bundle && !owner->failed) {
        if (auto verified = verify_codex_bundle(host, *bundle, r.limits, &owner->failed); !verified)
            bundle = std::unexpected(verified.error());
    }
    // A bundle error is returned at once only while the owner check has not failed; the thread
    // then finishes alone. If the owner check failed, wait returns its error instead.
    if (!bundle && !owner->failed) return std::unexpected(bundle.error());
    const auto confirmed = owner->wait();
    if (!confirmed) return std::unexpected(confirmed.error());

    auto kind = codex_launch_kind(r, *confirmed);
    if (!kind) return std::unexpected(kind.error());

    // `bundle` holds a value here: every path where it failed has already returned its own error
    // or the owner's.
    std::vector<std::string> start{"-a", bundle->string()};
    if (*kind == CodexLaunch::Runtime) {
        // The native `codex` is looked for in codex-cli/bin first, then directly under Resources.
        fs::path native = *bundle / "Contents" / "Resources" / "codex-cli" / "bin" / "codex";
        if (!regular_file(native)) native = *bundle / "Contents" / "Resources" / "codex";
        if (!regular_file(native)) return fail(kCodexNoNative);
        if (!host.self_executable) return fail(kCodexNoSelf);
        // These settings reach the started app: CODEX_CLI_PATH names this executable,
        // kCodexNativeBinVar's variable carries the bundled binary for the runtime, and
        // CODEX_APP_SERVER_FORCE_CLI is set to 1.
        start.insert(start.end(), {"--env", "CODEX_CLI_PATH=" + host.self_executable->string(), "--env",
                                   "NORVEX_CODEX_DESKTOP_NATIVE_BIN=" + native.string(), "--env",
                                   "CODEX_APP_SERVER_FORCE_CLI=1"});
    }
    // The quit comes only after every check has passed, so a failed check never closes the running
    // app.
    if (!run_system_program(host.env, host.programs.osascript, script_args(kCodexScript), r.limits.quit))
        return fail(kCodexQuit);
    if (!run_system_program(host.env, host.programs.open, std::move(start), r.limits.start)) return fail(kCodexStart);
    return Json(nullptr);
}

// ---- Antigravity CLI in a terminal ---------------------------------------------------------------------------

std::string shell_quote(std::string_view value) {
    // Example: it's becomes 'it'\''s, which closes the quote, adds an escaped quote and reopens.
    std::string out = "'";
    for (char c : value) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    out += '\'';
    return out;
}

std::string antigravity_terminal_text(std::string_view executable, std::string_view owner) {
    // exec replaces the shell with the launcher, so the process the terminal runs is this
    // executable itself.
    return "exec " + shell_quote(executable) + " --norvex-run-antigravity " + shell_quote(owner);
}

namespace {

// Linux: the terminal either hands the window to a server and exits, or keeps running as the window; a
// window still open after the settle time is the user's and is reaped in the background, never killed.
bool open_linux_terminal(const HostFacts& host, const std::string& text, const DesktopLimits& limits) {
    process::Command command;
    command.program = host.programs.terminal;
    // The text runs as /bin/sh -c <text> through the terminal's -e option.
    command.args = {"-e", "/bin/sh", "-c", text};
    command.env = system_program_env(host.env);
    auto child = process::Child::spawn(command);
    if (!child) return false;
    // Waits for the shorter of the settle time and the overall terminal limit, checking every 10
    // ms.
    const auto settle = std::min(limits.terminal_settle, limits.terminal);
    const auto end = std::chrono::steady_clock::now() + settle;
    while (std::chrono::steady_clock::now() < end) {
        // A terminal that exits within that time has handed its window to a server, and its exit
        // status decides success.
        if (child->exited()) return child->wait().success();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // One more check covers an exit right at the deadline.
    if (child->exited()) return child->wait().success();
    // The Child is moved into a detached thread that reaps it whenever the window closes; true is
    // returned without waiting.
    std::thread([window = std::move(*child)]() mutable { window.wait(); }).detach();
    return true;
}

}  // namespace

CommandResult launch_antigravity_cli(const AntigravityLaunch& launch, const std::string& owner) {
    const HostFacts& host = *launch.host;
    // The owner is checked before anything else, and its failure text is returned unchanged.
    if (auto verified = launch.verify_local_owner(owner); !verified) return std::unexpected(verified.error());
    if (!host.self_executable) return fail(kNoSelf);
    const std::string self = host.self_executable->string();
    // The path becomes part of a shell command and an AppleScript argument, so a path that is not
    // valid UTF-8 stops the launch here.
    if (!cf::is_valid_utf8(self)) return fail(kSelfNotUtf8);
    const std::string text = antigravity_terminal_text(self, owner);

    bool opened = false;
    if (macos_form(host)) {
        // The command text is passed after -- as item 1 of argv rather than inside the script
        // source, so its quotes need no AppleScript escaping. do script then runs it in a Terminal
        // window.
        opened = run_system_program(host.env, host.programs.osascript,
                                    {"-e", "on run argv", "-e", "tell application \"Terminal\"", "-e", "activate", "-e",
                                     "do script (item 1 of argv)", "-e", "end tell", "-e", "end run", "--", text},
                                    launch.limits.terminal);
    } else {
        opened = open_linux_terminal(host, text, launch.limits);
    }
    if (!opened) return fail(kNoTerminal);
    return Json(nullptr);
}

}  // namespace norvex::runtime
