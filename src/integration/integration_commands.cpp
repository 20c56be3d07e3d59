/*
 * Backs the interface's two integration commands: reading a client's integration state for an
 * owner, and switching an integration off. Both check the id, then take CONFIG_LOCK and the
 * database lock in that same order. They look the client up and resolve the backup root and config
 * paths before handing off to scoped_state_at or disable_at. Only the state command resolves an
 * owner.
 */
#include "integration/integration_commands.hpp"

#include <mutex>

#include "database/client_dao.hpp"
#include "integration/integration.hpp"
#include "config/config_backup.hpp"
#include "config/config_paths.hpp"
#include "config/config_transaction.hpp"

namespace norvex::integration {

namespace cf = config_file;

namespace {

// Wraps a message as the error side of a command result, so every failure here carries plain text.
std::unexpected<std::string> fail(std::string_view text) { return std::unexpected(std::string(text)); }

}  // namespace

std::expected<std::optional<std::string>, std::string> integration_owner_check(
    const OwnerChecks& owners, const std::optional<std::string>& display_owner) {
    if (display_owner) {
        // A displayed owner with no verifier to confirm it fails with this fixed code and is never
        // taken on trust.
        if (!owners.verify_local_owner) return fail("DESKTOP_AUTH_REQUIRED");
        if (auto mine = owners.verify_local_owner(*display_owner); !mine) return fail(mine.error());
        return display_owner;
    }
    // Without a displayed owner or an owner source, the state is computed for no owner.
    if (!owners.current_owner) return std::optional<std::string>();
    return owners.current_owner();
}

CommandResult get_client_integration_state(SharedDatabase& db, const CommandContext& ctx, const std::string& client_id,
                                           const std::optional<std::string>& display_owner) {
    if (auto valid = validate_client_id(client_id); !valid) return fail(valid.error());
    // Taken before CONFIG_LOCK: the service check holds AUTH only for its own run.
    auto owner = integration_owner_check(ctx.owners, display_owner);
    if (!owner) return fail(owner.error());

    std::lock_guard config_lock(cf::CONFIG_LOCK);
    auto guard = db.lock();
    auto client = ClientDao(*guard).find_by_id(client_id);
    if (!client) return fail(CLIENT_MISSING_TEXT);
    auto root = cf::backup_root(ctx.data_dir);
    if (!root) return fail(DAMAGED_TEXT);
    auto paths = cf::client_config_paths(ctx.env, *client);
    // Paths that cannot be resolved give the damaged state as a successful answer, while a missing
    // backup root above fails the command.
    if (!paths) return Json(damaged_state());
    return Json(scoped_state_at(*root, *client, *paths, *owner));
}

CommandResult disable_client_integration(SharedDatabase& db, const CommandContext& ctx, const std::string& client_id) {
    if (auto valid = validate_client_id(client_id); !valid) return fail(valid.error());

    std::lock_guard config_lock(cf::CONFIG_LOCK);
    auto guard = db.lock();
    auto client = ClientDao(*guard).find_by_id(client_id);
    if (!client) return fail(CLIENT_MISSING_TEXT);
    auto paths = cf::client_config_paths(ctx.env, *client);
    if (!paths) return fail(DAMAGED_TEXT);
    auto root = cf::backup_root(ctx.data_dir);
    if (!root) return fail(DAMAGED_TEXT);
    if (auto disabled = disable_at(*root, *client, *paths, ctx.io); !disabled) return fail(disabled.error());
    // Stopped only once the files are back, with both locks still held.
    if (client->client_type == "opencode-desktop") opencode::stop(*ctx.sidecar);
    return Json(nullptr);
}

}  // namespace norvex::integration
