#include "commands/integration.hpp"

#include "database/database.hpp"
#include "integration/integration_commands.hpp"
#include "commands/account.hpp"

namespace norvex {

namespace {

integration::CommandContext integration_context(const AppState& state) {
    integration::CommandContext ctx{state.env, app_data_dir(state.env), config_file::ConfigIo::system()};
    ctx.owners.verify_local_owner = [account = account_context(state)](std::string_view owner) mutable {
        return account::verify_local_owner(account, owner);
    };
    ctx.owners.current_owner = [account = account_context(state)]() mutable { return account::current_owner(account); };
    return ctx;
}

std::unexpected<std::string> no_database(const Arguments& args) {
    return std::unexpected("command " + std::string(args.command()) + " has no database");
}

}  // namespace

CommandResult cmd_get_client_integration_state(AppState& state, const Arguments& args) {
    auto client_id = args.text("clientId");
    if (!client_id) return std::unexpected(client_id.error());
    auto display_owner = args.optional_text("displayOwner");
    if (!display_owner) return std::unexpected(display_owner.error());
    if (!state.db) return no_database(args);
    return integration::get_client_integration_state(*state.db, integration_context(state), *client_id, *display_owner);
}

CommandResult cmd_disable_client_integration(AppState& state, const Arguments& args) {
    auto client_id = args.text("clientId");
    if (!client_id) return std::unexpected(client_id.error());
    if (!state.db) return no_database(args);
    return integration::disable_client_integration(*state.db, integration_context(state), *client_id);
}

}  // namespace norvex
