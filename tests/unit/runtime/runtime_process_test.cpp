// The Codex runtime as a real process between a scripted Codex Desktop (this test) and the fake native
// app server: handshake, refusals, byte-for-byte relaying, model lists, exit codes and stderr lines.
#include "unit/runtime/runtime_session.hpp"

#include <sys/stat.h>

using namespace norvex;
using namespace norvex::testing;
using nlohmann::json;

namespace {

// Every line the runtime writes to stderr starts with this prefix.
const std::string kPrefix = "Norvex Codex Desktop: ";
// This client key is written into the desktop connection. ASessionThroughTheRuntime checks that it
// never appears in what the native sees.
const std::string kKey = "sk-client-key-0123456789";

class Runtime : public ::testing::Test {
protected:
    // Every test starts with a valid desktop connection in its private home.
    Runtime() {
        std::filesystem::create_directories(home_ / ".codex-norvex-desktop");
        std::ofstream(home_ / ".codex-norvex-desktop" / "config.toml") << desktop_config(kKey);
    }
    // The native binary variable points at the fake, and the fake logs to log_path().
    // CODEX_CLI_PATH and NORVEX_CODEX_DISABLED_HEADER are set so the test can check that the
    // runtime removes them. Entries in extra replace the defaults.
    std::map<std::string, std::string> env(std::map<std::string, std::string> extra = {}) const {
        std::map<std::string, std::string> vars = {{"HOME", home_.path().string()},
                                                   {"XDG_DATA_HOME", (home_ / "data").string()},
                                                   {"NORVEX_CODEX_DESKTOP_NATIVE_BIN", NORVEX_FAKE_CODEX},
                                                   {"CODEX_CLI_PATH", "/runtime/itself"},
                                                   {"CODEX_APP_SERVER_FORCE_CLI", "1"},
                                                   {"NORVEX_CODEX_DISABLED_HEADER", "must-not-pass"},
                                                   {"FAKE_CODEX_LOG", log_path().string()}};
        for (auto& [k, v] : extra) vars[k] = v;
        return vars;
    }
    std::filesystem::path log_path() const { return home_ / "fake.log"; }
    // Sends initialize and returns the reply line Codex Desktop receives.
    std::string initialize(Session& s, const std::string& id = "1") {
        s.send("{\"id\":" + id + ",\"method\":\"initialize\",\"params\":{\"clientInfo\":{}}}\n");
        return s.line();
    }

    PrivateDir home_;
};

}  // namespace

TEST_F(Runtime, ASessionThroughTheRuntime) {
    // The first four arguments are config pairs placed before app-server, and --analytics follows
    // it. The log checks below show all six reach the native in this order, ahead of the runtime's
    // own overrides.
    Session s({"-c", "features.x=true", "--config", "model_provider=\"mine\"", "app-server", "--analytics"},
              env({{"FAKE_CODEX_EXIT", "7"},
                   {"FAKE_CODEX_NOTIFY_FIRST", "1"},
                   {"FAKE_CODEX_MODELS", R"([["b"],["x"]])"},
                   {"FAKE_CODEX_THREADS", R"({"t1":{"modelProvider":"openai","path":"/w/a"}})"}}));
    EXPECT_EQ(initialize(s), "{\"id\":1,\"result\":{\"userAgent\":\"fake-codex\"}}\n")
        << "the notification sent before the reply is not relayed";

    // Refused requests are answered here and never reach the native app server.
    s.send("{\"method\":\"initialized\"}\n{\"id\":2,\"method\":\"account/logout\"}\n{\"method\":\"account/logout\"}\n"
           "{\"id\":\"r\",\"method\":\"thread/start\",\"params\":{\"modelProvider\":\"azure\"}}\n");
    EXPECT_EQ(s.line(), "{\"error\":{\"code\":-32602,\"message\":\"Norvex 接入期间不支持切换供应商、登录凭据或使用实时语音。"
                        "请退出接入后操作。\"},\"id\":2}\n");
    EXPECT_EQ(s.line(), "{\"error\":{\"code\":-32602,\"message\":\"无法安全接管 Codex 的供应商配置；未使用原网关或密钥。\"},"
                        "\"id\":\"r\"}\n");

    // Allowed requests pass byte for byte, in both directions.
    const std::string odd = "{ \"params\" : {\"z\":1,\"a\":[1.50,2]} , \"method\":\"thread/list\",\"id\":3 }  \r\n";
    s.send(odd);
    EXPECT_EQ(s.line(), "{\"id\":3,\"result\":{\"echo\":\"thread/list\"}}\n");
    // fake/emit makes the native write the given text as a line, and text that is not JSON is
    // still relayed.
    s.send("{\"id\":4,\"method\":\"fake/emit\",\"params\":{\"text\":\"not json {\"}}\n");
    EXPECT_EQ(s.line(), "not json {\n");
    // Here "norvex-route-check-" appears in a member other than id, so the line is still relayed.
    s.send("{\"id\":5,\"method\":\"fake/emit\",\"params\":{\"text\":\"{\\\"id\\\":9,\\\"note\\\":\\\"norvex-route-check-\\\"}\"}}\n");
    EXPECT_EQ(s.line(), "{\"id\":9,\"note\":\"norvex-route-check-\"}\n") << "only a route-check id is held back";

    // Model lists: b on the first page, x on the last; the account offers a, b and c.
    s.send("{\"id\":10,\"method\":\"model/list\",\"params\":{}}\n");
    EXPECT_EQ(s.line(), "{\"id\":10,\"result\":{\"data\":[{\"id\":\"b\",\"model\":\"b\"}],\"nextCursor\":\"p1\"}}\n");
    s.send("{\"id\":11,\"method\":\"model/list\",\"params\":{\"cursor\":\"p1\"}}\n");
    const json merged = s.json_line();
    std::vector<std::string> models;
    for (const auto& e : merged["result"]["data"]) models.push_back(e["model"]);
    // "b" was already listed on the first page, so the last page holds "x" plus the missing "a"
    // and "c".
    EXPECT_EQ(models, (std::vector<std::string>{"x", "a", "c"}));

    // A fork of a thread on an allowed provider, after the route check.
    const std::string fork = "{\"id\":12,\"method\":\"thread/fork\",\"params\":{\"threadId\":\"t1\",\"path\":\"/w/a\"}}\n";
    s.send(fork);
    EXPECT_EQ(s.line(), "{\"id\":12,\"result\":{\"echo\":\"thread/fork\"}}\n");
    // Thread t1 lives at "/w/a", so a resume naming "/w/other" is refused, and the final log check
    // shows it never reaches the native.
    s.send("{\"id\":13,\"method\":\"thread/resume\",\"params\":{\"threadId\":\"t1\",\"path\":\"/w/other\"}}\n");
    EXPECT_EQ(s.json_line()["error"]["message"], "无法安全接管 Codex 的供应商配置；未使用原网关或密钥。");

    auto done = s.finish();
    // Exit status 7 comes from FAKE_CODEX_EXIT and is passed on. Nothing is left on stderr or
    // stdout after the session's lines.
    EXPECT_EQ(done.status, 7) << done.err;
    EXPECT_EQ(done.err, "");
    EXPECT_EQ(done.out, "");

    const auto log = fake_log(log_path());
    ASSERT_FALSE(log.empty());
    const json& argv = log[0]["argv"];
    // The native's arguments are the six given to the runtime, in order, followed by five -c pairs
    // set by the runtime, ten entries in all (indexes 6 to 15).
    ASSERT_EQ(argv.size(), 6u + 10u);
    EXPECT_EQ(argv[3], "model_provider=\"mine\"");
    EXPECT_EQ(argv[5], "--analytics");
    // substr(16) drops the 16 characters of "openai_base_url=", leaving the quoted loopback URL
    // that CODEX_OSS_BASE_URL must also carry.
    const std::string base = argv[11].get<std::string>().substr(16);
    EXPECT_EQ(argv[6], "-c");
    EXPECT_EQ(argv[7], "cli_auth_credentials_store=\"ephemeral\"");
    EXPECT_EQ(argv[9], "model_provider=\"openai\"");
    EXPECT_TRUE(argv[11].get<std::string>().starts_with("openai_base_url=\"http://127.0.0.1:")) << argv[11];
    EXPECT_EQ(argv[13], "model=\"a\"");
    // model_providers is an empty table because the home has no user or system Codex
    // configuration.
    EXPECT_EQ(argv[15], "model_providers={}");

    // The native gets a 64-character loopback token and a runtime CLI path pointing at itself. The
    // variables naming the native, the CLI path and the disabled header are removed.
    const json& child_env = log[0]["env"];
    const std::string token = child_env["NORVEX_CODEX_LOOPBACK_TOKEN"];
    EXPECT_EQ(token.size(), 64u);
    EXPECT_EQ("\"" + child_env["CODEX_OSS_BASE_URL"].get<std::string>() + "\"", base);
    EXPECT_EQ(child_env["CODEX_APP_RUNTIME_CLI_PATH"], NORVEX_FAKE_CODEX);
    EXPECT_EQ(child_env["CODEX_APP_SERVER_FORCE_CLI"], "1");
    for (const char* gone : {"NORVEX_CODEX_DESKTOP_NATIVE_BIN", "CODEX_CLI_PATH", "NORVEX_CODEX_DISABLED_HEADER"})
        EXPECT_FALSE(child_env.contains(gone)) << gone;
    EXPECT_EQ(log[0].dump().find(kKey), std::string::npos) << "the client key never reaches the native executable";

    // Desktop's own initialized is dropped and sent once by the runtime instead. Then come the two
    // handshake requests with reserved ids: config/read, and a login whose API key is the loopback
    // token, not the client key.
    const auto read = lines_read(log_path());
    ASSERT_GE(read.size(), 4u);
    EXPECT_EQ(read[0], "{\"id\":1,\"method\":\"initialize\",\"params\":{\"clientInfo\":{}}}");
    EXPECT_EQ(read[1], "{\"method\":\"initialized\"}");
    EXPECT_EQ(read[2], "{\"id\":\"norvex-desktop-config-check\",\"method\":\"config/read\",\"params\":{}}");
    EXPECT_EQ(read[3], "{\"id\":\"norvex-desktop-ephemeral-login\",\"method\":\"account/login/start\",\"params\":{"
                       "\"apiKey\":\"" + token + "\",\"type\":\"apiKey\"}}");
    EXPECT_EQ(read[4], odd.substr(0, odd.size() - 1)) << "passed through exactly as read";
    EXPECT_EQ(std::count(read.begin(), read.end(), "{\"method\":\"initialized\"}"), 1) << "sent once, by the runtime";
    for (const auto& l : read) {
        EXPECT_EQ(l.find("account/logout"), std::string::npos);
        EXPECT_EQ(l.find("azure"), std::string::npos);
    }
    EXPECT_NE(std::find(read.begin(), read.end(), fork.substr(0, fork.size() - 1)), read.end());
    EXPECT_EQ(std::count_if(read.begin(), read.end(), [](const std::string& l) { return l.find("/w/other") != l.npos; }), 0);
}

// Every case exits with status 1. Codex Desktop sees output only when the native itself answers
// initialize with an error. Failures up to the initialize reply give the failed message. A native
// config other than the one the runtime set, or a failed login, gives the route message.
TEST_F(Runtime, HandshakeOutcomes) {
    const std::string refused = kPrefix + "无法安全接管 Codex 的供应商配置；未使用原网关或密钥。\n";
    const std::string failed = kPrefix + "Codex Desktop 未能加载临时接入凭据；原配置未改动。\n";
    const struct {
        const char* name;
        std::string first;
        std::map<std::string, std::string> env;
        std::string desktop_sees;
        std::string err;
    } cases[] = {
        {"not initialize", "{\"id\":1,\"method\":\"thread/list\"}\n", {}, "", failed},
        {"reserved id", "{\"id\":\"norvex-desktop-config-check\",\"method\":\"initialize\"}\n", {}, "", failed},
        {"null id", "{\"id\":null,\"method\":\"initialize\"}\n", {}, "", failed},
        {"empty line", "\n", {}, "", failed},
        {"no newline", "{\"id\":1,\"method\":\"initialize\"}", {}, "", failed},
        {"repeated member", "{\"id\":1,\"method\":\"thread/list\",\"method\":\"initialize\"}\n", {}, "", failed},
        {"initialize error", "{\"id\":1,\"method\":\"initialize\"}\n", {{"FAKE_CODEX_INIT_ERROR", "1"}},
         "{\"error\":{\"code\":-32000,\"message\":\"init refused\"},\"id\":1}\n", failed},
        {"other base url", "{\"id\":1,\"method\":\"initialize\"}\n",
         {{"FAKE_CODEX_CONFIG_PATCH", R"({"openai_base_url":"https://elsewhere/v1"})"}}, "", refused},
        {"credential store", "{\"id\":1,\"method\":\"initialize\"}\n",
         {{"FAKE_CODEX_CONFIG_PATCH", R"({"cli_auth_credentials_store":"keyring"})"}}, "", refused},
        {"extra provider", "{\"id\":1,\"method\":\"initialize\"}\n",
         {{"FAKE_CODEX_CONFIG_PATCH", R"({"model_providers":{"x":{}}})"}}, "", refused},
        {"login error", "{\"id\":1,\"method\":\"initialize\"}\n", {{"FAKE_CODEX_LOGIN_ERROR", "1"}}, "", refused},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Session s({"app-server"}, env(c.env));
        s.send(c.first);
        // Without a newline the runtime would keep waiting for the rest of the line, so closing
        // the input gives it end-of-file.
        if (std::string(c.name) == "no newline") s.close_input();
        auto done = s.finish();
        EXPECT_EQ(done.status, 1);
        EXPECT_EQ(done.out, c.desktop_sees);
        EXPECT_EQ(done.err, c.err);
    }
}

TEST_F(Runtime, ProcessLevelChecks) {
    // The native path points at a regular file with no execute bit, so any attempt to start it
    // fails.
    const auto not_executable = home_ / "plain" / "codex";
    std::filesystem::create_directories(not_executable.parent_path());
    std::ofstream(not_executable) << "data";
    ::chmod(not_executable.c_str(), 0644);
    const std::string route = kPrefix + "无法安全接管 Codex 的供应商配置；未使用原网关或密钥。\n";
    // An empty or relative native path exits with status 1 and prints nothing. With no app-server
    // subcommand, including when app-server is only the value of -c or follows a joined -c pair,
    // the runtime passes through the native's output and exit code. --listen or a profile anywhere
    // after app-server is refused. Each start failure has its own message.
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::map<std::string, std::string> env;
        int status;
        std::string out, err;
    } cases[] = {
        {"empty path", {"app-server"}, {{"NORVEX_CODEX_DESKTOP_NATIVE_BIN", ""}}, 1, "", ""},
        {"relative path", {"app-server"}, {{"NORVEX_CODEX_DESKTOP_NATIVE_BIN", "fakes/codex"}}, 1, "", ""},
        {"pass-through", {"--version"}, {{"FAKE_CODEX_EXIT", "2"}}, 2, "fake codex --version\n", ""},
        {"joined pair first", {"-cmodel=x", "app-server"}, {}, 0, "fake codex -cmodel=x app-server\n", ""},
        {"-c takes app-server", {"-c", "app-server"}, {}, 0, "fake codex -c app-server\n", ""},
        {"listen after app-server", {"app-server", "--listen", "ws://x"}, {}, 1, "", route},
        {"profile joined", {"-c", "a=1", "app-server", "--profile=work"}, {}, 1, "", route},
        {"-p anywhere", {"app-server", "x", "-p"}, {}, 1, "", route},
        {"pass-through cannot start", {"--version"}, {{"NORVEX_CODEX_DESKTOP_NATIVE_BIN", not_executable.string()}}, 1, "",
         kPrefix + "无法启动 Codex 内置程序。\n"},
        {"app server cannot start", {"app-server"}, {{"NORVEX_CODEX_DESKTOP_NATIVE_BIN", not_executable.string()}}, 1, "",
         kPrefix + "无法启动 Codex 内置服务。\n"},
        {"help cannot start", {"app-server", "--help"}, {{"NORVEX_CODEX_DESKTOP_NATIVE_BIN", not_executable.string()}}, 1,
         "", kPrefix + "无法读取 Codex 内置服务配置。\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Session s(c.args, env(c.env));
        auto done = s.finish();
        EXPECT_EQ(done.status, c.status);
        EXPECT_EQ(done.out, c.out);
        EXPECT_EQ(done.err, c.err);
        // Runtime mode never creates XDG_DATA_HOME, whichever way the case ends.
        EXPECT_FALSE(std::filesystem::exists(home_ / "data")) << "no data directory in runtime mode";
    }

    // The help shortcut runs with the overrides in place and passes the exit code on.
    Session help({"app-server", "--help"}, env({{"FAKE_CODEX_EXIT", "3"}}));
    auto done = help.finish();
    EXPECT_EQ(done.status, 3);
    // The help text shows the native received help, the original arguments, and then the runtime's
    // first override.
    EXPECT_TRUE(done.out.starts_with("fake codex help app-server --help -c cli_auth_credentials_store=\"ephemeral\""))
        << done.out;

    // Without the connection the runtime ends with its message.
    std::filesystem::remove(home_ / ".codex-norvex-desktop" / "config.toml");
    Session missing({"app-server"}, env());
    EXPECT_EQ(missing.finish().err, kPrefix + "请先接入 Codex Desktop。\n");
}

TEST_F(Runtime, CodexDesktopLinesAreBoundedForTheWholeSession) {
    // The limit is 16 MiB (16 × 1024 × 1024 bytes).
    const std::size_t limit = 16'777'216;
    // A request line of exactly the limit, newline included.
    std::string big = "{\"id\":2,\"method\":\"x/big\",\"params\":\"";
    // The 3 bytes held back are the closing quote, the brace and the newline, so the line is
    // exactly limit bytes long.
    big += std::string(limit - big.size() - 3, 'a') + "\"}\n";
    ASSERT_EQ(big.size(), limit);
    {
        Session s({"app-server"}, env());
        initialize(s);
        s.send(big);
        EXPECT_EQ(s.line(), "{\"id\":2,\"result\":{\"echo\":\"x/big\"}}\n");
        std::string over = big;
        // Inserting the letter inside the params string keeps the JSON valid, which makes its one
        // extra byte the only reason for the refusal.
        over.insert(over.begin() + 40, 'a');
        s.send(over);
        auto done = s.finish();
        EXPECT_EQ(done.status, 1);
        EXPECT_EQ(done.err, kPrefix + "Codex 服务输入已断开。\n");
    }
    {
        // An empty line after the handshake is not JSON.
        Session s({"app-server"}, env());
        initialize(s);
        // An empty line after the handshake ends the session with the same input-disconnected
        // message as an over-long line.
        s.send("\n");
        EXPECT_EQ(s.finish().err, kPrefix + "Codex 服务输入已断开。\n");
    }
}

namespace {

// Peak resident memory of a running process, in bytes.
std::size_t peak_memory(pid_t pid) {
    // VmHWM in /proc/<pid>/status is the peak resident size in kB, hence the × 1024. The function
    // returns 0 if the process or the line is missing.
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string l; std::getline(status, l);)
        if (l.starts_with("VmHWM:")) return std::stoul(l.substr(6)) * 1024;
    return 0;
}

}  // namespace

TEST_F(Runtime, NativeLinesPassAtAnyLengthWithBoundedMemory) {
    const std::size_t limit = 16'777'216;
    Session s({"app-server"}, env({{"FAKE_CODEX_MODELS", R"([["b"]])"}}));
    initialize(s);
    std::string tail;
    for (const std::size_t bytes : {limit, limit + 1, 16 * limit}) {
        SCOPED_TRACE(bytes);
        s.send("{\"id\":3,\"method\":\"fake/emit\",\"params\":{\"bytes\":" + std::to_string(bytes) + "}}\n");
        // skip_line() returns how many bytes the line had and keeps only its tail. Lines of the
        // limit, the limit plus 1, and 16 times the limit all arrive whole.
        EXPECT_EQ(s.skip_line(tail), bytes);
        EXPECT_TRUE(tail.ends_with("aaa\"}\n"));
    }
    // A model list over the limit is passed on as the native app server wrote it.
    s.send("{\"id\":4,\"method\":\"model/list\",\"params\":{\"fakePad\":" + std::to_string(limit) + "}}\n");
    const std::string listed = s.line();
    // A model list longer than the limit is relayed unchanged, without the missing account models.
    EXPECT_GT(listed.size(), limit);
    EXPECT_TRUE(listed.starts_with("{\"id\":4,\"result\":{\"data\":[{\"id\":\"b\",\"model\":\"b\"}],\"pad\":\"ppp"));
    s.send("{\"id\":5,\"method\":\"model/list\",\"params\":{}}\n");
    // The 3 entries are "b" from the native plus the added "a" and "c".
    EXPECT_EQ(s.json_line()["result"]["data"].size(), 3u) << "lists within the limit are still completed";
    s.send("{\"id\":6,\"method\":\"account/logout\"}\n");
    // A refused request is still answered after the huge lines, so the session is still working.
    EXPECT_EQ(s.json_line()["id"], 6);

    const std::size_t peak = peak_memory(s.pid());
    EXPECT_GT(peak, 0u);
    // Staying under 8 × limit (128 MiB) while a 256 MiB line passed shows the line was streamed,
    // not held in memory whole.
    EXPECT_LT(peak, 8 * limit) << "a line of " << 16 * limit << " bytes went through without being held whole";
    auto done = s.finish();
    EXPECT_EQ(done.status, 0) << done.err;
    EXPECT_EQ(done.err, "");
}

TEST_F(Runtime, RepeatedMembersAreRefusedAndNeverForwarded) {
    Session s({"app-server"}, env());
    initialize(s);
    s.send("{\"id\":7,\"method\":\"account/logout\",\"method\":\"thread/list\"}\n"
           "{\"method\":\"thread/list\",\"params\":{\"a\":{\"x\":1,\"x\":2}}}\n"
           "{\"id\":\"n\",\"method\":\"thread/start\",\"params\":{\"c\":[{\"k\":1,\"\\u006b\":2}]}}\n"
           "{\"id\":8,\"method\":\"thread/list\"}\n");
    EXPECT_EQ(s.line(), "{\"error\":{\"code\":-32602,\"message\":\"无法安全接管 Codex 的供应商配置；未使用原网关或密钥。\"},\"id\":7}\n");
    EXPECT_EQ(s.json_line()["id"], "n");
    EXPECT_EQ(s.line(), "{\"id\":8,\"result\":{\"echo\":\"thread/list\"}}\n");
    EXPECT_EQ(s.finish().status, 0);
    const auto read = lines_read(log_path());
    ASSERT_FALSE(read.empty());
    EXPECT_EQ(read.back(), "{\"id\":8,\"method\":\"thread/list\"}");
    // Of the four lines sent, only the last reaches the native.
    EXPECT_EQ(read.size(), 5u) << "initialize, initialized, the two handshake requests and the last line only";
}

// Pass-through and the help shortcut: the native runs as the runtime would, in its process group, gets the
// terminal's ^C with it, and ends with it; the app server ends with the runtime too.
TEST_F(Runtime, TheNativeRunsAndEndsWithTheRuntime) {
    // same_group marks the cases where the native runs in the runtime's own process group. ^C is
    // sent to that whole group, and only for those cases.
    const struct {
        const char* name;
        std::vector<std::string> args;
        bool same_group;
    } cases[] = {
        {"pass-through", {"--version"}, true},
        {"help shortcut", {"app-server", "--help"}, true},
        {"app server", {"app-server"}, false},
    };
    const auto native_entry = [&]() {
        // Polled until a generous deadline: the native may be slow to start on a loaded machine.
        for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60); std::chrono::steady_clock::now() < end;) {
            if (auto log = fake_log(log_path()); !log.empty()) return log[0];
            ::usleep(10'000);
        }
        return json();
    };
    const auto gone = [](pid_t pid) {
        for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60); std::chrono::steady_clock::now() < end;) {
            std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
            std::string text;
            // A missing /proc entry, or the zombie state "Z" after the command name's closing
            // parenthesis, both count as ended.
            if (!std::getline(stat, text) || text.find(") Z ") != std::string::npos) return true;
            ::usleep(10'000);
        }
        return false;
    };
    for (const auto& c : cases) {
        for (const bool interrupt : {false, true}) {
            if (interrupt && !c.same_group) continue;
            SCOPED_TRACE(std::string(c.name) + (interrupt ? ", ^C" : ", runtime killed"));
            std::filesystem::remove(log_path());
            // FAKE_CODEX_LINGER keeps the native alive for up to 120 seconds, so it ends only
            // because the runtime ends.
            Session s(c.args, env({{"FAKE_CODEX_LINGER", "120"}}));
            if (!c.same_group) initialize(s);
            const json native = native_entry();
            ASSERT_TRUE(native.contains("pid"));
            // The native logs its process group. It equals the runtime's pid only in the
            // pass-through and help cases.
            EXPECT_EQ(native["pgid"] == s.pid(), c.same_group);
            if (interrupt) {
                ::kill(-s.pid(), SIGINT);
                EXPECT_EQ(s.finish().status, 1) << "the runtime outlives ^C and passes on how the native ended";
            } else {
                ::kill(s.pid(), SIGKILL);
                EXPECT_TRUE(gone(native["pid"].get<pid_t>()));
            }
        }
    }
}

TEST_F(Runtime, TheNativeServerEndingFirstEndsTheRun) {
    Session s({"app-server"}, env());
    initialize(s);
    // fake/exit makes the native exit with code 4, which becomes the run's exit status. The empty
    // line() result is the end of the runtime's output.
    s.send("{\"id\":5,\"method\":\"fake/exit\",\"params\":{\"code\":4}}\n");
    // Codex Desktop's input stays open: the runtime stops reading it once the native output has ended.
    EXPECT_EQ(s.line(), "");
    auto done = s.finish();
    EXPECT_EQ(done.status, 4);
    EXPECT_EQ(done.err, "");
}
