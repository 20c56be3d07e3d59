/*
 * Totals token counts, cost and request count from usage_logs over half-open windows of Unix
 * seconds. daily_window and monthly_window turn a timestamp or a year and month into UTC bounds,
 * using days_from_civil and civil_from_days for calendar arithmetic. window_stats then runs one
 * aggregate query over those bounds and maps its single row through stats_from_row.
 * get_stats_by_provider runs the same query with a provider filter and caller-given bounds.
 */
#include "database/usage_dao.hpp"

#include <limits>

namespace norvex {

namespace {

constexpr int64_t kSecondsPerDay = 86400;
// valid_date and utc_year_month refuse years outside this range, so a year always fits int32 and
// days_from_civil times 86400 stays far inside int64.
constexpr int64_t kMinYear = -262144;
constexpr int64_t kMaxYear = 262143;

// Ends in "WHERE " so callers append the condition. An aggregate without GROUP BY yields one row
// even when nothing matches, and COALESCE turns the empty SUMs into 0 and 0.0, so the strict int64
// and float64 readers see numbers, not nulls.
constexpr const char* kTotals =
    "SELECT COALESCE(SUM(input_tokens), 0) as total_input, COALESCE(SUM(output_tokens), 0) as total_output, "
    "COALESCE(SUM(cached_tokens), 0) as total_cached, COALESCE(SUM(cost), 0.0) as total_cost, COUNT(*) as count "
    "FROM usage_logs WHERE ";

// Rounds toward negative infinity, where C++ division truncates toward zero: floor_div(-1, 86400)
// gives q = 0 with a nonzero remainder and differing signs, so -1, putting the last second before
// 1970 on day -1.
int64_t floor_div(int64_t a, int64_t b) {
    int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Every field is read even after one fails; only the first failure is returned.
Result<UsageStats> stats_from_row(const sqlite::Row& row) {
    sqlite::FirstError e;
    UsageStats s;
    s.total_input_tokens = e(row.int64("total_input"));
    s.total_output_tokens = e(row.int64("total_output"));
    s.total_cached_tokens = e(row.int64("total_cached"));
    s.total_cost = e(row.float64("total_cost"));
    s.request_count = e(row.int64("count"));
    if (e.error) return fail(*e.error);
    return s;
}

}  // namespace

void to_json(Json& out, const UsageStats& s) {
    out = Json::object();
    out["total_input_tokens"] = s.total_input_tokens;
    out["total_output_tokens"] = s.total_output_tokens;
    out["total_cached_tokens"] = s.total_cached_tokens;
    out["total_cost"] = s.total_cost;
    out["request_count"] = s.request_count;
}

// Gregorian leap rule: 1900 is not a leap year, 2000 is, so 1900-02-29 is refused and 2000-02-29
// accepted.
bool valid_date(int64_t year, unsigned month, unsigned day) {
    if (year < kMinYear || year > kMaxYear || month < 1 || month > 12 || day < 1) return false;
    static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return day <= (month == 2 && leap ? 29u : kDays[month - 1]);
}

// Howard Hinnant's day algorithms over 400-year eras; exact for negative years and days.
int64_t days_from_civil(int64_t year, unsigned month, unsigned day) {
    // Moves January and February to the previous year so each computed year starts in March and
    // the leap day falls last. Trace for 1970-01-01: y = 1969, era = 4, yoe = 369, mp = 10, doy =
    // 306, doe = 135080, and 4 * 146097 + 135080 - 719468 = 0.
    const int64_t y = year - (month <= 2 ? 1 : 0);
    const int64_t era = floor_div(y, 400);
    const int64_t yoe = y - era * 400;
    const int64_t mp = (month + 9) % 12;
    const int64_t doy = (153 * mp + 2) / 5 + day - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// Inverse of days_from_civil. Trace for 0: z = 719468, era = 4, doe = 135080, yoe = 369, doy =
// 306, mp = 10, day = 1, month = 1, year = 369 + 1600 + 1 = 1970.
CivilDate civil_from_days(int64_t days) {
    const int64_t z = days + 719468;
    const int64_t era = floor_div(z, 146097);
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const auto day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
    const auto month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
    return {yoe + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

Result<UsageWindow> daily_window(int64_t now) {
    // The remainder is made non-negative so times before 1970 still round down: now = -1 gives
    // remainder 86399 and the window [-86400, 0).
    int64_t remainder = now % kSecondsPerDay;
    if (remainder < 0) remainder += kSecondsPerDay;
    UsageWindow w{};
    // Near the int64 ends a day boundary may not be representable; such a timestamp is refused
    // instead of wrapping.
    if (__builtin_sub_overflow(now, remainder, &w.start) || __builtin_add_overflow(w.start, kSecondsPerDay, &w.end)) {
        return fail(AppError::invalid_input("Date is out of range"));
    }
    return w;
}

Result<UsageWindow> monthly_window(int32_t year, uint32_t month) {
    // Checks the first of the month, which validates both the year range and month 1..12.
    if (!valid_date(year, month, 1)) return fail(AppError::invalid_input("Invalid usage year or month"));
    int32_t next_year = year;
    uint32_t next_month = month + 1;
    // December rolls over to January of the next year; for December of 262143 the next year fails
    // valid_date and reports "Invalid usage date range".
    if (month == 12) {
        if (__builtin_add_overflow(year, 1, &next_year)) return fail(AppError::invalid_input("Year out of range"));
        next_month = 1;
    }
    if (!valid_date(next_year, next_month, 1)) return fail(AppError::invalid_input("Invalid usage date range"));
    // Both bounds are month starts at midnight UTC, so the window covers the whole month and
    // excludes the next month's first second.
    return UsageWindow{days_from_civil(year, month, 1) * kSecondsPerDay,
                       days_from_civil(next_year, next_month, 1) * kSecondsPerDay};
}

Result<std::pair<int32_t, uint32_t>> utc_year_month(int64_t now) {
    // floor_div keeps negative timestamps on the right day; the year is range-checked before it is
    // narrowed to int32.
    const CivilDate date = civil_from_days(floor_div(now, kSecondsPerDay));
    if (date.year < kMinYear || date.year > kMaxYear) return fail(AppError::invalid_input("Date is out of range"));
    return std::pair<int32_t, uint32_t>(static_cast<int32_t>(date.year), date.month);
}

Result<UsageStats> UsageDao::window_stats(const UsageWindow& w) const {
    // Both bounds bind as int64, giving timestamp in [start, end).
    return db_.fetch_one<UsageStats>(std::string(kTotals) + "timestamp >= ? AND timestamp < ?", {w.start, w.end},
                                     stats_from_row);
}

Result<UsageStats> UsageDao::get_daily_stats(int64_t now) const {
    auto window = daily_window(now);
    if (!window) return fail(window.error());
    return window_stats(*window);
}

Result<UsageStats> UsageDao::get_monthly_stats(int32_t year, uint32_t month) const {
    auto window = monthly_window(year, month);
    if (!window) return fail(window.error());
    return window_stats(*window);
}

Result<UsageStats> UsageDao::get_stats_by_provider(const std::string& provider_id, int64_t start, int64_t end) const {
    // Refuses empty and reversed ranges alike, so a provider query never covers zero seconds.
    if (start >= end) return fail(AppError::invalid_input("Usage start must precede end"));
    return db_.fetch_one<UsageStats>(std::string(kTotals) + "provider_id = ? AND timestamp >= ? AND timestamp < ?",
                                     {provider_id, start, end}, stats_from_row);
}

}  // namespace norvex
