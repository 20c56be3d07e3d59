/*
 * Starts the Antigravity CLI in the current terminal after a chain of checks, and each failed
 * check returns a message instead of a process. start_cli runs every check and the spawn while
 * holding the configuration lock, so the files it validates are the ones the CLI is started with.
 * run_antigravity_terminal verifies the owner, keeps terminal keys ignored, waits for the child
 * and maps its exit status. The owner is verified twice: once before the lock is taken and once
 * just before spawning.
 */
#include "runtime/antigravity_launcher.hpp"

#include <mutex>
#include <optional>

#include "adapters/provider_config_adapters.hpp"
#include "database/client_dao.hpp"
#include "discovery/client.hpp"
#include "integration/integration.hpp"
#include "platform/process.hpp"
#include "runtime/foreground.hpp"
#include "config/config_backup.hpp"
#include "config/config_paths.hpp"
#include "config/config_transaction.hpp"

namespace norvex::runtime {

namespace {

namespace cf = config_file;
namespace pca = adapters::provider_config_adapters;

// Wraps a fixed message as the error arm, so each check can return in one line.
std::unexpected<std::string> fail(std::string_view text) { return std::unexpected(std::string(text)); }

constexpr std::string_view kNoRow = "请先在 Norvex 完成 Antigravity CLI 接入。";
constexpr std::string_view kNoCli = "未找到 Antigravity CLI，请重新检测。";
constexpr std::string_view kNotEnabled = "请先为当前账号接入 Antigravity CLI。";
constexpr std::string_view kNoSettings = "启动配置不存在。";
constexpr std::string_view kStartFailed = "无法启动 Antigravity CLI。";
constexpr std::string_view kWaitFailed = "无法读取 Antigravity CLI 的退出状态。";

// Everything up to the started CLI, under CONFIG_LOCK.
std::expected<process::Child, std::string> start_cli(const LauncherContext& ctx, const std::string& owner,
                                                     Database& db) {
    const HostFacts& host = *ctx.host;
    // The lock is held until return, including across the spawn, so no configuration change can
    // fall between reading these files and starting the CLI.
    std::lock_guard config_lock(cf::CONFIG_LOCK);
    auto row = ClientDao(db).find_by_type("antigravity-cli");
    if (!row) return fail(kNoRow);
    auto agy = discovery::resolve_cli_executable(host.env, "agy");
    if (!agy) return fail(kNoCli);
    auto version = discovery::probe_cli_version(host, *agy, "agy");
    if (auto admitted = pca::check_version("antigravity-cli", version); !admitted)
        return std::unexpected(admitted.error());
    auto paths = cf::client_config_paths(host.env, *row);
    if (!paths) return std::unexpected(paths.error());
    auto root = cf::backup_root(app_data_dir(host.env));
    if (!root) return std::unexpected(root.error());
    // Stops here when the integration is disabled for this owner, even though the client row and
    // the CLI both exist.
    if (!integration::scoped_state_at(*root, *row, *paths, owner).enabled) return fail(kNotEnabled);
    adapters::CurrentTexts texts;
    for (const auto& path : *paths) {
        auto text = cf::read_optional(path);
        if (!text) return std::unexpected(text.error());
        texts.push_back(std::move(*text));
    }
    const std::string origin = antigravity_api_origin(host);
    // The profile is built from the current file texts and the same origin that is later put into
    // the environment.
    auto profile = pca::agy_profile(texts, origin);
    if (!profile) return std::unexpected(profile.error());
    // Checked after the profile because the first path's text is passed verbatim as --settings, so
    // a missing first file stops the launch.
    if (texts.empty() || !texts.front()) return fail(kNoSettings);
    // A second owner check, now under the configuration lock and right before spawning.
    if (auto verified = ctx.verify_local_owner(owner); !verified) return std::unexpected(verified.error());

    process::Command command;
    command.program = *agy;
    command.args = {"--settings", *texts.front(), "--model", "Norvex · " + profile->model};
    // Copies the environment but drops any inherited Gemini key or base URL, so the two appended
    // below are the only ones the CLI receives.
    for (const auto& [name, value] : host.env.vars) {
        if (name != "GEMINI_API_KEY" && name != "GOOGLE_GEMINI_BASE_URL") command.env.emplace_back(name, value);
    }
    command.env.emplace_back("GEMINI_API_KEY", profile->key);
    command.env.emplace_back("GOOGLE_GEMINI_BASE_URL", origin);
    command.inherit_stdin = true;
    command.out = process::OutputSpec::inherit();
    command.err = process::OutputSpec::inherit();
    run_in_foreground(command);
    auto child = process::Child::spawn(command);
    if (!child) return fail(kStartFailed);
    return std::move(*child);
}

}  // namespace

std::string antigravity_api_origin(const HostFacts& host) {
    return host.service.api.empty() ? std::string(adapters::SERVICE_API_ORIGIN) : host.service.api;
}

std::expected<int, std::string> run_antigravity_terminal(const LauncherContext& ctx, const std::string& owner,
                                                         Database& db) {
    if (auto verified = ctx.verify_local_owner(owner); !verified) return std::unexpected(verified.error());
    // Held for the whole call, which covers both the CLI's run and the wait.
    TerminalKeysIgnored keys;
    auto child = start_cli(ctx, owner, db);
    if (!child) return std::unexpected(child.error());
    child->wait();
    // The status is only known once the child was reaped.
    const auto status = child->kill();
    if (!status) return fail(kWaitFailed);
    // Any kind other than Exited, not only a signal, maps to 1.
    return status->kind == process::ExitStatus::Kind::Exited ? status->code : 1;
}

}  // namespace norvex::runtime
