#pragma once
// Argument-reading adapters of the Norvex account commands, and the account context of the running app.
#include "account/desktop_account.hpp"
#include "main/app_state.hpp"
#include "main/arguments.hpp"

namespace norvex {

// The service origins, trusted roots, keychain and browser opener of this process.
account::Context account_context(const AppState& state);

CommandResult cmd_desktop_login_start(AppState& state, const Arguments& args);
CommandResult cmd_desktop_login_password(AppState& state, const Arguments& args);
CommandResult cmd_desktop_register(AppState& state, const Arguments& args);
CommandResult cmd_desktop_register_verification(AppState& state, const Arguments& args);
CommandResult cmd_desktop_login_two_factor(AppState& state, const Arguments& args);
CommandResult cmd_desktop_login_poll(AppState& state, const Arguments& args);
CommandResult cmd_desktop_login_cancel(AppState& state, const Arguments& args);
CommandResult cmd_desktop_account(AppState& state, const Arguments& args);
CommandResult cmd_desktop_local_owner(AppState& state, const Arguments& args);
CommandResult cmd_desktop_models(AppState& state, const Arguments& args);
CommandResult cmd_desktop_open_website(AppState& state, const Arguments& args);
CommandResult cmd_desktop_public_model_catalog(AppState& state, const Arguments& args);
CommandResult cmd_desktop_usage(AppState& state, const Arguments& args);
CommandResult cmd_desktop_logout(AppState& state, const Arguments& args);

}  // namespace norvex
