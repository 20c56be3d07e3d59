#pragma once
// Argument-reading adapter of `desktop_connect`.
#include "commands/app_state.hpp"
#include "commands/arguments.hpp"

namespace norvex {

CommandResult cmd_desktop_connect(AppState& state, const Arguments& args);

}  // namespace norvex
