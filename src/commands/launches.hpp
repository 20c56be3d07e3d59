#pragma once
// Interface adapters of the desktop restarts, the OpenCode Desktop pairing and the Antigravity CLI launch.
#include "commands/app_state.hpp"
#include "commands/arguments.hpp"
#include "utils/command_result.hpp"

namespace norvex {

CommandResult cmd_restart_claude_desktop(AppState& state, const Arguments& args);
CommandResult cmd_restart_codex_desktop(AppState& state, const Arguments& args);
CommandResult cmd_pair_opencode_desktop(AppState& state, const Arguments& args);
CommandResult cmd_launch_antigravity_cli(AppState& state, const Arguments& args);

}  // namespace norvex
