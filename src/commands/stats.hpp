#pragma once
// Usage statistics commands over `usage_logs`.
#include <cstdint>
#include <functional>
#include <string>

#include "commands/app_state.hpp"
#include "commands/arguments.hpp"
#include "database/database.hpp"
#include "utils/command_result.hpp"

namespace norvex::commands {

// Whole Unix seconds, UTC.
using UnixClock = std::function<int64_t()>;

// The current UTC day; the clock is read once the database lock is held.
CommandResult get_daily_usage(SharedDatabase& db);
CommandResult get_daily_usage(SharedDatabase& db, const UnixClock& now);
// The current UTC calendar month.
CommandResult get_monthly_usage(SharedDatabase& db);
CommandResult get_monthly_usage(SharedDatabase& db, const UnixClock& now);
// One provider over [start, end).
CommandResult get_provider_usage(SharedDatabase& db, const std::string& provider_id, int64_t start, int64_t end);

}  // namespace norvex::commands

namespace norvex {

CommandResult cmd_get_provider_usage(AppState& state, const Arguments& args);

}  // namespace norvex
