/*
 * Tests the account layer's secret and session rules: token shape limits, random secrets, the
 * owner hash that binds a user to a site, strict session JSON parsing, loading the stored keychain
 * item, owner queries against the fake service, and how save_login revokes a new token it cannot
 * keep. The keychain tests use an in-memory store for each case and steer the fake service with
 * injected replies and held requests. They also use the shared state.generation counter: once it
 * has moved past the value a login started with, that login reports DESKTOP_LOGIN_CANCELLED.
 */
#include "account_fixture.hpp"

namespace norvex::account::testing {
namespace {

// The table pins the accepted length to 16 through 8192 bytes inclusive. It also shows that a
// trailing ASCII or Unicode space, a NEL, a DEL byte or a byte that is not valid UTF-8 rejects the
// token. Non-ASCII letters are accepted.
TEST(SecretsTest, TokenShape) {
    struct Case {
        std::string text;
        bool valid;
    } cases[] = {
        {std::string(15, 'a'), false},
        {std::string(16, 'a'), true},
        {std::string(8192, 'a'), true},
        {std::string(8193, 'a'), false},
        {std::string(20, 'a') + " ", false},
        {std::string(20, 'a') + "\t", false},
        {std::string(20, 'a') + "\u00a0", false},
        {std::string(20, 'a') + "\u3000", false},
        {std::string(20, 'a') + "\u0085", false},
        {std::string(20, 'a') + "\x7f", false},
        {std::string(20, 'a') + "令牌", true},
        {std::string(20, 'a') + "\xff", false},
    };
    // The size is streamed instead of the text because a failing case may be thousands of repeated
    // letters.
    for (const auto& c : cases) EXPECT_EQ(secret_valid(c.text), c.valid) << c.text.size();
}

// Two random secrets must differ, and each must be unpadded URL-safe Base64. owner() must be the
// hash of the site and the user id, sensitive to every byte of both.
TEST(SecretsTest, RandomSecretsAndOwnerIds) {
    auto a = random_secret();
    auto b = random_secret();
    ASSERT_TRUE(a && b);
    EXPECT_NE(*a, *b);
    for (const auto& s : {*a, *b}) {
        // 43 characters is the unpadded Base64 length of 32 bytes: 32 × 8 = 256 bits, and 256 / 6
        // is about 42.7, which rounds up to 43. A 31-byte value would give 42 characters.
        EXPECT_EQ(s.size(), 43u);
        EXPECT_EQ(s.find_first_of("+/="), std::string::npos);
    }
    Session s{"token", "User", "https://norvex.ai/"};
    // SHA-256 of "https://norvex.ai/\0User", URL-safe Base64 without padding.
    std::string bytes = std::string("https://norvex.ai/") + '\0' + "User";
    EXPECT_EQ(s.owner(), sha256_base64url(bytes));
    EXPECT_EQ(s.owner().size(), 43u);
    // Changing only the case of the user id must change the owner, so owner() does no case
    // folding.
    Session lower = s;
    lower.user_id = "user";
    EXPECT_NE(lower.owner(), s.owner());
    // Dropping the site's trailing slash also changes the owner, so callers must pass the site in
    // one exact textual form.
    Session other_site = s;
    other_site.site = "https://norvex.ai";
    EXPECT_NE(other_site.owner(), s.owner());
    // "abc" is the standard SHA-256 test input. Its encoding contains '-' and '_', which checks
    // the URL-safe alphabet and the missing padding.
    EXPECT_EQ(sha256_base64url("abc"), "ungWv48Bz-pBQUDeXa4iI7ADYaOWF3qctBD_YfIAFa0");
    // render() writes the three members in a fixed order with no spaces, so saved items are
    // byte-stable.
    EXPECT_EQ(s.render(), R"({"accessToken":"token","userId":"User","site":"https://norvex.ai/"})");
}

// Unknown members are tolerated, but a duplicate key at any depth rejects the whole text. A "<<"
// member is read as an ordinary nested value and does not override userId. All three fields are
// required and must be strings, and any text after the closing brace fails.
TEST(SessionTest, ParseIsStrict) {
    EXPECT_TRUE(parse_session(R"({"accessToken":"t","userId":"u","site":"s","extra":1})"));
    EXPECT_FALSE(parse_session(R"({"accessToken":"t","userId":"u","userId":"v","site":"s"})"));
    EXPECT_FALSE(parse_session(R"({"accessToken":"t","userId":"u","site":"s","x":{"a":1,"a":1}})"));
    EXPECT_TRUE(parse_session(R"({"accessToken":"t","userId":"u","site":"s","<<":{"userId":"v"}})"));
    EXPECT_FALSE(parse_session(R"({"accessToken":"t","userId":"u"})"));
    EXPECT_FALSE(parse_session(R"({"accessToken":"t","userId":1,"site":"s"})"));
    EXPECT_FALSE(parse_session(R"({"accessToken":"t","userId":"u","site":"s"} x)"));
}

class KeychainSessionTest : public AccountTest {};

// Each row seeds the keychain with an item, or with nothing, and may make reads fail. It then
// checks what load_session reports and that loading leaves the item as it was. An absent item, or
// a failed read with no item, reports no session or the storage error. Unparseable text and
// undecodable bytes give different errors. A well-formed session stored for another site, with an
// empty user, or with a 15- or 8193-byte token is rejected as invalid.
TEST_F(KeychainSessionTest, LoadingTheStoredItem) {
    auto c = ctx();
    std::string token(16, 'k');
    struct Case {
        std::optional<std::string> item;
        bool fail_read;
        std::string expected;  // "none", "session" or the error text
    } cases[] = {
        {std::nullopt, false, "none"},
        {std::nullopt, true, "无法恢复本机登录会话，请检查系统凭据存储是否可用。"},
        {"not json", false, "本地账号凭据损坏，请重新登录。"},
        {std::string("\xff\xfe"), false, "无法恢复本机登录会话，请检查系统凭据存储是否可用。"},
        {Session{token, "u", site().href()}.render(), false, "session"},
        {Session{token, "u", fake->origin()}.render(), false, "本地账号凭据无效，请重新登录。"},
        {Session{token, "", site().href()}.render(), false, "本地账号凭据无效，请重新登录。"},
        {Session{std::string(15, 'k'), "u", site().href()}.render(), false, "本地账号凭据无效，请重新登录。"},
        {Session{std::string(8193, 'k'), "u", site().href()}.render(), false, "本地账号凭据无效，请重新登录。"},
    };
    for (const auto& row : cases) {
        // A new store for each row keeps one row's item and failure flag out of the next. c holds
        // its own store pointer, so it is reassigned here.
        store = std::make_shared<keychain::MemoryStore>();
        c.keychain = store;
        if (row.item) store->put(kKeychainService, item_account(), *row.item);
        store->fail_read = row.fail_read;
        auto loaded = load_session(c, site());
        // load_session yields an error, an empty optional or a session. The ternary folds these
        // three outcomes into one string so a single column can state the expectation.
        std::string got = !loaded ? loaded.error() : *loaded ? "session" : "none";
        EXPECT_EQ(got, row.expected);
        // Even corrupt or invalid items stay byte-for-byte in the store, because loading never
        // deletes or rewrites them.
        EXPECT_EQ(stored_item(), row.item) << "reads never change the item";
        // "x" matches no owner, so when loading succeeds verify_local_owner gives the generic
        // auth-required code. When loading fails, it passes on the same error text load_session
        // produced.
        auto owner = seen(verify_local_owner(c, "x"));
        if (row.expected == "none" || row.expected == "session")
            EXPECT_EQ(owner.error(), "DESKTOP_AUTH_REQUIRED");
        else
            EXPECT_EQ(owner.error(), row.expected);
    }
}

TEST_F(KeychainSessionTest, OwnerQueries) {
    auto c = ctx();
    // With nothing stored, the owner queries report null or nullopt rather than an error. Clearing
    // an absent session still succeeds, and only require_session turns the absence into
    // DESKTOP_AUTH_REQUIRED.
    EXPECT_EQ(desktop_local_owner(c).value(), Json(nullptr));
    EXPECT_EQ(current_owner(c).value(), std::nullopt);
    EXPECT_TRUE(clear_session(c, site()));
    EXPECT_EQ(require_session(c, site()).error(), "DESKTOP_AUTH_REQUIRED");

    Session session = sign_in_directly();
    EXPECT_EQ(desktop_local_owner(c).value(), Json(session.owner()));
    EXPECT_TRUE(verify_local_owner(c, session.owner()));
    // The owner must match exactly; a single appended character fails verification.
    EXPECT_EQ(verify_local_owner(c, session.owner() + "x").error(), "DESKTOP_AUTH_REQUIRED");
    EXPECT_EQ(current_owner(c).value(), session.owner());

    // The service no longer accepts the token, or names another user: no owner, no error.
    fake->inject("/api/desktop/account", json::array({{{"status", 401}}}));
    EXPECT_EQ(current_owner(c).value(), std::nullopt);
    // The injected reply names a different user id from the signed-in session, so the session is
    // not treated as the current owner.
    fake->inject("/api/desktop/account",
                 json::array({{{"json", {{"user", {{"id", "user-2"}, {"username", "b"}, {"displayName", "b"}, {"email", "b@c.d"}}},
                                         {"balanceUsd", 1}, {"usedUsd", 1}, {"requestCount", 1}, {"quotaPerUnit", 1}}}}}));
    EXPECT_EQ(current_owner(c).value(), std::nullopt);
    auto unreachable = c;
    // Port 9 on loopback has nothing listening, so a network failure also yields nullopt rather
    // than an error.
    unreachable.service.site = "https://127.0.0.1:9";
    EXPECT_EQ(current_owner(unreachable).value(), std::nullopt);

    // Two sites: different keychain items and different owners for the same account.
    Session elsewhere{session.access_token, session.user_id, "https://127.0.0.1:9/"};
    EXPECT_NE(elsewhere.owner(), session.owner());
    EXPECT_NE(keychain_account("https://127.0.0.1:9/"), item_account());
}

TEST_F(KeychainSessionTest, SaveLoginRevokesWhatItDoesNotKeep) {
    auto c = ctx();
    std::uint64_t generation = ++state.generation;
    // "short" is 5 characters, below the 16-character minimum. It is refused by the contract check
    // before any request, as the empty request log confirms.
    EXPECT_EQ(save_login(c, site(), "short", generation).error(), kContract);
    EXPECT_TRUE(fake->log().empty());

    // Superseded while the account request runs.
    Session s = sign_in_directly();
    // The item written by sign_in_directly is removed, so the later stored_item() checks see only
    // what save_login wrote.
    store->remove(kKeychainService, item_account());
    fake->inject("/api/desktop/account", json::array({{{"hold", true}, {"json", {{"user", {{"id", "user-1"}, {"username", "a"}, {"displayName", "a"}, {"email", "a@b.c"}}}, {"balanceUsd", 1}, {"usedUsd", 1}, {"requestCount", 1}, {"quotaPerUnit", 1}}}}}));
    // The fake holds the reply until the generation has moved on.
    std::thread overtaking([&] {
        EXPECT_TRUE(eventually([&] { return requests_to("/api/desktop/account").size() == 1; }));
        ++state.generation;
        release("/api/desktop/account");
    });
    EXPECT_EQ(seen(save_login(c, site(), s.access_token, generation)).error(), "DESKTOP_LOGIN_CANCELLED");
    // Joining first ensures the thread's own expectations have finished before the store and the
    // logout count are checked.
    overtaking.join();
    EXPECT_FALSE(stored_item());
    // Exactly one logout request means the token that was not kept was revoked once.
    EXPECT_EQ(requests_to("/api/desktop/auth/logout").size(), 1u);

    // Cancelled while the item was written: written, then removed again.
    fake->reset();
    // Taking the current generation means that only the before_store hook can supersede this
    // login.
    generation = state.generation.load();
    Session t = sign_in_directly();
    store->remove(kKeychainService, item_account());
    // The hook advances the generation just before the keychain write, so the write lands and
    // save_login must remove it again.
    store->before_store = [&] { ++state.generation; };
    EXPECT_EQ(seen(save_login(c, site(), t.access_token, generation)).error(), "DESKTOP_LOGIN_CANCELLED");
    // The hook is cleared so the later sign-ins in this test are not cancelled.
    store->before_store = nullptr;
    EXPECT_FALSE(stored_item());
    EXPECT_EQ(requests_to("/api/desktop/auth/logout").size(), 1u);

    // A keychain that refuses the write keeps the previous item and revokes the new token.
    fake->reset();
    generation = state.generation.load();
    // The older session is written as the stored item before writes start failing. That lets the
    // test prove a refused write leaves it untouched.
    Session old_session = sign_in_directly();
    Session u = sign_in_directly();
    store->put(kKeychainService, item_account(), old_session.render());
    store->fail_store = true;
    EXPECT_EQ(seen(save_login(c, site(), u.access_token, generation)).error(),
              "无法保存本机登录会话，请检查系统凭据存储是否可用。");
    EXPECT_EQ(stored_item(), old_session.render());
    EXPECT_EQ(requests_to("/api/desktop/auth/logout").size(), 1u);
}

// The email limit falls between these cases: 249 + 5 = 254 characters is accepted and 250 + 5 =
// 255 is refused. The domain needs a dot but not a well-formed label, so "a@.bc" passes. One '@',
// no whitespace of any kind.
TEST(ValidationTest, EmailAndCatalogVersion) {
    struct Email {
        std::string text;
        bool valid;
    } emails[] = {
        {"a@b.c", true},        {"a@.bc", true},          {"@b.c", false},           {"a@bc", false},
        {"a@b.c@d", false},     {"a@b@c.d", false},       {"a b@c.d", false},        {"a\t@c.d", false},
        {"a@b.c\u3000", false}, {std::string(250, 'a') + "@b.cd", false}, {std::string(249, 'a') + "@b.cd", true},
    };
    for (const auto& e : emails) EXPECT_EQ(valid_email(e.text), e.valid) << e.text;
    // A catalog version is exactly 64 lowercase hexadecimal characters. Length 63 or 65,
    // uppercase, or a non-hex letter fails.
    EXPECT_TRUE(valid_catalog_version(std::string(64, 'f')));
    EXPECT_TRUE(valid_catalog_version(std::string(32, '0') + std::string(32, 'a')));
    EXPECT_FALSE(valid_catalog_version(std::string(63, 'a')));
    EXPECT_FALSE(valid_catalog_version(std::string(65, 'a')));
    EXPECT_FALSE(valid_catalog_version(std::string(64, 'A')));
    EXPECT_FALSE(valid_catalog_version(std::string(63, 'a') + "g"));
}

// The verification URI must be absolute and use the site's scheme and host. The default port may
// be written or left out, but another port is refused. It must have no user info, no fragment, the
// exact path with no trailing slash, and userCode as the only query parameter, equal to the
// expected code.
TEST(ValidationTest, VerificationUri) {
    auto site = *formats::parse_url("https://norvex.ai");
    struct Case {
        std::string uri;
        bool ok;
    } cases[] = {
        {"https://norvex.ai/desktop/authorize?userCode=AB-12", true},
        {"https://norvex.ai:443/desktop/authorize?userCode=AB-12", true},
        {"https://other.ai/desktop/authorize?userCode=AB-12", false},
        {"http://norvex.ai/desktop/authorize?userCode=AB-12", false},
        {"https://norvex.ai:8443/desktop/authorize?userCode=AB-12", false},
        {"https://u:p@norvex.ai/desktop/authorize?userCode=AB-12", false},
        {"https://norvex.ai/desktop/authorize?userCode=AB-12#x", false},
        {"https://norvex.ai/desktop/authorize/?userCode=AB-12", false},
        {"https://norvex.ai/desktop/authorize?userCode=AB-12&x=1", false},
        {"https://norvex.ai/desktop/authorize?userCode=AB-13", false},
        {"/desktop/authorize?userCode=AB-12", false},
    };
    // Only success or failure is compared; the error text is not.
    for (const auto& c : cases) EXPECT_EQ(validate_verification(site, c.uri, "AB-12").has_value(), c.ok) << c.uri;
}

}  // namespace
}  // namespace norvex::account::testing
