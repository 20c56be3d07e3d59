#pragma once
// The interface's integration commands: the state of a client's integration for the account shown, and
// switching an integration off (the client's files go back to what they were before the first connection).
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "database/database.hpp"
#include "platform/environment.hpp"
#include "utils/command_result.hpp"
#include "utils/config_file.hpp"

namespace norvex::integration {

inline constexpr std::string_view CLIENT_MISSING_TEXT = "客户端不存在，请重新检测。";

struct CommandContext {
    Environment env;
    // The program's data directory (`app_data_dir`); none when the platform names none.
    std::optional<std::filesystem::path> data_dir;
    config_file::ConfigIo io;
};

// Whose integration the state is computed for. Takes the displayed owner as given; the signed-in account's
// confirmation belongs here (a displayed owner must be the local one; without one, the session's owner).
std::expected<std::optional<std::string>, std::string> integration_owner_check(
    const std::optional<std::string>& display_owner);

// Success: ClientIntegrationState.
CommandResult get_client_integration_state(SharedDatabase& db, const CommandContext& ctx, const std::string& client_id,
                                           const std::optional<std::string>& display_owner);
// Success: null.
CommandResult disable_client_integration(SharedDatabase& db, const CommandContext& ctx, const std::string& client_id);

}  // namespace norvex::integration
