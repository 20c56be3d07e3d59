#pragma once
// Aggregates of `usage_logs` over half-open time windows in Unix seconds, UTC calendar days and months.
#include <cstdint>
#include <string>

#include "database/database.hpp"
#include "utils/command_result.hpp"

namespace norvex {

struct UsageStats {
    int64_t total_input_tokens = 0;
    int64_t total_output_tokens = 0;
    int64_t total_cached_tokens = 0;
    double total_cost = 0.0;
    int64_t request_count = 0;

    bool operator==(const UsageStats&) const = default;
};

void to_json(Json& out, const UsageStats& stats);

// Proleptic Gregorian calendar, years -262144 to 262143.
struct CivilDate {
    int64_t year;
    unsigned month;  // 1..12
    unsigned day;    // 1..31
};
bool valid_date(int64_t year, unsigned month, unsigned day);
// Days since 1970-01-01 (negative before it).
int64_t days_from_civil(int64_t year, unsigned month, unsigned day);
CivilDate civil_from_days(int64_t days);

struct UsageWindow {
    int64_t start;  // included
    int64_t end;    // excluded
    bool operator==(const UsageWindow&) const = default;
};
// The UTC day holding `now`; "Date is out of range" on 64-bit overflow.
Result<UsageWindow> daily_window(int64_t now);
// The UTC calendar month `year`-`month`.
Result<UsageWindow> monthly_window(int32_t year, uint32_t month);
// The UTC year and month holding `now`.
Result<std::pair<int32_t, uint32_t>> utc_year_month(int64_t now);

class UsageDao {
public:
    explicit UsageDao(const Database& db) : db_(db) {}

    Result<UsageStats> get_daily_stats(int64_t now) const;
    Result<UsageStats> get_monthly_stats(int32_t year, uint32_t month) const;
    // Refuses `start` >= `end` before any statement runs.
    Result<UsageStats> get_stats_by_provider(const std::string& provider_id, int64_t start, int64_t end) const;

private:
    Result<UsageStats> window_stats(const UsageWindow& window) const;
    const Database& db_;
};

}  // namespace norvex
