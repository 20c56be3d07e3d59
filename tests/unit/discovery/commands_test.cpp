// The discovery rows of the dispatcher: arguments read strictly, replies in JSON, errors as texts.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "database/database.hpp"
#include "main/dispatcher.hpp"
#include "main/worker_pool.hpp"
#include "unit/discovery/fixture.hpp"

namespace norvex {
namespace {

// Each test runs against a real database file, host facts rooted in a temporary folder, and a
// two-worker pool. A fake CLI in the home .local/bin folder answers with a version line for the
// kimi-cli type.
class DiscoveryCommands : public ::testing::Test {
protected:
    void SetUp() override {
        auto db = Database::open(dir_ / "database.db");
        ASSERT_TRUE(db) << db.error().display();
        state_.db = std::make_shared<SharedDatabase>(std::move(*db));
        state_.host = std::make_shared<const HostFacts>(testing::fixture_host(dir_.path()));
        state_.runtime = pool_;
        testing::fake_cli(dir_ / "home" / ".local" / "bin" / "kimi", "Kimi, version 0.31.0");
    }
    void TearDown() override { pool_->shutdown(); }

    // Runs a command through the dispatcher and blocks until its callback delivers a result. The
    // EXPECT_TRUE records a failure if dispatch does not accept the command.
    CommandResult call(std::string_view name, Json args) {
        std::mutex mutex;
        std::condition_variable done;
        std::optional<CommandResult> answer;
        EXPECT_TRUE(dispatch(state_, name, std::move(args), {[&](CommandResult r) {
                                                                  std::lock_guard guard(mutex);
                                                                  answer = std::move(r);
                                                                  // The result is stored under the mutex before the
                                                                  // notify, so the waiting thread either sees it on
                                                                  // its first predicate check or is woken by the
                                                                  // notify.
                                                                  done.notify_all();
                                                              },
                                                              {}}))
            << name;
        std::unique_lock lock(mutex);
        // The predicate guards against spurious wakeups and against an answer that arrived before
        // the wait began. After 60 seconds without a reply, the call gives up.
        done.wait_for(lock, std::chrono::seconds(60), [&] { return answer.has_value(); });
        // A missing reply turns into an error result instead of leaving the test blocked.
        return answer.value_or(std::unexpected(std::string("no answer")));
    }

    testing::SafeDir dir_;
    // Declared before state_, so the pool already exists when SetUp hands it to state_.runtime.
    std::shared_ptr<WorkerPool> pool_ = std::make_shared<WorkerPool>(2);
    AppState state_;
};

TEST_F(DiscoveryCommands, RowsAnswerThroughTheDispatcher) {
    auto kimi = call("detect_client", {{"clientType", "kimi-cli"}});
    ASSERT_TRUE(kimi) << kimi.error();
    EXPECT_EQ((*kimi)["version"], "0.31.0");
    EXPECT_EQ((*kimi)["name"], "Kimi CLI");
    // Passing the id from the detect reply checks that get_client returns exactly the same JSON
    // row.
    auto one = call("get_client", {{"id", (*kimi)["id"]}});
    ASSERT_TRUE(one);
    EXPECT_EQ(*one, *kimi);
    auto listed = call("list_clients", Json::object());
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->size(), 1u);
    auto paths = call("get_client_config_paths", {{"clientId", (*kimi)["id"]}});
    ASSERT_TRUE(paths) << paths.error();
    // The config path list for this type holds a single file under the temporary home.
    EXPECT_EQ(*paths, Json::array({(dir_ / "home" / ".kimi-code" / "config.toml").string()}));
    auto connection = call("inspect_client_connection", {{"clientId", (*kimi)["id"]}});
    ASSERT_TRUE(connection) << connection.error();
    EXPECT_EQ((*connection)["configured"], false);
    auto bundles = call("detect_client_bundles", Json::object());
    ASSERT_TRUE(bundles);
    EXPECT_EQ(bundles->size(), 4u);
    auto apps = call("detect_desktop_applications", Json::object());
    ASSERT_TRUE(apps);
    // The bundle and desktop-app commands return fixed-length arrays: 4 and 14 entries. The app
    // entries use the snake_case key app_type.
    EXPECT_EQ(apps->size(), 14u);
    EXPECT_EQ((*apps)[0].begin().key(), "app_type");
}

TEST_F(DiscoveryCommands, ArgumentsAndRefusals) {
    // These texts show the argument rules: a missing key, a value of the wrong JSON type, a type
    // outside the detectable set, and an unknown id. Each has its own exact message.
    EXPECT_EQ(call("detect_client", Json::object()).error(), "command detect_client missing required key clientType");
    EXPECT_EQ(call("detect_client", {{"clientType", 3}}).error(),
              "invalid args `clientType` for command `detect_client`: invalid type: integer `3`, expected a string");
    EXPECT_EQ(call("detect_client", {{"clientType", "windsurf"}}).error(), "不支持检测此应用。");
    EXPECT_EQ(call("get_client", {{"id", "nope"}}).error(),
              "Database error: no rows returned by a query that expected to return at least one row");
    EXPECT_EQ(call("inspect_client_connection", Json::object()).error(),
              "command inspect_client_connection missing required key clientId");
    // With the host facts removed, a command that needs them fails with an error instead of
    // running.
    state_.host.reset();
    EXPECT_EQ(call("detect_clients", Json::object()).error(), "command detect_clients has no host facts");
}

}  // namespace
}  // namespace norvex
