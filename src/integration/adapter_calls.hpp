#pragma once
// The few adapter answers the integration records rely on, in the shape the records need them.
#include <optional>
#include <string>

#include "integration/integration.hpp"

namespace norvex::integration::adapter_calls {

// The user's default Codex configuration still carries the provider settings the program applied.
bool codex_default_matches(const std::optional<std::string>& current, const std::optional<std::string>& applied);
// The text the user's default Codex configuration goes back to (none: the file goes), or the adapter's refusal.
ConfigResult<std::optional<std::string>> codex_default_restore(const std::optional<std::string>& current,
                                                               const std::optional<std::string>& baseline,
                                                               const std::optional<std::string>& applied);

struct ClaudeGateway {
    std::optional<std::string> base_url;
    bool ready = false;  // the program's own profile is complete and selected
};
// Claude Desktop's reading of a file list; none when the inspection refuses.
std::optional<ClaudeGateway> inspect_claude_desktop(const FileList& files);

}  // namespace norvex::integration::adapter_calls
