/*
 * Reads usage statistics from the shared database. Each query runs in a lambda that `db.with`
 * calls with a `Database&`, and `to_command_result` turns the outcome into a `CommandResult`. The
 * overloads without a clock pass `unix_now`; the others take any `UnixClock`. The provider adapter
 * reads its three named arguments and checks the database before handing off.
 */
#include "commands/stats.hpp"

#include "commands/adapter.hpp"
#include "database/usage_dao.hpp"

namespace norvex::commands {

CommandResult get_daily_usage(SharedDatabase& db) { return get_daily_usage(db, unix_now); }

CommandResult get_daily_usage(SharedDatabase& db, const UnixClock& now) {
    auto stats = db.with([&](Database& d) { return UsageDao(d).get_daily_stats(now()); });
    return to_command_result(stats);
}

CommandResult get_monthly_usage(SharedDatabase& db) { return get_monthly_usage(db, unix_now); }

CommandResult get_monthly_usage(SharedDatabase& db, const UnixClock& now) {
    auto stats = db.with([&](Database& d) -> Result<UsageStats> {
        auto month = utc_year_month(now());
        // A failed month conversion becomes the lambda's result, so no monthly query runs and its
        // error reaches the caller unchanged.
        if (!month) return fail(month.error());
        return UsageDao(d).get_monthly_stats(month->first, month->second);
    });
    return to_command_result(stats);
}

CommandResult get_provider_usage(SharedDatabase& db, const std::string& provider_id, int64_t start, int64_t end) {
    auto stats = db.with([&](Database& d) { return UsageDao(d).get_stats_by_provider(provider_id, start, end); });
    return to_command_result(stats);
}

}  // namespace norvex::commands

namespace norvex {

CommandResult cmd_get_provider_usage(AppState& state, const Arguments& args) {
    NORVEX_ARG(provider_id, args.text("providerId"));
    NORVEX_ARG(start, args.i64("start"));
    NORVEX_ARG(end, args.i64("end"));
    NORVEX_NEED(db, "database");
    return commands::get_provider_usage(*state.db, provider_id, start, end);
}

}  // namespace norvex
