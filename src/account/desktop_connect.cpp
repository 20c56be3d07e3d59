/*
 * Connects a detected desktop client to the signed-in account by writing its configuration.
 * desktop_connect validates the request and the local owner, probes the client with no lock held,
 * then takes AUTH to confirm the session with the service. Still under AUTH, it takes CONFIG_LOCK
 * and the database lock to re-read the client, requests an integration grant, renders new
 * configuration texts and applies them as one owned change. record_sync then stamps the sync time
 * and rolls the applied files back when that update fails. All three locks, taken in that order,
 * are held until the function returns.
 */
#include "account/desktop_connect.hpp"

#include <mutex>

#include "account/connection_rules.hpp"
#include "adapters/client_adapter.hpp"
#include "adapters/selection.hpp"
#include "config/config_backup.hpp"
#include "config/config_paths.hpp"
#include "config/config_transaction.hpp"
#include "database/client_dao.hpp"
#include "discovery/client.hpp"
#include "discovery/desktop.hpp"
#include "platform/sidecar.hpp"

namespace norvex::account {

namespace cf = config_file;

namespace {

constexpr std::string_view kAuthRequired = "DESKTOP_AUTH_REQUIRED";
constexpr std::string_view kClientMissing = "客户端不存在，请重新检测。";
// Compared with whole path components only, so a directory whose name merely starts with this text
// does not match.
constexpr std::string_view kHarnessBundle = "DeepSeek Harness.app";

// True when a running executable lies inside a DeepSeek Harness application bundle; none when the
// process listing cannot be taken.
std::optional<bool> harness_running(const HostFacts& host) {
    auto listing = discovery::list_process_executables(host);
    // A failed listing gives none, which the caller treats as a refusal instead of assuming the
    // application is closed.
    if (!listing) return std::nullopt;
    for (const auto& process : *listing) {
        // Only absolute executable paths are examined; empty and relative ones are skipped.
        if (process.executable.empty() || process.executable.front() != '/') continue;
        for (const auto& part : cf::path_components(std::filesystem::path(process.executable)))
            if (part == kHarnessBundle) return true;
    }
    return false;
}

}  // namespace

// The configuration files are already written when this runs, so any outcome of the update other
// than exactly one changed row rolls them back. The reply says only whether that rollback itself
// succeeded.
Outcome<void> record_sync(integration::PendingIntegration&& pending, const Database& db, const std::string& client_id,
                          std::int64_t now, const cf::ConfigIo& io) {
    auto changed = db.execute("UPDATE clients SET last_sync=?,updated_at=? WHERE id=?", {now, now, client_id});
    if (changed && *changed == 1) return {};
    // Neither the database's error nor the rollback's own text is shown.
    if (auto undone = std::move(pending).rollback(io); !undone) return fail(kSyncNotRolledBack);
    return fail(kSyncRolledBack);
}

CommandResult desktop_connect(ConnectContext& ctx, const ConnectRequest& req) {
    if (auto valid = check_connect_arguments(req.model_id, req.model_ids, req.protocol); !valid)
        return std::unexpected(valid.error());
    if (auto mine = verify_local_owner(ctx.account, req.owner); !mine) return std::unexpected(mine.error());

    // The lock covers only the lookup and is released before the probe, which starts child
    // processes.
    Result<Client> first = [&] {
        auto guard = ctx.db.lock();
        return ClientDao(*guard).find_by_id(req.client_id);
    }();
    if (!first) return fail(kClientMissing);
    if (req.open_code_desktop) return fail("旧版 OpenCode Desktop 共享接入已停用，请重新检测后选择桌面版接入。");

    // Probes run child processes: no lock is held here.
    auto probe = discovery::probe_client(ctx.host, first->client_type);
    if (!probe) return std::unexpected(probe.error());
    if (!probe->installed) return fail("客户端未安装，请重新检测。");
    std::optional<std::string> harness;
    // The desktop application's version is gathered only for this client type and goes to the
    // version check next to the probed version.
    if (first->client_type == "deepseek-harness") harness = discovery::deepseek_harness_desktop(ctx.host).version;
    if (auto gate = check_client_version(first->client_type, probe->version, harness); !gate)
        return std::unexpected(gate.error());

    // AUTH is held until return, so the session checked here is also the one used for the grant
    // and the write, as far as other code takes AUTH before changing it.
    std::unique_lock auth(ctx.account.state->auth);
    auto site = site_url(ctx.account.service);
    if (!site) return std::unexpected(site.error());
    auto session = require_session(ctx.account, *site);
    if (!session) return std::unexpected(session.error());
    // Ownership is checked twice: the stored session against the request, then the service's
    // account id against the session's user id; either mismatch answers DESKTOP_AUTH_REQUIRED.
    if (session->owner() != req.owner) return fail(kAuthRequired);
    auto account = account_for(ctx.account, *site, session->access_token);
    if (!account) return std::unexpected(account.error());
    if (account->user.id != session->user_id) return fail(kAuthRequired);
    const std::string owner = session->owner();

    std::unique_lock config_lock(cf::CONFIG_LOCK);
    auto db = ctx.db.lock();
    // The client is read again under both locks because it may have been removed or re-detected
    // while the probe ran unlocked; a changed client type rejects the request.
    auto found = ClientDao(*db).find_by_id(req.client_id);
    if (!found) return fail(kClientMissing);
    if (found->client_type != first->client_type) return fail("客户端已变化，请重新检测。");
    Client client = std::move(*found);
    // The version just probed replaces the stored one, so rendering uses what is installed now.
    client.version = probe->version;
    if (auto speaks = check_protocol(client.client_type, req.protocol); !speaks) return std::unexpected(speaks.error());

    auto root = cf::backup_root(ctx.data_dir);
    if (!root) return std::unexpected(root.error());
    if (auto allowed = integration::require_owner(ctx.host.env, *root, client, owner); !allowed)
        return std::unexpected(allowed.error());

    const auto requested = requested_models(req.model_id, req.model_ids);
    nlohmann::json body{
        {"clientType", client.client_type}, {"modelId", req.model_id}, {"modelIds", requested}, {"protocol", req.protocol}};
    auto grant = request_as(ctx.account.service, *site, "POST", "/api/desktop/integration", session->access_token, body,
                            read_integration_response);
    if (!grant) return std::unexpected(grant.error());
    // The grant is matched against what was requested and against ctx.api_origin before any value
    // from it is used.
    if (auto ok = check_grant(*grant, client.client_type, requested, req.model_id, req.protocol, ctx.api_origin); !ok)
        return std::unexpected(ok.error());
    const ConnectionValues values = connection_values(*grant, req.model_id, req.protocol, requested);
    if (auto ok = adapters::validate_selection(values.provider, values.selection); !ok)
        return std::unexpected(ok.error());

    if (client.client_type == "deepseek-harness") {
        auto running = harness_running(ctx.host);
        // The configuration is written only when the process listing proves the application is not
        // running; an unknown state refuses.
        if (!running) return fail("无法确认 Harness 是否已退出，未修改配置。");
        if (*running) return fail("请退出 DeepSeek Harness 桌面版后重新接入。");
    }

    auto paths = cf::client_config_paths(ctx.host.env, client);
    if (!paths) return std::unexpected(paths.error());
    // Without the default option the user's own Codex configuration is neither read nor written.
    if (client.client_type == "codex-desktop" && !req.set_codex_default && paths->size() > 2) paths->resize(2);
    adapters::CurrentTexts current;
    for (const auto& path : *paths) {
        auto text = cf::read_optional(path);
        if (!text) return std::unexpected(text.error());
        current.push_back(std::move(*text));
    }
    auto rendered =
        adapters::render_models(client.client_type, client.version, current, values.provider, values.models, ctx.api_origin);
    if (!rendered) return std::unexpected(rendered.error());
    // Each rendered text is paired with its path by index below, so any mismatch in count refuses
    // the whole connection.
    if (rendered->size() != paths->size()) return fail("桌面配置文件集不完整，未接入。");

    std::vector<cf::WriteEntry> changes;
    for (std::size_t i = 0; i < paths->size(); ++i) changes.push_back({(*paths)[i], current[i], (*rendered)[i]});
    root = cf::backup_root(ctx.data_dir);
    if (!root) return std::unexpected(root.error());
    // The result is a pending integration that record_sync either keeps or rolls back.
    auto pending =
        integration::apply_owned_with_reconnect(ctx.host.env, *root, client, changes, owner, req.confirmed_reconnect, ctx.io);
    if (!pending) return std::unexpected(pending.error());
    if (auto synced = record_sync(std::move(*pending), *db, client.id, ctx.host.now_unix(), ctx.io); !synced)
        return std::unexpected(synced.error());

    // The next pairing must start a server that reads the new configuration.
    if (client.client_type == "opencode-desktop") opencode::stop(*ctx.account.sidecar);
    return Json(adapters::connected_result(client.name, req.model_id));
}

}  // namespace norvex::account
