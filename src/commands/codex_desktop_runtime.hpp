#pragma once
// The Codex Desktop runtime switch, asked first at start-up.
#include <filesystem>
#include <optional>

#include "platform/environment.hpp"

namespace norvex::commands {

inline constexpr const char* kCodexNativeBinVar = "NORVEX_CODEX_DESKTOP_NATIVE_BIN";

// True when `value` is an absolute path of an existing regular file (links followed) named exactly `codex`.
bool is_native_codex_path(const std::filesystem::path& value);

// No status when the variable is unset (start-up goes on); otherwise the exit status the process ends
// with at once, before any directory or database is touched.
std::optional<int> run_if_requested(const Environment& env);

}  // namespace norvex::commands
