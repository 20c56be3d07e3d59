#pragma once
// Argument-reading adapters of the integration commands.
#include "commands/app_state.hpp"
#include "commands/arguments.hpp"
#include "utils/command_result.hpp"

namespace norvex {

// {clientId, displayOwner?}
CommandResult cmd_get_client_integration_state(AppState& state, const Arguments& args);
// {clientId}
CommandResult cmd_disable_client_integration(AppState& state, const Arguments& args);

}  // namespace norvex
