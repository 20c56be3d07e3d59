#pragma once
// The start-up sequence: Codex runtime switch, data directory, database, headless launcher or desktop.
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "database/database.hpp"
#include "platform/environment.hpp"

namespace norvex {

inline constexpr int kFatalExitStatus = 101;
inline constexpr const char* kAntigravitySwitch = "--norvex-run-antigravity";

// Runs the desktop shell on the shared database; returns the process's exit status.
using DesktopRunner = std::function<int(std::shared_ptr<SharedDatabase>)>;

// The headless Antigravity launcher: the CLI's exit status, or an error text.
std::expected<int, std::string> run_antigravity_terminal(const std::string& owner, Database& db, const Environment& env);

// Returns the exit status the process ends with. Fatal stops write their report on standard error and
// return 101; nothing is created on disk when the Codex runtime switch decides.
int run_startup(int argc, char** argv, const Environment& env, const DesktopRunner& run_desktop);

}  // namespace norvex
