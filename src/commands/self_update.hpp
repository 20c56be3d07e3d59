#pragma once
// Argument-reading adapters of the program's own update, and its settings in the running app.
#include "commands/app_state.hpp"
#include "commands/arguments.hpp"
#include "self_update/self_update.hpp"

namespace norvex {

// Endpoint on the service site, build-time public key, this version and platform, trusted roots.
self_update::UpdaterConfig updater_config(const AppState& state);

CommandResult cmd_desktop_check_release(AppState& state, const Arguments& args);
CommandResult cmd_desktop_install_release(AppState& state, const Arguments& args);

}  // namespace norvex
