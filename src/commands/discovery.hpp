#pragma once
// Interface adapters of the discovery commands: read the arguments, run the operation, answer in JSON.
#include "commands/app_state.hpp"
#include "commands/arguments.hpp"
#include "utils/command_result.hpp"

namespace norvex {

CommandResult cmd_list_clients(AppState& state, const Arguments& args);
CommandResult cmd_get_client(AppState& state, const Arguments& args);
CommandResult cmd_detect_clients(AppState& state, const Arguments& args);
CommandResult cmd_detect_client(AppState& state, const Arguments& args);
CommandResult cmd_detect_client_bundles(AppState& state, const Arguments& args);
CommandResult cmd_detect_desktop_applications(AppState& state, const Arguments& args);
CommandResult cmd_inspect_client_connection(AppState& state, const Arguments& args);
CommandResult cmd_get_client_config_paths(AppState& state, const Arguments& args);

}  // namespace norvex
