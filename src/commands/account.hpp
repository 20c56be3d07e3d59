#pragma once
// Argument-reading adapters of the Norvex account commands, and the account context of the running app.
#include "account/desktop_account.hpp"
#include "commands/app_state.hpp"
#include "commands/arguments.hpp"

namespace norvex {

// The extra PEM CA of a test-hook build (empty when unset, unreadable or implausibly large).
std::string read_extra_ca(const std::filesystem::path& path);

// The service origins, trusted roots, keychain and browser opener of this process.
account::Context account_context(const AppState& state);

// An account command without arguments.
template <CommandResult (*F)(account::Context&)>
CommandResult account_command(AppState& state, const Arguments&) {
    auto ctx = account_context(state);
    return F(ctx);
}

CommandResult cmd_desktop_login_start(AppState& state, const Arguments& args);
CommandResult cmd_desktop_login_password(AppState& state, const Arguments& args);
CommandResult cmd_desktop_register(AppState& state, const Arguments& args);
CommandResult cmd_desktop_register_verification(AppState& state, const Arguments& args);
CommandResult cmd_desktop_login_two_factor(AppState& state, const Arguments& args);
CommandResult cmd_desktop_models(AppState& state, const Arguments& args);
CommandResult cmd_desktop_open_website(AppState& state, const Arguments& args);
CommandResult cmd_desktop_usage(AppState& state, const Arguments& args);

}  // namespace norvex
