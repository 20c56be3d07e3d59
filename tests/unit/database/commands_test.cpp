/*
 * Tests the read commands over the database and the UTC calendar helpers that usage totals depend
 * on. The Commands fixture opens a fresh database file in a private folder through SharedDatabase.
 * exec inserts rows over a separate raw connection, and the commands then read them back as JSON.
 * Usage commands take a clock callback, so each window is picked by a fixed moment. The calendar
 * tests check window arithmetic directly around 1970, leap years, negative years and range limits.
 * The last test checks that the shared lock serves waiters in arrival order.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <climits>
#include <thread>

#include "commands/model.hpp"
#include "commands/model_preset.hpp"
#include "commands/provider.hpp"
#include "commands/stats.hpp"
#include "database/usage_dao.hpp"
#include "unit/database/db_fixture.hpp"

using namespace norvex;
using namespace norvex::testing;
namespace cmd = norvex::commands;

namespace {

// The exact text a get command returns for an unknown id.
constexpr const char* kNoRow = "Database error: no rows returned by a query that expected to return at least one row";

class Commands : public ::testing::Test {
protected:
    // The presets test inserts no preset yet expects four, so it relies on a freshly opened
    // database already holding them.
    void SetUp() override { shared_ = std::make_shared<SharedDatabase>(open_db(path_)); }
    // Writes through its own connection, outside SharedDatabase's lock, so fixture rows never
    // queue behind a command.
    void exec(const std::string& sql) { raw_exec(path_, sql); }
    SharedDatabase& db() { return *shared_; }

    // Collects one string field from each item of an array reply. An error reply records a failure
    // and yields an empty list.
    std::vector<std::string> names(const CommandResult& reply, const char* key = "name") {
        EXPECT_TRUE(reply) << reply.error();
        std::vector<std::string> out;
        if (reply)
            for (const auto& item : *reply) out.push_back(item.at(key).get<std::string>());
        return out;
    }

    PrivateDir dir_;
    fs::path path_ = dir_ / "database.db";
    std::shared_ptr<SharedDatabase> shared_;
};

using Names = std::vector<std::string>;

}  // namespace

// Providers come newest first by created_at. Ids match exactly, so "A" and the empty id are not
// found.
TEST_F(Commands, ProvidersNewestFirstAndNotFound) {
    EXPECT_EQ(cmd::list_providers(db()).value(), Json::array());
    exec("INSERT INTO providers (id, name, base_url, protocol, created_at, updated_at) VALUES "
         "('a', 'Old', 'https://a', 'openai', 1, 1), ('b', 'New', 'https://b', 'gemini', 2, 2)");
    EXPECT_EQ(names(cmd::list_providers(db()), "id"), (Names{"b", "a"}));
    EXPECT_EQ(cmd::get_provider(db(), "a").value()["name"], "Old");
    for (const char* id : {"", "zzz", "A"}) EXPECT_EQ(cmd::get_provider(db(), id).error(), kNoRow) << id;
}

// Ordered by created_at, newest first: two (30), three (20), one (10). The provider filter matches
// case exactly. Capabilities stored as a JSON array come back parsed, while the object stored for
// m1 comes back as null.
TEST_F(Commands, ModelsByProviderAndNotFound) {
    EXPECT_EQ(cmd::list_models(db()).value(), Json::array());
    exec("INSERT INTO providers (id, name, base_url, protocol, created_at, updated_at) VALUES "
         "('p', 'P', 'x', 'openai', 1, 1), ('q', 'Q', 'x', 'openai', 1, 1);"
         "INSERT INTO models (id, name, provider_id, capabilities, is_active, created_at, updated_at) VALUES "
         "('m1', 'one', 'p', '{\"a\":1}', 0, 10, 10), ('m2', 'two', 'p', NULL, 1, 30, 30),"
         "('m3', 'three', 'q', '[\"x\"]', 1, 20, 20)");
    EXPECT_EQ(names(cmd::list_models(db())), (Names{"two", "three", "one"})) << "inactive models are listed too";
    EXPECT_EQ(names(cmd::list_models_by_provider(db(), "p")), (Names{"two", "one"}));
    EXPECT_EQ(cmd::list_models_by_provider(db(), "P").value(), Json::array());
    EXPECT_EQ(cmd::list_models_by_provider(db(), "nobody").value(), Json::array());
    EXPECT_EQ(cmd::get_model(db(), "m1").value()["capabilities"], Json(nullptr));
    EXPECT_EQ(cmd::get_model(db(), "m3").value()["capabilities"], Json::array({"x"}));
    EXPECT_EQ(cmd::get_model(db(), "m9").error(), kNoRow);
}

// Presets come sorted by name, and the provider filter matches case exactly. The row added here
// stays out of both the full list and its provider's list.
TEST_F(Commands, PresetsOrderedAndHidden) {
    EXPECT_EQ(names(cmd::list_model_presets(db())),
              (Names{"Claude 3.5 Sonnet", "Gemini 2.0 Flash", "GPT-3.5 Turbo", "GPT-4 Turbo"}));
    EXPECT_EQ(names(cmd::list_model_presets_by_provider(db(), "openai")), (Names{"GPT-3.5 Turbo", "GPT-4 Turbo"}));
    EXPECT_EQ(cmd::list_model_presets_by_provider(db(), "Anthropic").value(), Json::array());

    exec("INSERT INTO model_presets (id, name, provider, model_id, created_at) "
         "VALUES ('h', 'Hidden', 'anthropic', 'claude-3-7-opus-20250219', 1)");
    EXPECT_EQ(cmd::list_model_presets(db()).value().size(), 4u);
    EXPECT_EQ(names(cmd::list_model_presets_by_provider(db(), "anthropic")), (Names{"Claude 3.5 Sonnet"}));
}

// Windows are half-open: the start second counts and the end second belongs to the next window.
TEST_F(Commands, UsageWindowsAreHalfOpen) {
    // 2024-02-29 00:00:00 UTC = 1709164800 (leap day).
    const int64_t leap_day = 1709164800;
    exec("INSERT INTO providers (id, name, base_url, protocol, created_at, updated_at) VALUES "
         "('p', 'P', 'x', 'openai', 1, 1), ('q', 'Q', 'x', 'openai', 1, 1);"
         "INSERT INTO models (id, name, provider_id, created_at, updated_at) VALUES ('m', 'm', 'p', 1, 1);"
         "INSERT INTO usage_logs (provider_id, model_id, input_tokens, output_tokens, cached_tokens, cost, timestamp) "
         "VALUES ('p', 'm', 10, 1, 0, 0.25, 1709164800),"  // start of the leap day: counted
         "       ('q', 'm', 20, 2, 5, 0.5, 1709251199),"   // 23:59:59 that day
         "       ('p', 'm', 40, 4, 0, 1.0, 1709251200),"   // 2024-03-01 00:00:00: next day, next month
         "       ('p', 'm', 80, 8, 0, 2.0, 1706745599)");  // 2024-01-31 23:59:59
    // Builds a clock that always returns t, so the command's "now" is fixed.
    auto at = [](int64_t t) { return [t] { return t; }; };

    // The last second of the leap day picks the window from 1709164800 up to 1709251200. That
    // gives two rows: input 10+20=30, output 3, cached 5, cost 0.25+0.5=0.75.
    auto day = cmd::get_daily_usage(db(), at(leap_day + 86399));
    ASSERT_TRUE(day) << day.error();
    EXPECT_EQ(day->dump(), R"({"total_input_tokens":30,"total_output_tokens":3,"total_cached_tokens":5,)"
                           R"("total_cost":0.75,"request_count":2})");
    // One second later is March 1, whose only row has 40 input tokens.
    EXPECT_EQ(cmd::get_daily_usage(db(), at(leap_day + 86400)).value()["total_input_tokens"], 40);

    // February of a leap year spans 29 days: the 29th is in, March 1 and January 31 are out.
    EXPECT_EQ(cmd::get_monthly_usage(db(), at(leap_day)).value()["request_count"], 2);
    EXPECT_EQ(cmd::get_monthly_usage(db(), at(1709251200)).value()["total_input_tokens"], 40);

    // p has 10 tokens at the start second and 40 at the end second, so only 10 count.
    auto p = cmd::get_provider_usage(db(), "p", leap_day, 1709251200);
    EXPECT_EQ(p.value()["total_input_tokens"], 10) << "end is excluded";
    // An unknown provider gives zero totals, with cost as the float 0.0, rather than an error.
    auto none = cmd::get_provider_usage(db(), "nobody", -100, 2'000'000'000);
    EXPECT_EQ(none->dump(), R"({"total_input_tokens":0,"total_output_tokens":0,"total_cached_tokens":0,)"
                            R"("total_cost":0.0,"request_count":0})");
    EXPECT_TRUE(cmd::get_provider_usage(db(), "p", -200, -100)) << "negative windows are accepted";
    // Equal or reversed bounds are refused before any query.
    for (auto [start, end] : {std::pair<int64_t, int64_t>{5, 5}, {6, 5}}) {
        EXPECT_EQ(cmd::get_provider_usage(db(), "p", start, end).error(),
                  "Invalid input: Usage start must precede end");
    }
}

// INT64 max plus 1 overflows SQLite's integer sum, and the command passes on SQLite's error text.
TEST_F(Commands, UsageSumOverflowIsADatabaseError) {
    exec("INSERT INTO providers (id, name, base_url, protocol, created_at, updated_at) VALUES ('p', 'P', 'x', 'o', 1, 1);"
         "INSERT INTO models (id, name, provider_id, created_at, updated_at) VALUES ('m', 'm', 'p', 1, 1);"
         "INSERT INTO usage_logs (provider_id, model_id, input_tokens, timestamp) VALUES "
         "('p', 'm', 9223372036854775807, 10), ('p', 'm', 1, 11)");
    auto r = cmd::get_provider_usage(db(), "p", 0, 100);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Database error: error returned from database: (code: 1) integer overflow");
}

// Days are taken from the floor toward negative infinity: -1 falls in the day starting at -86400,
// -86400 starts its own day, and -86401 falls in the day before. Both int64 extremes are refused.
TEST(UsageCalendar, DailyWindows) {
    struct Case {
        int64_t now;
        UsageWindow window;
    };
    const Case cases[] = {
        {0, {0, 86400}},
        {86399, {0, 86400}},
        {86400, {86400, 172800}},
        {-1, {-86400, 0}},                       // 1969-12-31 23:59:59
        {-86400, {-86400, 0}},
        {-86401, {-172800, -86400}},
        {-2208988800, {-2208988800, -2208902400}},  // 1900-01-01 00:00:00
    };
    for (const auto& c : cases) EXPECT_EQ(daily_window(c.now).value(), c.window) << c.now;
    for (int64_t bad : {INT64_MIN, INT64_MAX}) {
        EXPECT_EQ(daily_window(bad).error().display(), "Invalid input: Date is out of range") << bad;
    }
}

TEST(UsageCalendar, MonthlyWindows) {
    struct Case {
        int32_t year;
        uint32_t month;
        UsageWindow window;
    };
    // Each window ends at the first second of the next month. For example, 1900 February spans
    // -2206310400 to -2203891200, 2419200 seconds or 28 days, while 2000 February spans 2505600
    // seconds or 29 days.
    const Case cases[] = {
        {1970, 1, {0, 2678400}},
        {1969, 12, {-2678400, 0}},
        {2024, 2, {1706745600, 1709251200}},   // 29 days
        {2023, 2, {1675209600, 1677628800}},   // 28 days
        {2024, 12, {1733011200, 1735689600}},  // ends on January 1 of the next year
        {1900, 2, {-2206310400, -2203891200}}, // not a leap year
        {2000, 2, {949363200, 951868800}},     // a leap year
        {1600, 3, {-11670912000, -11668233600}},
        {-1, 1, {-62198755200, -62196076800}},  // proleptic, before year 1
    };
    for (const auto& c : cases) {
        EXPECT_EQ(monthly_window(c.year, c.month).value(), c.window) << c.year << "-" << c.month;
    }
    struct Bad {
        int32_t year;
        uint32_t month;
        const char* message;
    };
    // Month 0 or 13 and INT32_MIN are refused as an invalid year or month. INT32_MAX December is
    // refused the same way before year+1 is formed. 262143 December passes that check but gets the
    // date-range text instead.
    const Bad bad[] = {
        {2024, 0, "Invalid input: Invalid usage year or month"},
        {2024, 13, "Invalid input: Invalid usage year or month"},
        {INT32_MIN, 1, "Invalid input: Invalid usage year or month"},
        // Years beyond the calendar are refused before the following month is formed.
        {INT32_MAX, 12, "Invalid input: Invalid usage year or month"},
        {262143, 12, "Invalid input: Invalid usage date range"},
    };
    for (const auto& b : bad) EXPECT_EQ(monthly_window(b.year, b.month).error().display(), b.message) << b.year;
}

TEST(UsageCalendar, YearAndMonthOfAMoment) {
    struct Case {
        int64_t now;
        int32_t year;
        uint32_t month;
    };
    // -2203891201 is one second before 1900-03-01 from the monthly table, so it falls in February
    // 1900.
    const Case cases[] = {
        {0, 1970, 1}, {-1, 1969, 12}, {1709251199, 2024, 2}, {1709251200, 2024, 3}, {-2203891201, 1900, 2},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utc_year_month(c.now).value(), std::make_pair(c.year, c.month)) << c.now;
    }
    EXPECT_FALSE(utc_year_month(INT64_MAX));
    // Day arithmetic round-trips across eras.
    for (int64_t days : {-1000000LL, -719468LL, -1LL, 0LL, 11016LL, 2932896LL}) {
        const CivilDate d = civil_from_days(days);
        EXPECT_EQ(days_from_civil(d.year, d.month, d.day), days);
    }
}

// Each thread is started only after the previous one is counted as waiting, so arrival order is 0
// to 3. Releasing the guard must then admit them in that order.
TEST_F(Commands, SharedLockServesHoldersInArrivalOrder) {
    auto guard = db().lock();
    std::mutex order_mutex;
    std::vector<int> order;
    std::vector<std::thread> waiters;
    for (int i = 0; i < 4; ++i) {
        waiters.emplace_back([&, i] {
            auto mine = db().lock();
            std::lock_guard lock(order_mutex);
            order.push_back(i);
        });
        while (db().waiting() != static_cast<size_t>(i + 1)) std::this_thread::yield();
    }
    // No waiter has run yet. The guard is then moved into a temporary inside a block and released
    // as the block closes.
    EXPECT_TRUE(order.empty()) << "nobody gets in while the lock is held";
    { auto released = std::move(guard); }
    for (auto& t : waiters) t.join();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(db().waiting(), 0u);
}
