#pragma once
// The headless Antigravity launcher (`--norvex-run-antigravity OWNER`): checks the account, the client row,
// the installed CLI's version, the integration and the program-owned profile, then runs `agy` in the
// foreground of the same terminal with that profile and key, and ends with its exit status.
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "database/database.hpp"
#include "platform/host.hpp"

namespace norvex::runtime {

struct LauncherContext {
    const HostFacts* host = nullptr;
    // The stored sign-in's check against the owner; its failure text is passed on.
    std::function<std::expected<void, std::string>(std::string_view owner)> verify_local_owner;
};

// The service API origin handed to the CLI: the one the program-owned settings were written for.
std::string antigravity_api_origin(const HostFacts& host);

// The CLI's exit status (1 when a signal ended it), or the error text start-up prints.
std::expected<int, std::string> run_antigravity_terminal(const LauncherContext& ctx, const std::string& owner,
                                                         Database& db);

}  // namespace norvex::runtime
