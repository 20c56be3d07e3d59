/*
 * Drives the desktop account commands end to end against the fake service from AccountTest:
 * browser sign-in with its loopback callback and polling, password and two-factor sign-in,
 * registration, sign-out, account, usage, the model catalogue and website links. Each test builds
 * a Context with ctx(), calls commands, and checks both the returned JSON or error text and what
 * the fake logged, reading request bodies back through requests_to. The commands take their time
 * from the fixture's clock, which tests move by hand, so intervals and expiries are checked
 * without sleeping. Only the callback listener and the fake's held replies need real waiting.
 */
#include <future>

#include "account_fixture.hpp"

namespace norvex::account::testing {
namespace {

using std::chrono::seconds;

class FlowTest : public AccountTest {
protected:
    // Parses the body of the latest logged request under path. An empty log fails the test and
    // yields null JSON instead of reading an entry that is not there.
    json last_body(std::string_view path) {
        auto entries = requests_to(path);
        EXPECT_FALSE(entries.empty()) << path;
        return entries.empty() ? json() : json::parse(entries.back()["body"].get<std::string>());
    }
    // Raw text, for checks on key order in the JSON actually sent, such as a body that must start
    // with {"callbackPath":.
    std::string last_body_text(std::string_view path) {
        auto entries = requests_to(path);
        return entries.empty() ? std::string() : entries.back()["body"].get<std::string>();
    }
    // Returns the first reply that is not pending. An error is returned as its text wrapped in a
    // JSON string, so callers compare both kinds with one EXPECT_EQ. 3000 tries 10 ms apart bound
    // the loop near 30 s.
    Json poll_until_done(Context& c) {
        // Generous: a loaded machine can take seconds to get the token through the fake service.
        for (int i = 0; i < 3000; ++i) {
            auto r = seen(desktop_login_poll(c));
            if (!r || (*r)["status"] != "pending") return r ? *r : Json(r.error());
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return "still pending";
    }
    // The browser comes back to the callback of the last started sign-in with `code`.
    std::unique_ptr<RawClient> browser_returns(const std::string& code) {
        // The port, path and state come from the start request the fake logged, so the browser
        // hits exactly the listener that start bound.
        json body = last_body("/api/desktop/auth/start");
        std::uint16_t port = body["callbackPort"];
        auto browser = std::make_unique<RawClient>(port);
        browser->send(callback_request(body["callbackPath"].get<std::string>(),
                                       "code=" + code + "&state=" + body["callbackState"].get<std::string>(), port));
        return browser;
    }
    // Spins until the pending attempt's listener holds a result, meaning the browser request was
    // parsed and the next poll can send the token request.
    void wait_for_browser() {
        while (!state.pending || !state.pending->callback->listener().result())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
};

TEST_F(FlowTest, WholeBrowserSignIn) {
    auto c = ctx();
    auto start = seen(desktop_login_start(c, std::nullopt));
    ASSERT_TRUE(start) << start.error();
    std::string uri = (*start)["verificationUri"];
    EXPECT_EQ(std::vector<std::string>({"verificationUri", "userCode", "expiresIn", "interval"}),
              [&] { std::vector<std::string> k; for (auto& [key, v] : start->items()) k.push_back(key); return k; }());
    EXPECT_EQ(uri.find("login="), std::string::npos);
    ASSERT_EQ(opened.size(), 1u);
    // The login mode is added only to the URL handed to the browser: with no mode given, it
    // becomes login=google.
    EXPECT_EQ(opened[0], uri + "&login=google");

    std::string start_text = last_body_text("/api/desktop/auth/start");
    json body = json::parse(start_text);
    EXPECT_EQ(start_text.rfind("{\"callbackPath\":", 0), 0u);
    std::string path = body["callbackPath"], callback_state = body["callbackState"];
    std::uint16_t port = body["callbackPort"];
    EXPECT_EQ(path.rfind("/norvex/callback/", 0), 0u);
    // 17 is the length of "/norvex/callback/", and 43 that of the random token after it.
    EXPECT_EQ(path.size(), 17u + 43u);

    // Before the browser comes back, polls send nothing.
    EXPECT_EQ(*seen(desktop_login_poll(c)), login_poll("pending"));
    EXPECT_TRUE(requests_to("/api/desktop/auth/token").empty());

    RawClient browser(port);
    const std::string code = "Code_" + std::string(20, 'x');
    browser.send(callback_request(path, "code=" + code + "&state=" + callback_state, port));
    EXPECT_EQ(poll_until_done(c), login_poll("authorized"));
    EXPECT_NE(browser.read_all().find("Location: " + fake->origin() + "/desktop/authorize?result=success\r\n"),
              std::string::npos);

    std::string token_text = last_body_text("/api/desktop/auth/token");
    json token_body = json::parse(token_text);
    EXPECT_EQ(token_text.rfind("{\"code\":", 0), 0u);
    EXPECT_EQ(token_body["code"], code);
    // The verifier sent with the code hashes to the challenge sent at start, which ties the token
    // request to this attempt.
    EXPECT_EQ(sha256_base64url(token_body["verifier"].get<std::string>()), body["challenge"]);

    auto item = stored_item();
    ASSERT_TRUE(item);
    auto session = parse_session(*item);
    ASSERT_TRUE(session);
    EXPECT_EQ(session->user_id, "user-1");
    // The stored site is the normalised href, with a trailing slash that the configured origin
    // lacks.
    EXPECT_EQ(session->site, fake->origin() + "/");
    auto account = seen(desktop_account(c));
    ASSERT_TRUE(account) << account.error();
    // catalogOwner equals Session::owner(), the value later passed as owner to desktop_usage and
    // desktop_models.
    EXPECT_EQ((*account)["catalogOwner"], session->owner());
    EXPECT_EQ((*account)["user"]["id"], "user-1");
    // A finished sign-in clears the pending attempt, so one more poll is refused.
    EXPECT_EQ(seen(desktop_login_poll(c)).error(), "DESKTOP_NO_PENDING_LOGIN");
}

TEST_F(FlowTest, StartRefusesBadModesAndReplies) {
    auto c = ctx();
    // Unknown and empty modes are refused with kContract before any request is sent and without
    // bumping generation.
    for (std::string mode : {"Google", ""}) EXPECT_EQ(desktop_login_start(c, mode).error(), kContract);
    EXPECT_TRUE(fake->log().empty());
    EXPECT_EQ(state.generation.load(), 0u);

    // "register" is an accepted mode and reaches the browser as login=register.
    ASSERT_TRUE(desktop_login_start(c, "register"));
    EXPECT_NE(opened.back().find("&login=register"), std::string::npos);

    std::string uri = fake->origin() + "/desktop/authorize?userCode=";
    // Builds a start reply from a valid base, with each case overriding some fields.
    auto reply = [&](json changes) {
        json r{{"deviceCode", std::string(16, 'd')}, {"verificationUri", uri + "U1"}, {"userCode", "U1"},
               {"expiresIn", 600}, {"interval", 60}};
        r.update(changes);
        return json{{"json", r}};
    };
    // Limits these cases show: expiresIn 1 to 600, interval 1 to 60, userCode 1 to 32 characters,
    // deviceCode at least 16, and a verificationUri on the service's own origin. Each case keeps
    // that URI as the authorize page plus the user code.
    struct Case {
        json changes;
        bool ok;
    } cases[] = {
        {json::object(), true},
        {{{"expiresIn", 0}}, false},
        {{{"expiresIn", 601}}, false},
        {{{"interval", 0}}, false},
        {{{"interval", 61}}, false},
        {{{"userCode", ""}, {"verificationUri", uri}}, false},
        {{{"userCode", std::string(32, 'U')}, {"verificationUri", uri + std::string(32, 'U')}}, true},
        {{{"userCode", std::string(33, 'U')}, {"verificationUri", uri + std::string(33, 'U')}}, false},
        {{{"deviceCode", std::string(15, 'd')}}, false},
        {{{"verificationUri", "https://evil.example/desktop/authorize?userCode=U1"}}, false},
    };
    for (const auto& row : cases) {
        // The injected body answers the next start only. A refused reply must leave no pending
        // attempt.
        fake->inject("/api/desktop/auth/start", json::array({reply(row.changes)}));
        auto started = seen(desktop_login_start(c, std::nullopt));
        EXPECT_EQ(started.has_value(), row.ok) << row.changes.dump();
        if (!row.ok) EXPECT_EQ(started.error(), kContract);
        EXPECT_EQ(state.pending.has_value(), row.ok);
    }
    // When the browser cannot be opened, start fails and nothing is left pending, even though the
    // service replied.
    browser_works = false;
    EXPECT_EQ(desktop_login_start(c, std::nullopt).error(), "无法打开系统浏览器，授权未启动。");
    EXPECT_FALSE(state.pending);
}

TEST_F(FlowTest, PollingRules) {
    auto c = ctx();
    ASSERT_TRUE(desktop_login_start(c, std::nullopt));
    auto browser = browser_returns(std::string(16, 'q'));
    // Pending, then slow-down (interval 1 -> 6), then a network-like failure keeps the attempt and its code.
    fake->inject("/api/desktop/auth/token", json::array({{{"json", {{"status", "pending"}}}},
                                                          {{"status", 429}},
                                                          {{"status", 503}}}));
    wait_for_browser();
    // The first poll sends the token request and gets pending. The immediate second poll falls
    // inside the interval and sends nothing.
    EXPECT_EQ(*desktop_login_poll(c), login_poll("pending"));
    EXPECT_EQ(*desktop_login_poll(c), login_poll("pending")) << "too early: nothing sent";
    EXPECT_EQ(requests_to("/api/desktop/auth/token").size(), 1u);
    clock += seconds(1);
    EXPECT_EQ(*desktop_login_poll(c), login_poll("pending"));  // slow down
    // Only 5 s have passed since the 429 raised the interval to 6 s, so nothing is sent.
    clock += seconds(5);
    EXPECT_EQ(*desktop_login_poll(c), login_poll("pending")) << "6 seconds must pass, not 1";
    EXPECT_EQ(requests_to("/api/desktop/auth/token").size(), 2u);
    clock += seconds(1);
    // The 503 comes back as an error, but the attempt stays pending with the same code, so the
    // poll 6 s later retries it and gets the fake's authorized reply.
    EXPECT_EQ(desktop_login_poll(c).error(), "Norvex 请求失败（HTTP 503）。");
    clock += seconds(6);
    EXPECT_EQ(*seen(desktop_login_poll(c)), login_poll("authorized"));
    auto tokens = requests_to("/api/desktop/auth/token");
    ASSERT_EQ(tokens.size(), 4u);
    EXPECT_EQ(tokens[2]["body"], tokens[3]["body"]) << "the retry repeats the same code";

    // Expiry, then nothing pending.
    store->remove(kKeychainService, item_account());
    // The session stored by the first attempt was removed just before, so this start runs signed
    // out like the first one.
    ASSERT_TRUE(desktop_login_start(c, std::nullopt));
    clock += seconds(600);
    // 600 s is this attempt's expiresIn. Expiry is reported once, and then the attempt is gone.
    EXPECT_EQ(desktop_login_poll(c).error(), "DESKTOP_AUTH_EXPIRED_OR_INVALID");
    EXPECT_EQ(desktop_login_poll(c).error(), "DESKTOP_NO_PENDING_LOGIN");
}

TEST_F(FlowTest, SlowDownCapsAtSixty) {
    auto c = ctx();
    fake->inject("/api/desktop/auth/start",
                 json::array({{{"json", {{"deviceCode", std::string(16, 'd')},
                                         {"verificationUri", fake->origin() + "/desktop/authorize?userCode=U"},
                                         {"userCode", "U"}, {"expiresIn", 600}, {"interval", 58}}}}}));
    ASSERT_TRUE(desktop_login_start(c, std::nullopt));
    auto browser = browser_returns(std::string(16, 'q'));
    // A 400 with error rate_limited is treated as slow-down. 58 + 5 would be 63, but the wait
    // becomes 60: at 59 s nothing is sent, and at 60 s the next request goes out.
    fake->inject("/api/desktop/auth/token", json::array({{{"json", {{"error", "rate_limited"}}}, {"status", 400}}}));
    wait_for_browser();
    EXPECT_EQ(*desktop_login_poll(c), login_poll("pending"));
    clock += seconds(59);
    EXPECT_EQ(*desktop_login_poll(c), login_poll("pending"));
    EXPECT_EQ(requests_to("/api/desktop/auth/token").size(), 1u);
    clock += seconds(1);
    EXPECT_EQ(*seen(desktop_login_poll(c)), login_poll("authorized"));
}

TEST_F(FlowTest, CancelDuringTokenRequestRevokesTheIssuedToken) {
    auto c = ctx();
    ASSERT_TRUE(desktop_login_start(c, std::nullopt));
    auto browser = browser_returns(std::string(16, 'q'));
    // "hold" makes the fake log the token request and then wait for release. The token it returns
    // is also put in "issued", so the teardown scan looks for it in every answer.
    fake->inject("/api/desktop/auth/token", json::array({{{"hold", true}, {"json", {{"accessToken", std::string(20, 'T') + "issued"}}}}}));
    fake->set_state({{"issued", json::array({std::string(20, 'T') + "issued"})}});
    wait_for_browser();
    // The fake holds the token reply until the cancel has begun; the cancel then waits for the poll.
    auto polled = std::async(std::launch::async, [&] { return desktop_login_poll(c); });
    EXPECT_TRUE(eventually([&] { return requests_to("/api/desktop/auth/token").size() == 1; }));
    const auto before = state.generation.load();
    auto cancelled = std::async(std::launch::async, [&] { return desktop_login_cancel(c); });
    // A change in generation shows the cancel has begun. Only then is the reply released, so the
    // token arrives after the cancel.
    EXPECT_TRUE(eventually([&] { return state.generation.load() != before; }));
    release("/api/desktop/auth/token");
    // The poll that received the token reports cancellation, nothing is stored, and the token is
    // revoked by one logout call that carries it as bearer.
    EXPECT_EQ(seen(polled.get()).error(), "DESKTOP_LOGIN_CANCELLED");
    EXPECT_EQ(*seen(cancelled.get()), Json(nullptr));
    EXPECT_FALSE(stored_item());
    auto logouts = requests_to("/api/desktop/auth/logout");
    ASSERT_EQ(logouts.size(), 1u);
    EXPECT_EQ(logouts[0]["headers"]["authorization"], "Bearer " + std::string(20, 'T') + "issued");
    EXPECT_NE(browser->read_all().find("result=failure"), std::string::npos);
}

TEST_F(FlowTest, SixteenStrayConnectionsEndTheAttempt) {
    auto c = ctx();
    ASSERT_TRUE(desktop_login_start(c, std::nullopt));
    std::uint16_t port = last_body("/api/desktop/auth/start")["callbackPort"];
    for (int i = 0; i < 16; ++i) {
        RawClient stray(port);
        // Reading until each connection closes makes it finish before the next one opens, so all
        // sixteen are counted before polling.
        stray.send("nonsense\r\n\r\n");
        (void)stray.read_all();
    }
    // The attempt ends with the too-many-callback-requests message, returned by poll_until_done as
    // a JSON string.
    EXPECT_EQ(poll_until_done(c), Json("登录回调请求过多，请重新登录。"));
    EXPECT_EQ(desktop_login_poll(c).error(), "DESKTOP_NO_PENDING_LOGIN");
}

TEST_F(FlowTest, PasswordAndTwoFactor) {
    auto c = ctx();
    // Inputs refused locally with one message: a blank username, one over 256 characters or with a
    // tab, an empty password or one over 16384 characters, and a Turnstile token over 8192.
    struct Bad {
        std::string user, password;
        std::optional<std::string> turnstile;
    } bad[] = {
        {"   ", kPassword, {}},           {std::string(257, 'a'), kPassword, {}}, {"a\tb", kPassword, {}},
        {"alice", "", {}},               {"alice", std::string(16385, 'p'), {}}, {"alice", kPassword, std::string(8193, 't')},
    };
    for (const auto& b : bad) EXPECT_EQ(seen(desktop_login_password(c, b.user, b.password, b.turnstile)).error(), "无效账号或密码。");
    // None of those reached the service and none bumped generation.
    EXPECT_TRUE(fake->log().empty());
    EXPECT_EQ(state.generation.load(), 0u);

    EXPECT_EQ(seen(desktop_login_password(c, "alice", "wrong password", std::nullopt)).error(), "DESKTOP_INVALID_CREDENTIALS");
    std::string sent = last_body_text("/api/desktop/auth/password");
    EXPECT_EQ(sent.rfind("{\"challenge\":\"", 0), 0u);
    // After the challenge, the keys follow in sorted order, and a missing Turnstile token is sent
    // as null.
    EXPECT_NE(sent.find(R"(,"password":"wrong password","turnstileToken":null,"username":"alice"})"), std::string::npos);

    fake->set_state({{"users", {{"alice", {{"password", kPassword}, {"id", "user-1"}, {"twoFactor", true}}}}}});
    // 8192 is the longest Turnstile token accepted.
    EXPECT_EQ(*seen(desktop_login_password(c, "alice", kPassword, std::string(8192, 't'))), login_poll("two_factor_required"));
    json password_body = last_body("/api/desktop/auth/password");
    // The fake refuses 654321, but the challenge survives for another try.
    EXPECT_EQ(seen(desktop_login_two_factor(c, "654321")).error(), "DESKTOP_INVALID_TWO_FACTOR");
    // Codes over 128 characters, empty codes and codes with a newline are refused locally.
    for (std::string code : {std::string(129, '1'), std::string(), std::string("12\n34")})
        EXPECT_EQ(seen(desktop_login_two_factor(c, code)).error(), "无效二次验证码。");
    EXPECT_EQ(*seen(desktop_login_two_factor(c, "123456")), login_poll("authorized"));
    std::string two_factor = last_body_text("/api/desktop/auth/two-factor");
    json tf = json::parse(two_factor);
    EXPECT_EQ(two_factor.rfind("{\"challengeId\":", 0), 0u);
    // The two-factor request carries the verifier whose hash is the challenge sent in the password
    // step.
    EXPECT_EQ(sha256_base64url(tf["verifier"].get<std::string>()), password_body["challenge"]);
    EXPECT_TRUE(stored_item());
    // A used challenge is gone, so it cannot be submitted twice.
    EXPECT_EQ(seen(desktop_login_two_factor(c, "123456")).error(), "DESKTOP_NO_PENDING_TWO_FACTOR");

    // Signed in: a new password sign-in is refused before any password request.
    auto before = requests_to("/api/desktop/auth/password").size();
    // While signed in, a password sign-in is refused before any password request is sent.
    EXPECT_EQ(seen(desktop_login_password(c, "alice", kPassword, std::nullopt)).error(), "请先退出当前账号后再登录。");
    EXPECT_EQ(requests_to("/api/desktop/auth/password").size(), before);
}

TEST_F(FlowTest, TwoFactorChallengeRules) {
    auto c = ctx();
    // Injects a password reply that asks for two-factor, changed per case, and returns the
    // command's answer.
    auto challenge = [&](json changes) {
        json r{{"status", "two_factor_required"}, {"challengeId", std::string(16, 'c')}, {"expiresIn", 300}};
        r.update(changes);
        fake->inject("/api/desktop/auth/password", json::array({{{"json", r}}}));
        return seen(desktop_login_password(c, "alice", kPassword, std::nullopt));
    };
    // Refused challenge replies: expiresIn outside 1 to 300, a challengeId under 16 characters or
    // containing a space, and any status other than two_factor_required. None of them leaves a
    // challenge.
    for (json bad : {json{{"expiresIn", 0}}, json{{"expiresIn", 301}}, json{{"challengeId", std::string(15, 'c')}},
                     json{{"challengeId", std::string(16, 'c') + " x"}}, json{{"status", "pending"}}}) {
        EXPECT_EQ(challenge(bad).error(), kContract) << bad.dump();
        EXPECT_FALSE(state.two_factor);
    }
    ASSERT_EQ(*challenge(json::object()), login_poll("two_factor_required"));
    clock += seconds(300);
    auto sent = requests_to("/api/desktop/auth/two-factor").size();
    // At exactly 300 s the challenge counts as expired. This is checked locally, so no two-factor
    // request is sent, and the challenge is dropped after reporting.
    EXPECT_EQ(desktop_login_two_factor(c, "123456").error(), "DESKTOP_AUTH_EXPIRED_OR_INVALID");
    EXPECT_EQ(desktop_login_two_factor(c, "123456").error(), "DESKTOP_NO_PENDING_TWO_FACTOR");
    EXPECT_EQ(requests_to("/api/desktop/auth/two-factor").size(), sent);

    // A browser sign-in start removes the challenge.
    ASSERT_EQ(*challenge(json::object()), login_poll("two_factor_required"));
    // A browser sign-in start removes any two-factor challenge.
    ASSERT_TRUE(desktop_login_start(c, std::nullopt));
    EXPECT_EQ(desktop_login_two_factor(c, "123456").error(), "DESKTOP_NO_PENDING_TWO_FACTOR");

    // The not-yet-authorised shape keeps the challenge; the service's expiry removes it.
    ASSERT_EQ(*challenge(json::object()), login_poll("two_factor_required"));
    // The first reply, a pending status, is refused but keeps the challenge. The second,
    // expired_token, clears it.
    fake->inject("/api/desktop/auth/two-factor", json::array({{{"json", {{"status", "pending"}}}}, {{"json", {{"error", "expired_token"}}}, {"status", 400}}}));
    EXPECT_EQ(desktop_login_two_factor(c, "123456").error(), kContract);
    EXPECT_TRUE(state.two_factor);
    EXPECT_EQ(desktop_login_two_factor(c, "123456").error(), "DESKTOP_AUTH_EXPIRED_OR_INVALID");
    EXPECT_FALSE(state.two_factor);
}

TEST_F(FlowTest, Registration) {
    auto c = ctx();
    const std::string message = "请填写有效邮箱、8 至 128 位密码和 6 位验证码。";
    struct Case {
        std::string email, password, code;
        bool ok;
    } cases[] = {
        {"a@b.c", "1234567", "123456", false},      {"a@b.c", std::string(129, 'p'), "123456", false},
        {"a@b.c", "12345678", "12345a", false},     {"a@b.c", "12345678", "1234567", false},
        {"a@bc", "12345678", "123456", false},      {"a@b.c", "密码密码密码密码", "123456", true},
        {"a@b.c", std::string(128, 'p'), "000000", true},
    };
    for (const auto& row : cases) {
        auto r = seen(desktop_register(c, row.email, row.password, row.code));
        if (row.ok)
            EXPECT_EQ(*r, Json(nullptr)) << row.password;
        else
            EXPECT_EQ(r.error(), message) << row.email << row.password << row.code;
    }
    // Body keys are sent in sorted order, and this body is from the last accepted case.
    EXPECT_EQ(last_body_text("/api/desktop/auth/register"), R"({"code":"000000","email":"a@b.c","password":")" + std::string(128, 'p') + "\"}");
    // Each reply fails both commands: a missing success, the string "true", false, or an array.
    for (json reply : {json::object(), json{{"success", "true"}}, json{{"success", false}}, json::array()}) {
        fake->inject("/api/desktop/auth/register", json::array({{{"json", reply}}}));
        EXPECT_EQ(desktop_register(c, "a@b.c", "12345678", "123456").error(), "DESKTOP_REGISTRATION_FAILED");
        fake->inject("/api/desktop/auth/verification", json::array({{{"json", reply}}}));
        EXPECT_EQ(desktop_register_verification(c, "a@b.c").error(), "DESKTOP_VERIFICATION_FAILED");
    }
    EXPECT_EQ(desktop_register_verification(c, "nobody").error(), "请填写有效邮箱。");
    EXPECT_EQ(*desktop_register_verification(c, "a@b.c"), Json(nullptr));
    EXPECT_EQ(last_body_text("/api/desktop/auth/verification"), R"({"email":"a@b.c"})");
    fake->inject("/api/desktop/auth/register", json::array({{{"status", 400}, {"json", {{"error", "registration_failed"}}}}}));
    EXPECT_EQ(desktop_register(c, "a@b.c", "12345678", "123456").error(), "DESKTOP_REGISTRATION_FAILED");
}

struct FakeServer : opencode::ServerProcess {
    // Counts close_stdin calls as stops. wait_for always reports an exit, so kill is never needed.
    explicit FakeServer(int* stops) : stops(stops) {}
    void close_stdin() override { ++*stops; }
    bool wait_for(std::chrono::milliseconds) override { return true; }
    void kill_and_wait() override {}
    int* stops;
};

TEST_F(FlowTest, SignOut) {
    auto c = ctx();
    int stops = 0;
    auto run_server = [&] { sidecar.server = opencode::Sidecar{std::make_unique<FakeServer>(&stops), "u", "p", "o"}; };

    run_server();
    // With no session, logout sends nothing but still stops the sidecar and bumps generation.
    EXPECT_EQ(*seen(desktop_logout(c)), Json(nullptr));
    EXPECT_TRUE(fake->log().empty()) << "no session: nothing sent";
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(state.generation.load(), 1u);

    Session s = sign_in_directly();
    run_server();
    EXPECT_EQ(*seen(desktop_logout(c)), Json(nullptr));
    EXPECT_FALSE(stored_item());
    EXPECT_EQ(stops, 2);
    auto logouts = requests_to("/api/desktop/auth/logout");
    ASSERT_EQ(logouts.size(), 1u);
    EXPECT_EQ(logouts[0]["headers"]["authorization"], "Bearer " + s.access_token);
    // The revocation carries only the bearer header and no body.
    EXPECT_TRUE(logouts[0]["body"].is_null());

    // Unreachable or unconfirmed: the session stays; pending sign-ins are gone either way.
    s = sign_in_directly();
    fake->set_state({{"users", {{"alice", {{"password", kPassword}, {"id", "user-1"}, {"twoFactor", true}}}}}});
    // A pending two-factor challenge, to show it is cleared even when logout fails.
    state.two_factor = TwoFactor{"c", "v", site().href(), clock + seconds(100), state.generation.load()};
    auto unreachable = c;
    unreachable.service.site = "https://127.0.0.1:9";
    // A session stored for port 9 on loopback, so logout finds one and then fails to reach the
    // service.
    store->put(kKeychainService, keychain_account("https://127.0.0.1:9/"), Session{s.access_token, "user-1", "https://127.0.0.1:9/"}.render());
    EXPECT_EQ(seen(desktop_logout(unreachable)).error(), "Norvex 网络连接失败，请检查系统网络或代理设置。");
    EXPECT_TRUE(store->get(kKeychainService, keychain_account("https://127.0.0.1:9/")));
    EXPECT_FALSE(state.two_factor);
    // revoked false means unconfirmed, and a 500 fails too. Both keep the local session, and
    // neither stops the sidecar, which stays at 2.
    fake->inject("/api/desktop/auth/logout", json::array({{{"json", {{"revoked", false}}}}, {{"status", 500}}}));
    EXPECT_EQ(seen(desktop_logout(c)).error(), "Norvex 未确认撤销登录，已保留本地会话。");
    EXPECT_EQ(seen(desktop_logout(c)).error(), "Norvex 请求失败（HTTP 500）。");
    EXPECT_TRUE(stored_item());
    EXPECT_EQ(stops, 2);

    // A 401 to the revocation means the token is dead already: the session is cleared.
    fake->inject("/api/desktop/auth/logout", json::array({{{"status", 401}}}));
    // After a 401 the session is cleared and logout succeeds.
    EXPECT_EQ(*seen(desktop_logout(c)), Json(nullptr));
    EXPECT_FALSE(stored_item());

    // A keychain that cannot delete reports it.
    sign_in_directly();
    // When the keychain cannot delete, logout reports that local cleanup failed even though remote
    // sign-out succeeded.
    store->fail_remove = true;
    EXPECT_EQ(seen(desktop_logout(c)).error(), "远程退出成功，但本地凭据清理失败，请重试。");
    store->fail_remove = false;
}

TEST_F(FlowTest, DamagedItemNoLongerLocksTheUserOut) {
    auto c = ctx();
    // Two kinds of damage: text that does not parse, and a well-formed session with an empty user
    // id.
    for (std::string damaged : {std::string("{broken"), Session{std::string(20, 'k'), "", site().href()}.render()}) {
        store->put(kKeychainService, item_account(), damaged);
        EXPECT_NE(desktop_account(c).error(), "DESKTOP_AUTH_REQUIRED") << "reported, not used";
        EXPECT_TRUE(stored_item()) << "reads leave it";
        EXPECT_EQ(*seen(desktop_logout(c)), Json(nullptr));
        EXPECT_FALSE(stored_item());

        store->put(kKeychainService, item_account(), damaged);
        // A damaged item does not block password sign-in, which replaces it with a valid session.
        EXPECT_EQ(*seen(desktop_login_password(c, "alice", kPassword, std::nullopt)), login_poll("authorized"));
        EXPECT_TRUE(parse_session(*stored_item()));
        EXPECT_EQ(*desktop_logout(c), Json(nullptr));
    }
    // One revocation per loop, for the real session. The damaged items were removed without a
    // logout request.
    EXPECT_TRUE(requests_to("/api/desktop/auth/logout").size() == 2u) << "only the real sessions were revoked";
}

TEST_F(FlowTest, PrepareLoginWithAStaleSession) {
    auto c = ctx();
    int stops = 0;
    sidecar.server = opencode::Sidecar{std::make_unique<FakeServer>(&stops), "u", "p", "o"};
    Session stale{"tok_" + std::string(20, 's'), "user-1", site().href()};
    store->put(kKeychainService, item_account(), stale.render());
    fake->set_state({{"issued", json::array({stale.access_token})}});
    // The account check reports expiry, and prepare_login returns it while keeping the item.
    fake->inject("/api/desktop/account", json::array({{{"status", 400}, {"json", {{"error", "expired_token"}}}}}));
    EXPECT_EQ(seen(prepare_login(c, site())).error(), "DESKTOP_AUTH_EXPIRED_OR_INVALID");
    EXPECT_TRUE(stored_item());
    // When revocation fails, the item also stays and the sidecar is not stopped.
    fake->inject("/api/desktop/auth/logout", json::array({{{"status", 503}}}));
    EXPECT_EQ(seen(prepare_login(c, site())).error(), "Norvex 请求失败（HTTP 503）。");
    EXPECT_TRUE(stored_item());
    EXPECT_EQ(stops, 0);
    // With the fake's normal replies, prepare_login revokes, clears the item and stops the sidecar
    // once. A second call with nothing stored also succeeds.
    EXPECT_TRUE(prepare_login(c, site()));
    EXPECT_FALSE(stored_item());
    EXPECT_EQ(stops, 1);
    EXPECT_TRUE(prepare_login(c, site()));
}

TEST_F(FlowTest, UsagePagingBounds) {
    auto c = ctx();
    // page must be 1 to 1,000,000 and size 1 to 100. Both are checked before the session check
    // that follows.
    for (auto [page, size] : {std::pair{0u, 10u}, {1'000'001u, 10u}, {1u, 0u}, {1u, 101u}})
        EXPECT_EQ(desktop_usage(c, page, size, std::nullopt).error(), "无效分页参数。");
    EXPECT_EQ(desktop_usage(c, 1, 10, std::nullopt).error(), "DESKTOP_AUTH_REQUIRED");
    Session s = sign_in_directly();
    auto far = seen(desktop_usage(c, 1'000'000, 100, std::nullopt));
    ASSERT_TRUE(far) << far.error();
    EXPECT_EQ(requests_to("/api/desktop/usage").back()["path"], "/api/desktop/usage?page=1000000&pageSize=100");
    // An owner matching the session is allowed. A different owner is refused without sending a
    // request.
    auto first = seen(desktop_usage(c, 1, 2, s.owner()));
    ASSERT_TRUE(first);
    EXPECT_EQ((*first)["items"].size(), 2u);
    EXPECT_EQ((*first)["total"], 3);
    auto sent = requests_to("/api/desktop/usage").size();
    EXPECT_EQ(desktop_usage(c, 1, 2, "someone-else").error(), "DESKTOP_AUTH_REQUIRED");
    EXPECT_EQ(requests_to("/api/desktop/usage").size(), sent);
}

TEST_F(FlowTest, AccountChecks) {
    auto c = ctx();
    sign_in_directly();
    auto account_reply = [](json user_id, json quota) {
        return json{{"json", {{"user", {{"id", user_id}, {"username", "a"}, {"displayName", "a"}, {"email", "a@b.c"}}},
                              {"balanceUsd", -2}, {"usedUsd", 1}, {"requestCount", 1}, {"quotaPerUnit", quota}}}};
    };
    struct Case {
        json reply;
        std::string expected;
    } cases[] = {
        {account_reply("user-1", 0), std::string(kContract)},
        {account_reply("user-1", -1), std::string(kContract)},
        {account_reply("", 1), std::string(kContract)},
        {account_reply(std::string(257, 'u'), 1), std::string(kContract)},
        {account_reply("user\n1", 1), std::string(kContract)},
        {account_reply("user-2", 1), "DESKTOP_AUTH_REQUIRED"},
        {account_reply("user-1", 5e-324), "ok"},
        {{{"status", 401}}, "DESKTOP_AUTH_REQUIRED"},
    };
    for (const auto& row : cases) {
        fake->inject("/api/desktop/account", json::array({row.reply}));
        auto r = seen(desktop_account(c));
        EXPECT_EQ(r ? "ok" : r.error(), row.expected) << row.reply.dump();
    }
    // None of these replies, not even the 401, removed the stored session.
    EXPECT_TRUE(stored_item()) << "the account command never clears the session";
}

TEST_F(FlowTest, ModelCatalogue) {
    auto c = ctx();
    // Without a session the full model list is refused, but the public catalogue is served.
    EXPECT_EQ(desktop_models(c, std::nullopt, std::nullopt).error(), "DESKTOP_AUTH_REQUIRED");
    auto catalog = seen(desktop_public_model_catalog(c));
    ASSERT_TRUE(catalog);
    EXPECT_EQ(*catalog, Json::parse(R"({"models":[{"id":"norvex-large"}]})"));

    Session s = sign_in_directly();
    const std::string version(64, 'a');
    auto full = seen(desktop_models(c, s.owner(), std::nullopt));
    ASSERT_TRUE(full) << full.error();
    EXPECT_EQ(full->dump(), R"({"models":[{"id":"norvex-large","name":"Norvex Large","protocols":["openai","anthropic"]}],"version":")" + version + R"(","notModified":false})");
    EXPECT_EQ(requests_to("/api/desktop/models").back()["path"], "/api/desktop/models");
    // Passing the last version makes a conditional request, and the answer carries that version
    // with notModified true.
    auto same = seen(desktop_models(c, std::nullopt, version));
    ASSERT_TRUE(same);
    EXPECT_EQ(same->dump(), R"({"version":")" + version + R"(","notModified":true})");
    EXPECT_EQ(requests_to("/api/desktop/models").back()["path"], "/api/desktop/models?version=" + version);

    auto sent = requests_to("/api/desktop/models").size();
    // Another owner, an upper-case version and an empty version are each refused before any
    // request is sent.
    EXPECT_EQ(desktop_models(c, "another-owner", std::nullopt).error(), "DESKTOP_AUTH_REQUIRED");
    EXPECT_EQ(desktop_models(c, std::nullopt, std::string(64, 'A')).error(), kContract);
    EXPECT_EQ(desktop_models(c, std::nullopt, std::string()).error(), kContract);
    EXPECT_EQ(requests_to("/api/desktop/models").size(), sent);

    struct Case {
        json reply;
        std::optional<std::string> version;
        bool ok;
    } cases[] = {
        {{{"notModified", true}}, std::nullopt, false},
        {{{"notModified", true}, {"version", version}}, std::nullopt, false},
        {{{"notModified", true}, {"version", std::string(64, 'b')}}, version, false},
        {{{"notModified", true}}, version, false},
        {{{"models", json::array()}, {"notModified", true}}, std::nullopt, false},
        {{{"models", json::array()}}, std::nullopt, true},
        {{{"models", json::array()}, {"version", "short"}}, std::nullopt, false},
    };
    for (const auto& row : cases) {
        fake->inject("/api/desktop/models", json::array({{{"json", row.reply}}}));
        EXPECT_EQ(desktop_models(c, std::nullopt, row.version).has_value(), row.ok) << row.reply.dump();
    }
}

TEST_F(FlowTest, OpenWebsite) {
    auto c = ctx();
    c.service.site = "https://norvex.ai";
    // "keys" opens /account/keys and "console" opens /account on the configured site.
    EXPECT_EQ(*desktop_open_website(c, "keys"), Json(nullptr));
    EXPECT_EQ(opened.back(), "https://norvex.ai/account/keys");
    EXPECT_EQ(*desktop_open_website(c, "console"), Json(nullptr));
    EXPECT_EQ(opened.back(), "https://norvex.ai/account");
    browser_works = false;
    EXPECT_EQ(desktop_open_website(c, "billing").error(), "无法打开系统浏览器，请重试。");
}

}  // namespace
}  // namespace norvex::account::testing

namespace norvex::account::testing {
namespace {

TEST_F(FlowTest, ANewStartOrAnAbortEndsTheAttempt) {
    auto c = ctx();
    ASSERT_TRUE(desktop_login_start(c, std::nullopt));
    auto first = browser_returns(std::string(16, 'q'));
    wait_for_browser();
    // A second start replaces the first, and the first browser gets the failure redirect.
    ASSERT_TRUE(desktop_login_start(c, std::nullopt));
    EXPECT_NE(first->read_all().find("result=failure"), std::string::npos) << "the replaced attempt's browser fails";

    // The listener aborted through CALLBACK_ABORT while the attempt is still pending.
    cancel_callback(state);
    // cancel_callback ends only the listener. The attempt stays pending until the next poll
    // reports expiry and drops it.
    ASSERT_TRUE(eventually([&] { return state.pending->callback->listener().result().has_value(); }));
    EXPECT_EQ(desktop_login_poll(c).error(), "DESKTOP_AUTH_EXPIRED_OR_INVALID");
    EXPECT_EQ(desktop_login_poll(c).error(), "DESKTOP_NO_PENDING_LOGIN");
}

// Records what stop does to it; the flags outlive the process object.
struct RecordingServer : opencode::ServerProcess {
    // exits decides what wait_for reports. closed and killed point at flags the test owns.
    RecordingServer(bool exits, bool* closed, bool* killed) : exits(exits), closed(closed), killed(killed) {}
    void close_stdin() override { *closed = true; }
    bool wait_for(std::chrono::milliseconds) override { return exits; }
    void kill_and_wait() override { *killed = true; }
    bool exits;
    bool *closed, *killed;
};

TEST(SidecarTest, StopClosesThenKills) {
    opencode::SidecarSlot slot;
    opencode::stop(slot);  // empty: nothing to do
    for (bool exits : {true, false}) {
        bool closed = false, killed = false;
        slot.server = opencode::Sidecar{std::make_unique<RecordingServer>(exits, &closed, &killed), "u", "pw", "owner"};
        // Waits 10 ms after closing the server's input. A server that has not exited by then is
        // killed, and the slot is emptied either way.
        opencode::stop(slot, std::chrono::milliseconds(10));
        EXPECT_FALSE(slot.server);
        EXPECT_TRUE(closed);
        EXPECT_EQ(killed, !exits) << "a server that ignores its closed input is killed";
    }
}

}  // namespace
}  // namespace norvex::account::testing
