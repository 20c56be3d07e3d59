// Desktop clients: Codex Desktop with and without the user's own Codex default, the OpenCode server stopped
// after a connection, and DeepSeek Harness refused while it runs.
#include "unit/connect/connect_fixture.hpp"

namespace norvex::account::testing {
namespace {

using norvex::testing::make_bundle;
using norvex::testing::plist_string;
using norvex::testing::xml_plist;

// Each test starts signed in as alice, with the fake reset after that sign-in so only the test's
// own requests and grants follow.
class DesktopClients : public ConnectTest {
protected:
    void SetUp() override {
        ConnectTest::SetUp();
        owner = sign_in_as("alice");
        fake->reset();
    }
    // Builds an application bundle in the host's system applications folder, with the identifier,
    // name, executable and version that detection can find.
    void bundle(const std::string& name, const std::string& id, const std::string& executable, const std::string& version) {
        make_bundle(host.system_applications, name,
                    xml_plist(plist_string("CFBundleIdentifier", id) + plist_string("CFBundleName", executable) +
                              plist_string("CFBundleExecutable", executable) +
                              plist_string("CFBundleShortVersionString", version)),
                    executable);
    }
    // A process table whose executables are these paths.
    void processes(const std::vector<std::string>& executables) {
        // A fake process table: one numbered folder per executable, starting at 100, each holding
        // an exe link to that path.
        host.proc_root = root / "proc";
        int pid = 100;
        for (const auto& exe : executables) {
            fs::create_directories(host.proc_root / std::to_string(pid));
            fs::create_symlink(exe, host.proc_root / std::to_string(pid++) / "exe");
        }
    }
    std::string owner;
};

// The first connect, without set_codex_default, writes only the private config folder, which lists
// the model ids. The second, with it set, changes the user's own file but keeps its comment.
TEST_F(DesktopClients, CodexDesktopWritesTheUsersOwnCodexFileOnlyWhenAsked) {
    bundle("Codex.app", "com.openai.codex", "Codex", "1.0.0");
    const fs::path user_codex = home / ".codex/config.toml";
    const std::string mine = "# mine\nmodel = \"o3\"\n";
    write_file(user_codex, mine);
    const Client row = detect("codex-desktop");
    ASSERT_TRUE(row.is_installed);

    auto r = request(row, owner, "openai");
    next_grant(grant("codex-desktop", "openai"));
    ASSERT_TRUE(connect(r)) << answers.back();
    EXPECT_EQ(read_file(user_codex), mine) << "two files: the user's Codex file is neither read nor written";
    const std::string private_config = read_file(home / ".codex-norvex-desktop/config.toml");
    EXPECT_NE(private_config.find("norvex_model_ids"), std::string::npos) << private_config;

    r.set_codex_default = true;
    next_grant(grant("codex-desktop", "openai"));
    ASSERT_TRUE(connect(r)) << answers.back();
    const std::string now = read_file(user_codex);
    EXPECT_NE(now, mine);
    EXPECT_NE(now.find("# mine"), std::string::npos) << now;
}

// A recording server sits in the sidecar slot; connecting must close its stdin once and empty the
// slot.
TEST_F(DesktopClients, OpenCodeDesktopConnectionStopsItsServer) {
    bundle("OpenCode.app", "ai.opencode.desktop", "OpenCode", "2.0.1");
    const Client row = detect("opencode-desktop");
    ASSERT_TRUE(row.is_installed);
    RecordingServer server;
    auto closed = server.closed;
    // The shared counter was copied out before the server is moved into the slot, so it can still
    // be read afterwards.
    sidecar.server = opencode::Sidecar{std::make_unique<RecordingServer>(std::move(server)), "http://127.0.0.1:1", "pw", owner};

    next_grant(grant("opencode-desktop", "anthropic"));
    ASSERT_TRUE(connect(request(row, owner, "anthropic"))) << answers.back();
    EXPECT_EQ(*closed, 1);
    EXPECT_FALSE(sidecar.server);
}

// Each case rebuilds the process table. A refusal must come before any backup folder is written.
TEST_F(DesktopClients, DeepSeekHarnessIsRefusedWhileItsApplicationRuns) {
    bundle("DeepSeek Harness.app", "com.deepseek.harness", "DeepSeek Harness", "0.2.3-alpha.2");
    const Client row = detect("deepseek-harness");
    ASSERT_TRUE(row.is_installed);
    const std::string app = (host.system_applications / "DeepSeek Harness.app/Contents/MacOS/DeepSeek Harness").string();

    struct Case {
        const char* name;
        std::vector<std::string> running;
        bool listing;
        std::string refusal;  // empty: the check lets the connection on
    };
    // A running main executable or any helper inside the bundle is refused. An unreadable process
    // table gets a different refusal. A path that merely has a folder with the app's name outside
    // the bundle passes.
    const Case cases[] = {
        {"its main executable runs", {"/usr/bin/true", app}, true, "请退出 DeepSeek Harness 桌面版后重新接入。"},
        {"a helper inside the bundle runs",
         {"/Applications/DeepSeek Harness.app/Contents/Frameworks/Helper.app/Contents/MacOS/Helper"}, true,
         "请退出 DeepSeek Harness 桌面版后重新接入。"},
        {"the processes cannot be listed", {}, false, "无法确认 Harness 是否已退出，未修改配置。"},
        {"only a folder named DeepSeek Harness", {"/opt/DeepSeek Harness/bin/dsh"}, true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the previous case's table before building the next one.
        fs::remove_all(root / "proc");
        if (c.listing)
            processes(c.running);
        else
            host.proc_root = root / "no-proc";
        next_grant(grant("deepseek-harness", "anthropic"));
        auto result = connect(request(row, owner, "anthropic"));
        // An empty refusal means the connection must succeed.
        if (c.refusal.empty()) {
            EXPECT_TRUE(result) << result.error();
        } else {
            EXPECT_EQ(result.error(), c.refusal);
            EXPECT_FALSE(fs::exists(data_dir / "backups"));
        }
    }
}

}  // namespace
}  // namespace norvex::account::testing
