// OpenCode Desktop pairing against a fake server program (log lines, launch record, api/info, api/pair,
// basic authentication) and the fake Norvex service for the account check.
#include <signal.h>

#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>

#include "account/secrets.hpp"
#include "opencode/opencode_desktop.hpp"
#include "support/fake_service.hpp"
#include "support/eventually.hpp"
#include "unit/launches/fixture.hpp"

namespace norvex::launches::testing {
namespace {

using nlohmann::json;

TEST(LoopbackEndpoint, OnlyPlainNumericLoopbackWithAPort) {
    const std::string refused = "拒绝连接非本机的 OpenCode 服务。";
    const std::pair<std::string, std::string> cases[] = {
        {"http://127.0.0.1:4096/", "http://127.0.0.1:4096/"},
        {"http://127.0.0.1:4096", "http://127.0.0.1:4096/"},
        {"http://localhost:4096/", refused},
        {"https://127.0.0.1:4096/", refused},
        {"http://127.0.0.1/", refused},
        {"http://127.0.0.1:80/", refused},
        {"http://127.0.0.1:4096/x", refused},
        {"http://u:p@127.0.0.1:4096/", refused},
        {"http://127.0.0.1:4096/?q", refused},
        {"http://127.0.0.1:4096/#f", refused},
        {"http://10.0.0.1:4096/", refused},
        {"http://[::1]:4096/", refused},
        {"not a url", "无效的桌面服务地址。"},
        {"http://127.0.0.1:99999/", "无效的桌面服务地址。"},
    };
    for (const auto& [input, expected] : cases) {
        auto got = opencode::loopback_endpoint(input);
        // The value and the error text are compared in a single check, so each case gives one
        // expected string.
        EXPECT_EQ(got ? *got : got.error(), expected) << input;
    }
}

// A valid code is 1 to 256 bytes long and uses only ASCII letters, digits, '-' and '_'.
TEST(PairingCode, Shape) {
    EXPECT_TRUE(opencode::valid_pairing_code(std::string(256, 'a')));
    EXPECT_TRUE(opencode::valid_pairing_code("AZaz09-_"));
    for (const std::string bad : {std::string(257, 'a'), std::string(), std::string("a/b"), std::string("a b"),
                                  std::string("ä"), std::string("a\nb")})
        EXPECT_FALSE(opencode::valid_pairing_code(bad)) << bad;
}

// Pairs against a bundle whose `opencode-cli` runs a Python fake. The fake reads its behaviour
// from `control.json` and writes one JSON object per line to `server.log` for each launch, request
// and input event. `slot` keeps the started server between pairings within a test.
class OpenCodePairing : public LaunchTest {
protected:
    // One fake service serves the whole suite, and `SetUp` resets it before each test.
    static void SetUpTestSuite() { fake = new norvex::testing::FakeService(); }
    static void TearDownTestSuite() {
        delete fake;
        fake = nullptr;
    }

    std::shared_ptr<keychain::MemoryStore> store = std::make_shared<keychain::MemoryStore>();
    account::SignInState sign_in;
    opencode::SidecarSlot slot;
    account::Context ctx;
    fs::path bundle = home / "Applications" / "OpenCode.app";
    fs::path control = root / "control.json";
    fs::path server_log = root / "server.log";
    StandIn codesign = stand_in("codesign");
    std::string owner;
    json settings = json::object();

    void SetUp() override {
        LaunchTest::SetUp();
        // The reset clears tokens left by earlier tests, so only the users and tokens set here
        // exist.
        fake->reset();
        fake->set_state({{"users", {{"alice", {{"password", "pw-unused-here"}, {"id", "user-1"}, {"twoFactor", false}}}}},
                         {"tokens", json::object()},
                         {"defaultUser", "user-1"}});
        // The account check goes to the fake service, whose certificate is trusted through its CA.
        ctx.service.site = fake->origin();
        ctx.service.extra_ca_pem = fake->ca_pem();
        // The account check answers; on a loaded machine it may be slow to.
        ctx.service.connect_timeout = std::chrono::seconds(60);
        ctx.service.total_timeout = std::chrono::seconds(60);
        ctx.keychain = store;
        ctx.state = &sign_in;
        ctx.sidecar = &slot;
        host.programs.codesign = codesign.program;
        make_bundle(home / "Applications", "OpenCode.app", bundle_plist("ai.opencode.desktop", "OpenCode", "2.1.0"), "OpenCode");
        // The wrapper passes the control file first, then the arguments that pairing gives the
        // server.
        write_script(bundle / "Contents/Resources/opencode-cli",
                     "exec /usr/bin/python3 " + runtime::shell_quote(NORVEX_SOURCE_DIR "/tests/fakes/fake_opencode_cli.py") +
                         " " + runtime::shell_quote(control.string()) + " \"$@\"");
        owner = sign_in_as("user-1");
        auto client = add_client("opencode-desktop", "2.1.0");
        // A scope of 99 covers every file in the client's set.
        connect(client, owner, 99, "https://api.norvex.dev/v1", "openai", "2.1.0");
        // Even an empty mode gets the `log` path, so every launch is recorded.
        configure({});
    }
    // The short grace period is enough here because the tests have already finished.
    void TearDown() override { opencode::stop(slot, std::chrono::milliseconds(100)); }

    // Registers a fresh random token for `user` with the fake service and stores the matching
    // session in the memory keychain, so the account check sees that user as signed in. Returns
    // the session's owner.
    std::string sign_in_as(const std::string& user) {
        auto site = account::site_url(ctx.service);
        std::string token = "tok_" + *account::random_secret();
        json tokens = fake->state()["tokens"];
        tokens[token] = user;
        fake->set_state({{"tokens", tokens}});
        account::Session s{token, user, site->href()};
        store->put(account::kKeychainService, account::keychain_account(site->href()), s.render());
        return s.owner();
    }

    void configure(json mode) {
        mode["log"] = server_log.string();
        write_file(control, mode.dump());
    }

    std::vector<json> events() {
        std::vector<json> out;
        std::istringstream in(read_file(server_log));
        for (std::string line; std::getline(in, line);) out.push_back(json::parse(line));
        return out;
    }
    // Only launch records carry `argv`, so the count of these equals the number of servers
    // started.
    std::vector<json> launches() {
        std::vector<json> out;
        for (auto& e : events())
            if (e.contains("argv")) out.push_back(e);
        return out;
    }

    // Pairs through the fixture's host, database, account context and slot, with generous limits
    // for slow machines.
    CommandResult pair() {
        opencode::Pairing p;
        p.host = &host;
        p.db = db.get();
        p.account = &ctx;
        p.slot = &slot;
        p.limits = {std::chrono::seconds(60), std::chrono::seconds(60), std::chrono::seconds(60)};
        return opencode::pair_opencode_desktop(p);
    }

    // Signal 0 only checks whether the process exists and sends nothing.
    static bool alive(int pid) { return ::kill(pid, 0) == 0; }

    static inline norvex::testing::FakeService* fake = nullptr;
};

// Log lines that are not a server address must be skipped until the real one appears. The link is
// the server's base address followed by `/auth/connect/` and the code.
TEST_F(OpenCodePairing, PairsWithItsOwnChildAndReusesIt) {
    configure({{"lines", {"starting…", "{\"note\":\"no url here\"}", "[1,2]"}}, {"code", "AZaz09-_"}});
    auto link = pair();
    ASSERT_TRUE(link) << link.error();
    auto launched = launches();
    ASSERT_EQ(launched.size(), 1u);
    const std::string base = link->get<std::string>().substr(0, link->get<std::string>().find("/auth/"));
    EXPECT_TRUE(link->get<std::string>().starts_with("http://127.0.0.1:")) << *link;
    EXPECT_EQ(link->get<std::string>(), base + "/auth/connect/AZaz09-_");
    // Port 0 lets the system pick a free port, which the server then reports.
    EXPECT_EQ(launched[0]["argv"], json({"serve", "--stdio", "--hostname", "127.0.0.1", "--port", "0"}));

    const fs::path priv = home / ".opencode-norvex-desktop";
    json env = launched[0]["env"];
    const std::string password = env["OPENCODE_PASSWORD"];
    EXPECT_EQ(password.size(), 43u);
    // After removing the random password and the variables set by the shell and by Python, the
    // environment must be exactly this set: HOME, a fixed PATH, and private XDG and config folders
    // under HOME, with project config turned off.
    env.erase("OPENCODE_PASSWORD");
    env.erase("PWD");       // set by the shell of the wrapper script
    env.erase("LC_CTYPE");  // set by python itself
    EXPECT_EQ(env, json({{"HOME", home.string()},
                         {"PATH", std::string(opencode::kServerPath)},
                         {"XDG_CONFIG_HOME", (priv / "config").string()},
                         {"XDG_DATA_HOME", (priv / "data").string()},
                         {"XDG_CACHE_HOME", (priv / "cache").string()},
                         {"XDG_STATE_HOME", (priv / "state").string()},
                         {"OPENCODE_CONFIG", (priv / "config/opencode/opencode.jsonc").string()},
                         {"OPENCODE_CONFIG_PROJECT_DISABLE", "1"}}));
    // Every request the fake received carried the correct basic authentication.
    for (const auto& e : events())
        if (e.contains("request")) EXPECT_TRUE(e["auth_ok"].get<bool>()) << e;
    // The first `codesign` call verifies the bundle against the required signature before the
    // server starts.
    EXPECT_EQ(codesign.calls().at(0),
              (std::vector<std::string>{"--verify", "--deep", "--strict", std::string(opencode::kRequirement), bundle.string()}));
    // The server password must not be stored in the database or exposed in the link.
    EXPECT_EQ(read_file(root / "database.db").find(password), std::string::npos);
    EXPECT_EQ(link->dump().find(password), std::string::npos);

    ASSERT_TRUE(pair());
    EXPECT_EQ(launches().size(), 1u);  // the same account reuses the running server

    // The first server's pid is read from its launch record so the test can later check whether it
    // still runs.
    const int first_pid = launched[0]["pid"];
    owner = sign_in_as("user-1");  // the same user signs in again: same owner, still reused
    ASSERT_TRUE(pair());
    EXPECT_EQ(launches().size(), 1u);

    // Stopping closes the server's input; the fake then exits by itself, however long a loaded machine takes
    // (the stop returns on its exit; only past this grace would it be killed, without its last record).
    opencode::stop(slot, std::chrono::seconds(60));
    // After stopping, the slot is empty, the process is gone, and the fake's last record is the
    // closing of its input.
    EXPECT_FALSE(slot.server.has_value());
    EXPECT_FALSE(alive(first_pid));
    EXPECT_EQ(events().back(), json({{"stdin", "closed"}}));
    // Once the slot is empty, the next pairing has to start a new server.
    ASSERT_TRUE(pair());
    EXPECT_EQ(launches().size(), 2u);
}

TEST_F(OpenCodePairing, ServerOutlivesTheThreadThatPaired) {
    // The command runs on a pool worker, which ends once idle; the server must keep running after it.
    CommandResult link;
    // Pairing runs on a thread that then ends, to show that the thread's end does not stop the
    // server.
    std::thread([&] { link = pair(); }).join();
    ASSERT_TRUE(link) << link.error();
    // Waiting gives any side effect of the thread ending time to reach the server.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    ASSERT_TRUE(slot.server.has_value());
    EXPECT_FALSE(slot.server->process->exited());
    // It still answers: the next pairing reuses it.
    auto again = pair();
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(launches().size(), 1u);
}

TEST_F(OpenCodePairing, AnotherAccountReplacesTheServer) {
    ASSERT_TRUE(pair());
    const int first_pid = launches()[0]["pid"];
    // An integration made by another account is not this account's.
    owner = sign_in_as("user-2");
    // The refusal leaves the first account's server running.
    EXPECT_EQ(pair(), std::unexpected(std::string("请先完成当前账号的 OpenCode Desktop 独立接入。")));
    EXPECT_TRUE(alive(first_pid));

    // Reconnected for the new account, pairing kills the old server and starts another.
    auto client = add_client("opencode-desktop", "2.1.0");
    auto paths = *config_file::client_config_paths(host.env, client);
    std::vector<config_file::WriteEntry> same;
    for (const auto& p : paths) same.push_back({p, *config_file::read_optional(p), config_file::read_optional(p)->value_or("{}")});
    // The old integration is disabled before it is reconnected for the new owner.
    ASSERT_TRUE(integration::disable_at(backup_root(), client, paths));
    connect(client, owner, 99, "https://api.norvex.dev/v1", "openai", "2.1.0");
    ASSERT_TRUE(pair());
    EXPECT_EQ(launches().size(), 2u);
    EXPECT_FALSE(alive(first_pid));
}

// Each mode makes the fake misbehave after it has started. Pairing must return the given error,
// clear the slot, and the single launched server must eventually die. The URL modes fail the
// loopback check, `pid_offset` and `version` fail the identity check, a bad code fails the code
// check, and a 5000-byte line is an invalid startup state.
TEST_F(OpenCodePairing, RefusalsKillTheServer) {
    struct Case {
        json mode;
        std::string expected;
    };
    const Case cases[] = {
        {{{"url", "http://localhost:{port}/"}}, "拒绝连接非本机的 OpenCode 服务。"},
        {{{"url", "https://127.0.0.1:{port}/"}}, "拒绝连接非本机的 OpenCode 服务。"},
        {{{"url", "http://127.0.0.1/"}}, "拒绝连接非本机的 OpenCode 服务。"},
        {{{"url", "http://127.0.0.1:{port}/x"}}, "拒绝连接非本机的 OpenCode 服务。"},
        {{{"pid_offset", 1}}, "服务身份不匹配，未生成配对链接。"},
        {{{"version", "1.9.0"}}, "服务身份不匹配，未生成配对链接。"},
        {{{"code", std::string(257, 'a')}}, "桌面服务返回无效配对码。"},
        {{{"code", "a/b"}}, "桌面服务返回无效配对码。"},
        {{{"code", "a b"}}, "桌面服务返回无效配对码。"},
        {{{"code", ""}}, "桌面服务返回无效配对码。"},
        {{{"lines", {std::string(5000, 'x')}}}, "桌面服务返回了无效的启动状态。"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode.dump().substr(0, 80));
        // Removing the log for each case makes the launch count cover this case only.
        fs::remove(server_log);
        configure(c.mode);
        EXPECT_EQ(pair(), std::unexpected(c.expected));
        EXPECT_FALSE(slot.server.has_value());
        auto launched = launches();
        ASSERT_EQ(launched.size(), 1u);
        const int pid = launched[0]["pid"];
        EXPECT_TRUE(norvex::testing::eventually([&] { return !alive(pid); }));
    }
    // A code of exactly 256 allowed bytes is accepted.
    configure({{"code", std::string(256, 'Z')}});
    EXPECT_TRUE(pair());
}

// Each refusal here must happen before any server starts, which the absence of the server log
// shows. The order is version, then signature, then account, then the bundled CLI, then the bundle
// itself.
TEST_F(OpenCodePairing, BundleAndAccountChecksComeFirst) {
    auto refuse = [&](const std::string& expected) {
        EXPECT_EQ(pair(), std::unexpected(expected));
        EXPECT_FALSE(fs::exists(server_log));
    };
    make_bundle(home / "Applications", "OpenCode.app", bundle_plist("ai.opencode.desktop", "OpenCode", "1.4.0"), "OpenCode");
    refuse("独立接入需要 OpenCode Desktop 2.x。");
    // The version is checked before the signature, so `codesign` is never called for an old
    // bundle.
    EXPECT_TRUE(codesign.calls().empty());
    make_bundle(home / "Applications", "OpenCode.app", bundle_plist("ai.opencode.desktop", "OpenCode", ""), "OpenCode");
    refuse("独立接入需要 OpenCode Desktop 2.x。");
    make_bundle(home / "Applications", "OpenCode.app", bundle_plist("ai.opencode.desktop", "OpenCode", "2.1.0"), "OpenCode");

    host.programs.codesign = stand_in("codesign-refuses", 1).program;
    refuse("无法验证 OpenCode Desktop 安装包的签名，未启动。");
    host.programs.codesign = codesign.program;

    // Removing the stored session leaves the account check without a sign-in.
    store->remove(account::kKeychainService, account::keychain_account(account::site_url(ctx.service)->href()));
    refuse("DESKTOP_AUTH_REQUIRED");

    fs::remove(bundle / "Contents/Resources/opencode-cli");
    refuse("OpenCode Desktop 缺少内置服务，未使用本机 CLI 代替。");
    fs::remove_all(bundle);
    refuse("未找到 OpenCode Desktop，请安装后重新检测。");
}

}  // namespace
}  // namespace norvex::launches::testing
