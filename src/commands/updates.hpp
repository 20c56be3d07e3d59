#pragma once
// Interface adapters of the managed installs and the client update checks.
#include "commands/app_state.hpp"
#include "commands/arguments.hpp"
#include "utils/command_result.hpp"

namespace norvex {

CommandResult cmd_get_application_install_plan(AppState& state, const Arguments& args);
CommandResult cmd_run_application_install(AppState& state, const Arguments& args);
CommandResult cmd_check_application_updates(AppState& state, const Arguments& args);
CommandResult cmd_open_application_update(AppState& state, const Arguments& args);

}  // namespace norvex
