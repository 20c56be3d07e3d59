// The client update check and the opening of a download against the fake feed server over TLS: fresh
// detection, feed fetches with their limits, the cache, the results and their order, and the opener.
#include <gtest/gtest.h>

#include <signal.h>

#include <fstream>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include "database/database.hpp"
#include "support/fake_service.hpp"
#include "updates/updates.hpp"
#include "updates_fixture.hpp"

namespace norvex::updates {
namespace {

namespace fs = std::filesystem;
using testing::fake_cli;
using testing::make_bundle;
using testing::plist_string;
using testing::read_file;
using testing::write_script;
using testing::xml_plist;

// Runs check_application_updates and open_application_update end to end against one FakeService
// shared by the suite, with bundles, fake CLIs and a database set up in a fresh InstallHome per
// test. FeedTest points every feed role at the fake origin and trusts the fake CA. It also gives
// the ReleaseCache a steady clock that moves only when a test adds to now_, so expiry is tested
// without sleeping. Tests queue replies per path with inject and count real fetches in the server
// log. OpenTest swaps the browser for a script that writes its arguments to a file.
const std::string kHex40 = "0123456789abcdef0123456789abcdef01234567";
// Paths as the fake server logs them, with the npm scope's slash written as %2f; requests()
// compares against them exactly.
const std::string kCodexNpm = "/@openai%2fcodex/latest";
const std::string kClaudeNpm = "/@anthropic-ai%2fclaude-code/latest";
const std::string kCursorFeed = "/updates/api/update/darwin-x64/cursor/0.0.0/stable";
const std::string kAppcast = "/codex-app-prod/appcast-x64.xml";

// The one cursor-desktop address form the checks keep; it serves both as the feed reply and as the
// expected download_url.
std::string cursor_zip() {
    return "https://" + std::string(CURSOR_DOWNLOAD_HOST) + "/production/" + kHex40 + "/darwin/x64/Cursor-darwin-x64.zip";
}
std::string codex_zip(const std::string& v) {
    return "https://" + std::string(CODEX_DOWNLOAD_HOST) + "/codex-app-prod/ChatGPT-darwin-x64-" + v + ".zip";
}
// The enclosure is marked macos so the item is not dropped as another platform's, and the build
// goes to sparkle:version.
std::string appcast(const std::string& version, const std::string& build) {
    return "<?xml version=\"1.0\"?><rss><channel><item><sparkle:shortVersionString>" + version +
           "</sparkle:shortVersionString><sparkle:version>" + build + "</sparkle:version><enclosure url=\"" +
           codex_zip(version) + "\" sparkle:os=\"macos\"/></item></channel></rss>";
}

class FeedTest : public ::testing::Test {
protected:
    // One server for the suite: its start (a fresh test CA) is the slow part.
    static void SetUpTestSuite() { server_ = std::make_unique<testing::FakeService>(); }
    static void TearDownTestSuite() { server_.reset(); }

    // fake_.reset() has to empty the replies and log left by earlier tests on the shared server,
    // since tests assert exact request counts and an empty log.
    void SetUp() override {
        fake_.reset();
        auto& host = env_.host();
        for (auto role : FEED_ROLES) host.feed_origins[std::string(role)] = fake_.origin();
        // The fake server's certificate comes from its test CA, so the client must load this file
        // to accept it.
        host.service.extra_ca_file = fake_.ca_file();
        auto db = Database::open(env_.root() / "database.db");
        ASSERT_TRUE(db);
        db_ = std::make_unique<SharedDatabase>(std::move(*db));
    }

    // extra is appended to the plist, which is how a test sets SUFeedURL; without it the catalogue
    // feed at kCursorFeed is used.
    void add_cursor(const std::string& version, const std::string& extra = {}) {
        make_bundle(env_.home() / "Applications", "Cursor.app",
                    xml_plist(plist_string("CFBundleIdentifier", "com.todesktop.230313mzl4w4u92") +
                              plist_string("CFBundleShortVersionString", version) +
                              plist_string("CFBundleExecutable", "Cursor") + extra),
                    "Cursor");
    }
    // CFBundleVersion matters here: with equal short versions the appcast comparison falls to the
    // build.
    void add_codex_app(const std::string& version, const std::string& build) {
        make_bundle(env_.home() / "Applications", "Codex.app",
                    xml_plist(plist_string("CFBundleIdentifier", "com.openai.codex") +
                              plist_string("CFBundleShortVersionString", version) + plist_string("CFBundleVersion", build) +
                              plist_string("CFBundleExecutable", "Codex")),
                    "Codex");
    }
    std::string url(const std::string& path) const { return fake_.origin() + path; }

    std::size_t requests(const std::string& path) {
        std::size_t n = 0;
        for (const auto& entry : fake_.log()) n += entry["path"] == path;
        return n;
    }

    // A failed check is recorded with its error text and returns an empty Json so the test can go
    // on.
    Json check() {
        auto out = check_application_updates(*db_, env_.host(), cache_);
        EXPECT_TRUE(out) << (out ? "" : out.error());
        return out ? *out : Json();
    }

    // fake_ binds to this when each fixture object is built, after SetUpTestSuite has run.
    static inline std::unique_ptr<testing::FakeService> server_;
    testing::FakeService& fake_ = *server_;
    testing::InstallHome env_;
    std::unique_ptr<SharedDatabase> db_;
    std::chrono::steady_clock::time_point now_{std::chrono::hours(1)};
    // The cache reads now_ through this lambda, so adding to now_ ages every entry without
    // waiting.
    ReleaseCache cache_{[this] { return now_; }};
};

Json by_type(const Json& results, const std::string& type) {
    for (const auto& r : results) {
        if (r["app_type"] == type) return r;
    }
    return nullptr;
}

TEST_F(FeedTest, CheckResultsOrderAndCache) {
    // Outside the managed prefix, so this CLI's update is reported but cannot be installed.
    fake_cli(env_.bin() / "claude", "2.0.14 (Claude Code)");
    // Codex lives in the managed prefix, so its update may be installed by the program.
    const fs::path package = env_.prefix() / "lib/node_modules/@openai/codex";
    fake_cli(package / "cli.js", "codex-cli 0.46.0");
    fs::create_directories(env_.prefix() / "bin");
    // The link places codex under the managed prefix, which later makes can_install true.
    fs::create_symlink(package / "cli.js", env_.prefix() / "bin/codex");
    // Equal to the catalogue feed address character for character, so it is accepted.
    add_cursor("1.7.0", plist_string("SUFeedURL", url(kCursorFeed)));
    add_codex_app("1.2.3", "800");

    fake_.inject(kClaudeNpm, {{{"status", 200}, {"json", {{"name", "@anthropic-ai/claude-code"}, {"version", "2.0.20"}}}}});
    // The 302 must end as a failure without /elsewhere ever being requested.
    fake_.inject(kCodexNpm, {{{"status", 302}, {"headers", {{"Location", url("/elsewhere")}}}}});
    fake_.inject(kCursorFeed, {{{"status", 200}, {"json", {{"name", "1.7.3"}, {"url", cursor_zip()}}}}});
    fake_.inject(kAppcast, {{{"status", 200}, {"body", appcast("1.2.3", "812")}}});

    const Json first = check();
    std::vector<std::string> order;
    for (const auto& r : first) order.push_back(r["app_type"]);
    EXPECT_EQ(order, (std::vector<std::string>{"claude-code", "codex", "codex-desktop", "cursor-desktop"}));

    const Json claude = by_type(first, "claude-code");
    EXPECT_EQ(claude["status"], "update_available");
    EXPECT_EQ(claude["can_install"], false);
    EXPECT_EQ(claude["current_version"], "2.0.14");
    EXPECT_EQ(claude["latest_version"], "2.0.20");
    EXPECT_EQ(claude["source_url"], url(kClaudeNpm));
    // checked_at is the host's Unix time at the fetch, and the cache keeps it with the result.
    EXPECT_EQ(claude["checked_at"], 1'700'000'000);

    const Json codex = by_type(first, "codex");
    EXPECT_EQ(codex["status"], "failed");
    EXPECT_EQ(codex["message"], "官方更新源返回 HTTP 302，无法确认最新版本");
    EXPECT_EQ(requests("/elsewhere"), 0u) << "a redirect is never followed";

    const Json cursor = by_type(first, "cursor-desktop");
    EXPECT_EQ(cursor["status"], "update_available");
    EXPECT_EQ(cursor["can_download"], true);
    EXPECT_EQ(cursor["download_url"], cursor_zip());

    const Json app = by_type(first, "codex-desktop");
    // Both short versions are 1.2.3, so the build decides: 800 installed against 812 offered.
    EXPECT_EQ(app["status"], "update_available") << app.dump();
    EXPECT_EQ(app["current_version"], "1.2.3");

    for (const auto& entry : fake_.log()) EXPECT_EQ(entry["headers"]["user-agent"], "Norvex-update-check/1");
    const std::size_t asked = fake_.log().size();
    // One request per feed: the two npm paths, the cursor-desktop feed and the appcast.
    EXPECT_EQ(asked, 4u);

    // Ten seconds later nothing is asked, failures included, and the times stay those of the fetches.
    now_ += std::chrono::seconds(10);
    // With the Unix clock moved, an identical second result shows that cached entries keep the
    // time of their fetch.
    env_.host().now_unix = [] { return std::int64_t{1'700'000'010}; };
    const Json second = check();
    EXPECT_EQ(fake_.log().size(), asked);
    EXPECT_EQ(second, first);

    // Once 180 seconds have passed every feed is asked again.
    now_ += std::chrono::seconds(170);
    // The refetch after expiry turns the cached codex failure into update_available.
    fake_.inject(kCodexNpm, {{{"status", 200}, {"json", {{"name", "@openai/codex"}, {"version", "0.47.0"}}}}});
    const Json third = check();
    EXPECT_EQ(fake_.log().size(), asked + 4);
    const Json codex3 = by_type(third, "codex");
    EXPECT_EQ(codex3["status"], "update_available");
    EXPECT_EQ(codex3["can_install"], true);
    // Stamped with the Unix time set before the refetch, not the first one.
    EXPECT_EQ(codex3["checked_at"], 1'700'000'010);
}

TEST_F(FeedTest, ForeignFeedIsNeverAsked) {
    // Differs from the catalogue address only by a trailing slash, yet counts as foreign: no
    // request and no source_url.
    add_cursor("1.7.0", plist_string("SUFeedURL", url(kCursorFeed) + "/"));
    const Json results = check();
    const Json cursor = by_type(results, "cursor-desktop");
    EXPECT_EQ(cursor["status"], "unsupported");
    EXPECT_EQ(cursor["message"], MSG_FOREIGN_FEED);
    EXPECT_TRUE(cursor["source_url"].is_null());
    EXPECT_EQ(requests(kCursorFeed), 0u);
}

TEST_F(FeedTest, FetchLimits) {
    auto client = update_client(env_.host());
    ASSERT_TRUE(client);
    const Source npm{SourceKind::Npm, "@openai/codex"};
    const std::string head = R"({"name":"@openai/codex","version":"0.47.0","pad":")";
    // exact is FEED_BODY_LIMIT bytes: with head at h bytes, h + (L - h - 2) padding bytes + 2
    // closing bytes = L.
    const std::string exact = head + std::string(FEED_BODY_LIMIT - head.size() - 2, 'x') + "\"}";
    struct Case {
        Json reply;
        FeedResult expected;
    };
    // One byte over is TooLarge though the JSON is valid, and a declared length over the limit is
    // refused too, as is a body with no length once it passes the limit. A non-200 status keeps
    // its code, a non-JSON body is Invalid, and a body shorter than its declared 100 bytes ends as
    // Network.
    const std::vector<Case> cases = {
        {{{"status", 200}, {"body", exact}}, Release{"0.47.0", std::nullopt, std::nullopt}},
        {{{"status", 200}, {"body", exact + " "}}, CheckError{CheckError::Kind::TooLarge, 0}},
        {{{"status", 200}, {"declare", FEED_BODY_LIMIT + 1}, {"body", "{}"}}, CheckError{CheckError::Kind::TooLarge, 0}},
        {{{"status", 200}, {"noLength", true}, {"body", exact + " "}}, CheckError{CheckError::Kind::TooLarge, 0}},
        {{{"status", 503}, {"body", "busy"}}, CheckError{CheckError::Kind::Status, 503}},
        {{{"status", 200}, {"body", "<!DOCTYPE x>"}}, CheckError{CheckError::Kind::Invalid, 0}},
        {{{"status", 200}, {"declare", 100}, {"body", "{\"name\""}}, CheckError{CheckError::Kind::Network, 0}},
    };
    for (const auto& c : cases) {
        fake_.inject(kCodexNpm, Json::array({c.reply}));
        EXPECT_EQ(fetch_release(*client, npm), c.expected) << c.reply.dump().substr(0, 120);
    }
    // A 500 ms total budget against a reply held back far longer must end as Timeout.
    client->total_timeout = std::chrono::milliseconds(500);
    fake_.inject(kCodexNpm, {{{"stall", 60}, {"status", 200}, {"body", "{}"}}});
    EXPECT_EQ(fetch_release(*client, npm), FeedResult(CheckError{CheckError::Kind::Timeout, 0}));

    UpdateClient closed = *client;
    // Loopback port 1, where the test expects the connection to be refused.
    closed.hosts.npm = "https://127.0.0.1:1";
    EXPECT_EQ(fetch_release(closed, npm), FeedResult(CheckError{CheckError::Kind::Network, 0}));
}

TEST_F(FeedTest, ClientAndDetectionFailures) {
    // A missing CA file fails client creation, and the whole check returns MSG_CLIENT_FAILED
    // instead of results.
    env_.host().service.extra_ca_file = env_.root() / "missing-ca.pem";
    EXPECT_EQ(check_application_updates(*db_, env_.host(), cache_).error(), MSG_CLIENT_FAILED);
    // The CA is still missing here, yet the error is MSG_DETECT_FAILED, so detection runs before
    // the client is made.
    db_->with([](Database& db) { return db.execute("DROP TABLE clients", {}); });
    EXPECT_EQ(check_application_updates(*db_, env_.host(), cache_).error(), MSG_DETECT_FAILED);
    EXPECT_TRUE(fake_.log().empty());
}

// ---- opening a download --------------------------------------------------------------------------------

class OpenTest : public FeedTest {
protected:
    // The script prints each argument on its own line into the opened file before running body,
    // and "--" comes ahead of the address.
    Opener opener(const std::string& body, std::chrono::milliseconds wait = std::chrono::seconds(60)) {
        const fs::path script =
            write_script(env_.root() / "opener", "printf '%s\\n' \"$@\" > '" + (env_.root() / "opened").string() + "'\n" + body);
        return {script, {"--"}, {}, wait};
    }
    std::string opened() { return read_file(env_.root() / "opened"); }
};

TEST_F(OpenTest, OpensTheCheckedAddressOnly) {
    add_cursor("1.7.0");
    fake_.inject(kCursorFeed, {{{"status", 200}, {"json", {{"name", "1.7.3"}, {"url", cursor_zip()}}}}});
    // The feed is asked again at open time, and only the address from that reply reaches the
    // opener.
    auto ok = open_application_update(env_.host(), "cursor-desktop", opener("exit 0"));
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_TRUE(ok->is_null());
    EXPECT_EQ(opened(), "--\n" + cursor_zip() + "\n");
}

TEST_F(OpenTest, RefusalTable) {
    // The installed version equals the one the newer reply offers, so the cursor-desktop open is
    // refused as current.
    add_cursor("1.7.3");
    const Json newer = {{"status", 200}, {"json", {{"name", "1.7.3"}, {"url", cursor_zip()}}}};
    struct Case {
        std::string app;
        Json reply;
        std::string body;
        std::string error;
    };
    // In turn: no direct download for an npm CLI or an unknown desktop app, claude-desktop not
    // installed so it cannot be rechecked, already current, HTTP 404, and an address that fails
    // the artifact check.
    const std::vector<Case> cases = {
        {"codex", nullptr, "exit 0", "该应用尚无可靠的官方安装包直链，不支持直接下载"},
        {"desktop-com.example.unknown", nullptr, "exit 0", "该应用尚无可靠的官方安装包直链，不支持直接下载"},
        {"claude-desktop", nullptr, "exit 0", "无法重新确认已安装应用，未请求下载安装包"},
        {"cursor-desktop", newer, "exit 0",
         "当前版本与本次官方稳定渠道查询结果一致；更新仅通过浏览器请求下载官方安装包，需手动安装，不会自动安装或执行"},
        {"cursor-desktop", {{"status", 404}, {"body", "{}"}}, "exit 0", "官方更新源返回 HTTP 404，无法确认最新版本"},
        {"cursor-desktop", {{"status", 200}, {"json", {{"name", "1.8.0"}, {"url", "https://evil.example/Cursor.zip"}}}},
         "exit 0", std::string(MSG_NO_ARTIFACT)},
    };
    for (const auto& c : cases) {
        if (!c.reply.is_null()) fake_.inject(kCursorFeed, Json::array({c.reply}));
        EXPECT_EQ(open_application_update(env_.host(), c.app, opener(c.body)).error(), c.error) << c.app;
        // No opened file means the opener never ran for this refusal.
        EXPECT_FALSE(fs::exists(env_.root() / "opened")) << c.app;
    }
}

TEST_F(OpenTest, BrowserOutcomes) {
    add_cursor("1.7.0");
    const Json newer = {{"status", 200}, {"json", {{"name", "1.7.3"}, {"url", cursor_zip()}}}};
    // Two replies, since each of the next two opens fetches the feed again.
    fake_.inject(kCursorFeed, Json::array({newer, newer}));
    EXPECT_EQ(open_application_update(env_.host(), "cursor-desktop", opener("exit 1")).error(),
              "系统浏览器未能接收官方安装包下载请求");
    EXPECT_EQ(open_application_update(env_.host(), "cursor-desktop", opener("exec sleep 30", std::chrono::milliseconds(300)))
                  .error(),
              "请求浏览器下载官方安装包超时");
    const Opener missing{env_.root() / "no-such-opener", {}, {}, std::chrono::seconds(60)};
    fake_.inject(kCursorFeed, Json::array({newer}));
    EXPECT_EQ(open_application_update(env_.host(), "cursor-desktop", missing).error(), "无法启动系统浏览器请求下载官方安装包");
}

TEST_F(OpenTest, TheBrowserOutlivesTheOpener) {
    add_cursor("1.7.0");
    fake_.inject(kCursorFeed, {{{"status", 200}, {"json", {{"name", "1.7.3"}, {"url", cursor_zip()}}}}});
    // The script backgrounds a long sleep, records its pid and exits 0, and the open must leave
    // that child running.
    const fs::path pid_file = env_.root() / "browser.pid";
    // Like xdg-open starting a browser that was not running yet.
    auto ok = open_application_update(
        env_.host(), "cursor-desktop", opener("sleep 30 >/dev/null 2>&1 & echo $! > '" + pid_file.string() + "'; exit 0"));
    ASSERT_TRUE(ok) << ok.error();
    const pid_t browser = static_cast<pid_t>(std::stol(read_file(pid_file)));
    // The state letter sits two characters after the last ')', since the command name may itself
    // hold ')'; a zombie or an unreadable file counts as gone.
    const auto running = [&] {
        std::ifstream stat("/proc/" + std::to_string(browser) + "/stat");
        std::string line;
        std::getline(stat, line);
        const auto close = line.rfind(')');
        return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
    };
    bool alive = true;
    // Up to 100 polls 10 ms apart, about one second, stopping at the first sign the child is gone.
    for (int i = 0; i < 100 && alive; ++i) {
        alive = running();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(alive);
    ::kill(browser, SIGKILL);
}

TEST_F(OpenTest, ForeignFeedAsksNothing) {
    // A feed on another host, so the open refuses before any request is made.
    add_cursor("1.7.0", plist_string("SUFeedURL", "https://evil.example/feed"));
    EXPECT_EQ(open_application_update(env_.host(), "cursor-desktop", opener("exit 0")).error(), MSG_FOREIGN_FEED);
    EXPECT_TRUE(fake_.log().empty());
}

}  // namespace
}  // namespace norvex::updates
