// The database commands reached through the dispatcher, on a real SQLite file.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "database/database.hpp"
#include "main/dispatcher.hpp"
#include "main/worker_pool.hpp"
#include "support/private_dir.hpp"

namespace norvex {
namespace {

class WiredCommands : public ::testing::Test {
protected:
    // Each test gets a fresh database file in its own temporary directory, wrapped as
    // SharedDatabase, with the fixture's pool as the runtime.
    void SetUp() override {
        dir_ = tmp_.path();
        auto db = Database::open(dir_ / "database.db");
        // display() gives readable text for a failed open.
        ASSERT_TRUE(db.has_value()) << db.error().display();
        state_.db = std::make_shared<SharedDatabase>(std::move(*db));
        state_.runtime = pool_;
    }
    void TearDown() override {
        // The pool is stopped first, so no task is still using the database when state_ is
        // cleared.
        pool_->shutdown();
        // Clearing state_ releases the fixture's database handle at teardown.
        state_ = {};
    }

    // Dispatches one call and waits for its one answer.
    CommandResult call(AppState& state, std::string_view name, Json args) {
        std::mutex mutex;
        std::condition_variable done;
        std::vector<CommandResult> answers;
        // Uses the built-in table; the callback stores answers under the mutex because it runs on
        // a pool thread.
        bool handled = dispatch(state, name, std::move(args), {[&](CommandResult r) {
                                                                   std::lock_guard guard(mutex);
                                                                   answers.push_back(std::move(r));
                                                                   done.notify_all();
                                                               },
                                                               {}});
        EXPECT_TRUE(handled) << name;
        std::unique_lock lock(mutex);
        // A timeout becomes a "no answer" error result, so the test fails instead of hanging.
        if (!done.wait_for(lock, std::chrono::seconds(60), [&] { return !answers.empty(); }))
            return std::unexpected(std::string("no answer"));
        // More than one answer would break the one-answer rule.
        EXPECT_EQ(answers.size(), 1u);
        return answers.front();
    }

    // Declared first, so it is built before every other member and destroyed after them.
    testing::PrivateDir tmp_{"norvex-dispatch"};
    std::filesystem::path dir_;
    // Shared with AppState copies such as no_db, so their calls also run on the pool that TearDown
    // stops.
    std::shared_ptr<WorkerPool> pool_ = std::make_shared<WorkerPool>(2);
    AppState state_;
};

TEST_F(WiredCommands, ShortestAndLongestNamesRoundTrip) {
    // A fresh database is expected to hold presets, and the first preset's provider feeds the
    // longest command name.
    auto presets = call(state_, "list_model_presets", Json::object());
    ASSERT_TRUE(presets.has_value()) << presets.error();
    ASSERT_TRUE(presets->is_array());
    ASSERT_FALSE(presets->empty());

    std::string provider = (*presets)[0]["provider"].get<std::string>();
    auto by_provider = call(state_, "list_model_presets_by_provider", Json{{"provider", provider}});
    ASSERT_TRUE(by_provider.has_value()) << by_provider.error();
    EXPECT_FALSE(by_provider->empty());

    auto model = call(state_, "get_model", Json{{"id", "no-such-model"}});
    ASSERT_FALSE(model.has_value());
    // A missing model comes back as a database error, checked only by its prefix.
    EXPECT_EQ(model.error().rfind("Database error: ", 0), 0u) << model.error();
}

TEST_F(WiredCommands, ArgumentErrorsRejectBeforeTheDatabaseIsNeeded) {
    // This state has no database, so each case below must fail during argument parsing, before a
    // handler uses db.
    AppState no_db;
    no_db.runtime = pool_;
    struct Case { std::string_view command; Json args; std::string error; };
    const Case cases[] = {
        {"get_model", Json{{"id", 5}}, "invalid args `id` for command `get_model`: invalid type: integer `5`, expected a string"},
        {"get_provider", Json{{"ID", "x"}}, "command get_provider missing required key id"},
        {"list_models_by_provider", Json{{"provider_id", "x"}}, "command list_models_by_provider missing required key providerId"},
        {"get_provider_usage", Json{{"providerId", "p"}, {"start", 0}, {"end", 1.5}},
         "invalid args `end` for command `get_provider_usage`: invalid type: floating point `1.5`, expected a signed 64-bit integer"},
        {"get_provider_usage", Json{{"providerId", "p"}, {"end", 1}}, "command get_provider_usage missing required key start"},
    };
    for (const auto& c : cases) {
        auto result = call(no_db, c.command, c.args);
        ASSERT_FALSE(result.has_value()) << c.command;
        EXPECT_EQ(result.error(), c.error);
    }
}

TEST_F(WiredCommands, UsageCommandsAnswerRecords) {
    for (std::string_view name : {"get_daily_usage", "get_monthly_usage"}) {
        auto usage = call(state_, name, Json::object());
        ASSERT_TRUE(usage.has_value()) << name << ": " << usage.error();
        EXPECT_TRUE(usage->is_object()) << name;
    }
    // A negative start is accepted.
    auto window = call(state_, "get_provider_usage", Json{{"providerId", "p"}, {"start", -10}, {"end", 10}});
    ASSERT_TRUE(window.has_value()) << window.error();
}

TEST_F(WiredCommands, BackupCommandsWorkBelowTheDataDirectory) {
    // Backup locations come from these values rather than the process environment, which keeps the
    // test inside dir_.
    state_.env.vars = {{"HOME", (dir_ / "home").string()}, {"XDG_DATA_HOME", (dir_ / "data").string()}};

    auto empty = call(state_, "list_backups", Json::object());
    ASSERT_TRUE(empty.has_value()) << empty.error();
    // Before any backup directory exists, the list is empty rather than an error.
    EXPECT_EQ(*empty, Json::array());

    std::filesystem::create_directories(dir_ / "data" / "norvex" / "backups");
    const auto stray = dir_ / "stray.backup";
    { std::ofstream(stray) << "{}"; }
    // A file outside data/norvex/backups is refused and left in place.
    auto outside = call(state_, "delete_backup", Json{{"backupPath", stray.string()}});
    ASSERT_FALSE(outside.has_value());
    EXPECT_EQ(outside.error(), "Backup path is outside the managed backup directory");
    EXPECT_TRUE(std::filesystem::exists(stray));

    // An unknown client id fails in the database lookup.
    auto no_client = call(state_, "backup_client_config", Json{{"clientId", "missing"}});
    ASSERT_FALSE(no_client.has_value());
    EXPECT_EQ(no_client.error(),
              "Database error: no rows returned by a query that expected to return at least one row");

    // Here clientId is given, but backupPath is still reported missing.
    auto no_path = call(state_, "restore_client_config", Json{{"clientId", "missing"}});
    ASSERT_FALSE(no_path.has_value());
    EXPECT_EQ(no_path.error(), "command restore_client_config missing required key backupPath");
}

}  // namespace
}  // namespace norvex
