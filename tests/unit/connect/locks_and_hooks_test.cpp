// What waits while a connection holds its locks, the integration state's owner checks against the real
// session, and the OpenCode server stopped by a switch-off and by a restore.
#include <thread>

#include "commands/backup.hpp"
#include "config/config_paths.hpp"
#include "config/config_transaction.hpp"
#include "unit/connect/connect_fixture.hpp"
#include "support/eventually.hpp"

namespace norvex::account::testing {
namespace {

using norvex::testing::eventually;

TEST_F(ConnectTest, WhileTheServiceIsAskedOnlyLockFreeCommandsAnswer) {
    install_cli("claude", "2.1.0");
    const std::string owner = sign_in_as("alice");
    const Client claude = detect("claude-code");
    // The service takes its time over the grant: it sends the first half, the rest only once released below.
    const std::string granted = grant("claude-code", "anthropic").dump();
    fake->inject("/api/desktop/integration",
                 json::array({{{"status", 200},
                               {"chunks", {granted.substr(0, granted.size() / 2), granted.substr(granted.size() / 2)}},
                               {"gate", true},
                               {"headers", {{"Content-Type", "application/json"}}}}}));

    std::atomic<bool> done{false};
    CommandResult connected = std::unexpected(std::string("not run"));
    std::thread running([&] {
        connected = connect(request(claude, owner, "anthropic"));
        done = true;
    });
    ASSERT_TRUE(eventually([&] { return !requests_to("/api/desktop/integration").empty(); }));

    // Neither the configuration lock nor the database: these answer at once.
    auto c = account();
    EXPECT_EQ(local_owner(c).value(), owner);
    EXPECT_TRUE(desktop_public_model_catalog(c));
    (void)discovery::detect_desktop_applications(host);
    EXPECT_FALSE(done) << "the connection is still waiting for the service";

    // Sign-in state, configuration files and the database are all held to the end.
    EXPECT_FALSE(sign_in.auth.try_lock());
    EXPECT_FALSE(config_file::CONFIG_LOCK.try_lock());
    std::atomic<bool> listed{false};
    std::thread reader([&] {
        (void)discovery::list_clients(*db);
        listed = true;
    });
    EXPECT_TRUE(eventually([&] { return db->waiting() == 1; })) << "a database read queues behind the connection";
    EXPECT_FALSE(listed);
    EXPECT_FALSE(done) << "the connection is still waiting for the service";

    fake->control("POST", "/__control/release");
    running.join();
    reader.join();
    EXPECT_TRUE(connected) << connected.error();
    EXPECT_TRUE(listed);
}

TEST_F(ConnectTest, IntegrationStateConfirmsTheOwnerWithTheSession) {
    install_cli("claude", "2.1.0");
    const Client claude = detect("claude-code");
    // Nobody signed in: a displayed owner is refused, none computes the state for nobody.
    EXPECT_EQ(state_of(claude, "owner-1"), "DESKTOP_AUTH_REQUIRED");
    EXPECT_EQ(state_of(claude, std::nullopt)["summary"], integration::SUMMARY_NOT_MANAGED);

    const std::string owner = sign_in_as("alice");
    EXPECT_EQ(state_of(claude, "").dump(), "\"DESKTOP_AUTH_REQUIRED\"");
    EXPECT_EQ(state_of(claude, owner + "x"), "DESKTOP_AUTH_REQUIRED");
    next_grant(grant("claude-code", "anthropic"));
    ASSERT_TRUE(connect(request(claude, owner, "anthropic")));
    EXPECT_EQ(state_of(claude, owner)["enabled"], true);
    fake->reset();
    EXPECT_EQ(state_of(claude, owner)["enabled"], true);
    EXPECT_TRUE(fake->log().empty()) << "a displayed owner is checked locally";
    EXPECT_EQ(state_of(claude, std::nullopt)["enabled"], true);
    EXPECT_EQ(requests_to("/api/desktop/account").size(), 1u) << "without one the service confirms the session";

    // The service no longer knows the session: the state is computed for nobody, not refused.
    fake->set_state({{"tokens", json::object()}});
    EXPECT_EQ(state_of(claude, std::nullopt)["summary"], integration::SUMMARY_OTHER_ACCOUNT);
    // A damaged session makes a displayed owner fail with the account's own text.
    store->put(std::string(kKeychainService), keychain_account(fake->origin() + "/"), "{");
    EXPECT_EQ(state_of(claude, owner), "本地账号凭据损坏，请重新登录。");
}

TEST_F(ConnectTest, SwitchOffAndRestoreStopTheOpenCodeServer) {
    // An OpenCode Desktop client whose files the program wrote.
    const auto main_file = config_file::expected_config_path(host.env, "opencode-desktop").value();
    auto add = db->lock()->execute(
        "INSERT INTO clients (id, name, type, is_installed, config_path, created_at, updated_at) VALUES ('oc', "
        "'OpenCode Desktop', 'opencode-desktop', 1, ?, 1, 1)",
        {main_file.string()});
    ASSERT_TRUE(add);
    Client row = ClientDao(*db->lock()).find_by_id("oc").value();
    auto paths = config_file::client_config_paths(host.env, row);
    ASSERT_TRUE(paths) << paths.error();
    std::vector<config_file::WriteEntry> changes;
    for (const auto& p : *paths) changes.push_back({p, std::nullopt, "{}\n"});
    auto applied = integration::apply_owned_with_reconnect(host.env, data_dir / "backups", row, changes, "owner-1", false);
    ASSERT_TRUE(applied) << applied.error();

    auto running = [&] {
        RecordingServer server;
        auto closed = server.closed;
        sidecar.server = opencode::Sidecar{std::make_unique<RecordingServer>(std::move(server)), "u", "p", "owner-1"};
        return closed;
    };
    commands::BackupContext backups{host.env, data_dir, config_file::ConfigIo::system()};
    backups.sidecar = &sidecar;
    auto backup = commands::backup_client_config(*db, backups, "oc");
    ASSERT_TRUE(backup) << backup.error();

    auto closed = running();
    ASSERT_TRUE(integration::disable_client_integration(*db, integration_context(), "oc"));
    EXPECT_EQ(*closed, 1);
    EXPECT_FALSE(sidecar.server);

    closed = running();
    auto restored = commands::restore_client_config(*db, backups, "oc", (*backup)["file_path"].get<std::string>());
    ASSERT_TRUE(restored) << restored.error();
    EXPECT_EQ(*closed, 1);
    EXPECT_FALSE(sidecar.server);

    // A refused switch-off leaves the server running.
    closed = running();
    EXPECT_FALSE(integration::disable_client_integration(*db, integration_context(), "oc"));
    EXPECT_EQ(*closed, 0);
    EXPECT_TRUE(sidecar.server);
}

}  // namespace
}  // namespace norvex::account::testing
