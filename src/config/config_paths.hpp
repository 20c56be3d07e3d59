#pragma once
// Where each client keeps its configuration, the environment variables that relocate it (and so disable
// automatic editing), and the ordered file set every read, write, backup and restore works on.
#include <optional>
#include <string_view>
#include <vector>

#include "database/client_dao.hpp"
#include "platform/environment.hpp"
#include "config/config_file.hpp"

namespace norvex::config_file {

// The program's own Claude Desktop inference profile; its library entry is this id followed by `.json`.
// Files carry it, so it never changes.
inline constexpr std::string_view CLAUDE_DESKTOP_PROFILE_ID = "3f6c2a1e-8b4d-4c7a-9e52-6d1f0b9a7c34";

// The supported settings file of a client type.
ConfigResult<fs::path> expected_config_path(const Environment& env, std::string_view client_type);
// The row's settings file, once the relocation variables, the detected path and the link guard agree.
ConfigResult<fs::path> client_config_path(const Environment& env, const Client& client);
// The client's ordered file set; the first element is the settings file.
ConfigResult<std::vector<fs::path>> client_config_paths(const Environment& env, const Client& client);
// The file set an earlier version of the program used for the same client, when there was another.
std::optional<std::vector<fs::path>> previous_paths(const Client& client, const std::vector<fs::path>& paths);

}  // namespace norvex::config_file
