#pragma once
// The interface's integration commands: the state of a client's integration for the account shown, and
// switching an integration off (the client's files go back to what they were before the first connection).
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "database/database.hpp"
#include "platform/sidecar.hpp"
#include "platform/environment.hpp"
#include "utils/command_result.hpp"
#include "config/config_file.hpp"

namespace norvex::integration {

inline constexpr std::string_view CLIENT_MISSING_TEXT = "客户端不存在，请重新检测。";

// The signed-in account's answers, handed in by the process (the account's `verify_local_owner` and
// `current_owner`). Unset, no owner is ever confirmed.
struct OwnerChecks {
    // Nothing when the stored session's owner is exactly `owner`.
    std::function<std::expected<void, std::string>(std::string_view owner)> verify_local_owner;
    // The owner once the service confirmed the session, none otherwise; fails only without a site address.
    std::function<std::expected<std::optional<std::string>, std::string>()> current_owner;
};

struct CommandContext {
    Environment env;
    // The program's data directory (`app_data_dir`); none when the platform names none.
    std::optional<std::filesystem::path> data_dir;
    config_file::ConfigIo io;
    OwnerChecks owners;
    opencode::SidecarSlot* sidecar = &opencode::sidecar_slot();
};

// Whose integration the state is computed for: a displayed owner must be the signed-in one; without one,
// the owner the service confirms, or none.
std::expected<std::optional<std::string>, std::string> integration_owner_check(
    const OwnerChecks& owners, const std::optional<std::string>& display_owner);

// Success: ClientIntegrationState.
CommandResult get_client_integration_state(SharedDatabase& db, const CommandContext& ctx, const std::string& client_id,
                                           const std::optional<std::string>& display_owner);
// Success: null.
CommandResult disable_client_integration(SharedDatabase& db, const CommandContext& ctx, const std::string& client_id);

}  // namespace norvex::integration
