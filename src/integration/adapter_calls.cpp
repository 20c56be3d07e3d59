#include "integration/adapter_calls.hpp"

namespace norvex::integration::adapter_calls {

// Fail closed until the Codex and Claude Desktop adapters are linked in.
bool codex_default_matches(const std::optional<std::string>&, const std::optional<std::string>&) { return false; }

ConfigResult<std::optional<std::string>> codex_default_restore(const std::optional<std::string>&,
                                                               const std::optional<std::string>&,
                                                               const std::optional<std::string>&) {
    return std::unexpected(std::string("Codex 默认配置存在冲突，已保留原配置。"));
}

std::optional<ClaudeGateway> inspect_claude_desktop(const FileList&) { return std::nullopt; }

}  // namespace norvex::integration::adapter_calls
