#pragma once
// Argument-reading adapter of `desktop_connect`.
#include "main/app_state.hpp"
#include "main/arguments.hpp"

namespace norvex {

CommandResult cmd_desktop_connect(AppState& state, const Arguments& args);

}  // namespace norvex
