/*
 * Decides at start-up whether the process must exit at once because the Codex native-binary
 * variable is set.
 */
#include "commands/codex_desktop_runtime.hpp"

#include <cstdio>
#include <system_error>

namespace norvex::commands {

bool is_native_codex_path(const std::filesystem::path& value) {
    if (!value.is_absolute() || value.filename() != "codex") return false;
    std::error_code ec;
    return std::filesystem::is_regular_file(value, ec);
}

std::optional<int> run_if_requested(const Environment& env) {
    auto value = env.get(kCodexNativeBinVar);
    if (!value) return std::nullopt;
    // Any set value ends the process with status 1. The message is written only when the value is
    // a valid codex path.
    if (!is_native_codex_path(*value)) return 1;
    std::fputs("Codex runtime is not available in this build\n", stderr);
    return 1;
}

}  // namespace norvex::commands
