// The user's whole journey on local files: sign in with the fake service, detect, connect Claude Code and Codex
// with two models, see the state, edit outside, reconnect, switch off, find the backups.
#include "commands/backup.hpp"
#include "integration/integration.hpp"
#include "unit/connect/connect_fixture.hpp"

namespace norvex::account::testing {
namespace {

const std::string kClaudeSettings = R"J({
  "theme": "dark",
  "permissions": {"allow": ["Bash(ls)"]},
  "env": {"MY_VAR": "kept"}
}
)J";
const std::string kCodexConfig = R"(# my own notes
approval_policy = "on-request"

[profiles.work]
model = "o3"  # stays
)";
const std::string kCodexAuth = R"({"OPENAI_API_KEY": "sk-user-own"})";

TEST_F(ConnectTest, JourneyFromSignInToSwitchingOff) {
    install_cli("claude", "2.1.0");
    install_cli("codex", "0.40.0");
    const fs::path settings = home / ".claude/settings.json";
    const fs::path config = home / ".codex/config.toml", auth = home / ".codex/auth.json";
    write_file(settings, kClaudeSettings);
    write_file(config, kCodexConfig);
    write_file(auth, kCodexAuth);

    const std::string owner = sign_in_as("alice");
    ASSERT_EQ(owner.size(), 43u);
    auto detected = discovery::detect_clients(*db, host);
    ASSERT_TRUE(detected) << detected.error();
    auto row_of = [&](const std::string& type) {
        for (const auto& c : *detected)
            if (c.client_type == type) return c;
        ADD_FAILURE() << type << " not detected";
        return Client{};
    };
    const Client claude = row_of("claude-code"), codex = row_of("codex");
    ASSERT_TRUE(claude.is_installed && codex.is_installed);

    next_grant(grant("claude-code", "anthropic"));
    auto connected = connect(request(claude, owner, "anthropic"));
    ASSERT_TRUE(connected) << connected.error();
    EXPECT_EQ(connected->dump(),
              R"({"success":true,"provider_name":"Norvex","model_name":"m1","updated_clients":["Claude Code"],)"
              R"("failed_clients":[],"message":"已安全接入 Norvex；已保留原配置备份，请重启工具加载配置。"})");
    // The codex grant comes from the fake as it stands: the service's own answer.
    auto codex_connected = connect(request(codex, owner, "openai"));
    ASSERT_TRUE(codex_connected) << codex_connected.error();

    // The request carried exactly what was asked, keys in order, with the session's token.
    auto sent = requests_to("/api/desktop/integration");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1]["body"], R"({"clientType":"codex","modelId":"m1","modelIds":["m1","m2"],"protocol":"openai"})");
    EXPECT_TRUE(sent[1]["headers"]["authorization"].get<std::string>().starts_with("Bearer tok_"));

    // The Norvex provider is in, and everything the user had is still there.
    auto claude_now = json::parse(read_file(settings));
    EXPECT_EQ(claude_now["theme"], "dark");
    EXPECT_EQ(claude_now["permissions"], json::parse(R"J({"allow": ["Bash(ls)"]})J"));
    EXPECT_EQ(claude_now["env"]["MY_VAR"], "kept");
    EXPECT_EQ(claude_now["env"]["ANTHROPIC_BASE_URL"], kApiOrigin);
    EXPECT_EQ(claude_now["model"], "m1");
    const std::string codex_now = read_file(config);
    for (const char* kept : {"# my own notes\n", "approval_policy = \"on-request\"\n", "[profiles.work]\n",
                             "model = \"o3\"  # stays\n"})
        EXPECT_NE(codex_now.find(kept), std::string::npos) << kept << "\n" << codex_now;
    EXPECT_NE(codex_now.find("https://127.0.0.1/v1"), std::string::npos) << codex_now;
    for (const auto& row : {claude, codex}) {
        auto stamped = ClientDao(*db->lock()).find_by_id(row.id);
        ASSERT_TRUE(stamped);
        EXPECT_TRUE(stamped->last_sync);
        EXPECT_EQ(stamped->last_sync, stamped->updated_at);
        EXPECT_EQ(stamped->version, row.version) << "the stored version is left alone";
    }

    EXPECT_EQ(state_of(codex, owner)["enabled"], true);
    EXPECT_EQ(state_of(codex, owner)["summary"], integration::SUMMARY_ON);
    EXPECT_EQ(state_of(claude, std::nullopt)["enabled"], true) << "without a displayed owner the service's owner counts";

    // Edited outside: the state says so, a plain reconnect refuses, a confirmed one goes through.
    write_file(config, read_file(config) + "# edited by hand\n");
    auto changed = state_of(codex, owner);
    EXPECT_EQ(changed["enabled"], false);
    EXPECT_EQ(changed["can_reconnect"], true);
    EXPECT_EQ(connect(request(codex, owner, "openai")).error(), integration::CHANGED_TEXT);
    auto again = request(codex, owner, "openai");
    again.confirmed_reconnect = true;
    ASSERT_TRUE(connect(again));
    EXPECT_EQ(state_of(codex, owner)["enabled"], true);

    // Switched off: every file is byte for byte what the user had.
    auto ctx = integration_context();
    for (const auto& row : {claude, codex}) ASSERT_TRUE(integration::disable_client_integration(*db, ctx, row.id));
    EXPECT_EQ(read_file(settings), kClaudeSettings);
    EXPECT_EQ(read_file(config), kCodexConfig);
    EXPECT_EQ(read_file(auth), kCodexAuth);

    auto backups = commands::list_backups({host.env, data_dir, config_file::ConfigIo::system()});
    ASSERT_TRUE(backups) << backups.error();
    // The user's list holds the backup taken before the confirmed reconnect wrote over the hand edit; every
    // connection and switch-off also left its own backups in the client's recovery folder.
    ASSERT_EQ(backups->size(), 1u) << backups->dump(1);
    EXPECT_EQ((*backups)[0]["client_id"], codex.id);
    EXPECT_EQ((*backups)[0]["client_name"], "Codex");
    for (const auto& row : {claude, codex}) {
        const fs::path recovery = data_dir / "backups/integrations" / row.id / "recovery";
        EXPECT_GE(std::distance(fs::directory_iterator(recovery), fs::directory_iterator()), 2) << row.client_type;
    }
    answers.push_back(backups->dump());
}

}  // namespace
}  // namespace norvex::account::testing
