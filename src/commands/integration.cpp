/*
 * Adapters for the integration commands. Each call builds a CommandContext that carries
 * environment, data directory, file access and owner callbacks bound to the account context.
 */
#include "commands/integration.hpp"

#include "commands/adapter.hpp"
#include "database/database.hpp"
#include "integration/integration_commands.hpp"
#include "commands/account.hpp"

namespace norvex {

namespace {

integration::CommandContext integration_context(const AppState& state) {
    integration::CommandContext ctx{state.env, app_data_dir(state.env), config_file::ConfigIo::system()};
    // Each callback holds its own copy of the account context, taken when the context is built, so
    // the callbacks do not depend on state staying in scope.
    ctx.owners.verify_local_owner = [account = account_context(state)](std::string_view owner) mutable {
        return account::verify_local_owner(account, owner);
    };
    ctx.owners.current_owner = [account = account_context(state)]() mutable { return account::current_owner(account); };
    return ctx;
}

}  // namespace

CommandResult cmd_get_client_integration_state(AppState& state, const Arguments& args) {
    NORVEX_ARG(client_id, args.text("clientId"));
    // displayOwner may be absent or null.
    NORVEX_ARG(display_owner, args.optional_text("displayOwner"));
    NORVEX_NEED(db, "database");
    return integration::get_client_integration_state(*state.db, integration_context(state), client_id, display_owner);
}

CommandResult cmd_disable_client_integration(AppState& state, const Arguments& args) {
    NORVEX_ARG(client_id, args.text("clientId"));
    NORVEX_NEED(db, "database");
    return integration::disable_client_integration(*state.db, integration_context(state), client_id);
}

}  // namespace norvex
