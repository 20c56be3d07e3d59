/*
 * Checks how the account service's client turns server failures into user-facing messages, how it
 * reads replies over TLS from the fixture's fake server, and how strictly the record readers
 * accept JSON. translate_failure is driven from a table of status, body, path and request; the
 * request rows inject one canned reply per row into the fake before calling request and compare
 * the error text. Transport tests point the service at an unreachable port, an untrusted
 * certificate or a foreign path and then confirm through the fake's log that nothing reached it.
 * The reader tests feed literal JSON through read_reply and then into each record reader.
 */
#include "account_fixture.hpp"

namespace norvex::account::testing {
namespace {

// A std::string copy of kContract, so rows below can hold it in their std::optional<std::string>
// field.
const std::string kContractText(kContract);

// The service's error code is matched before the status and only as the exact lower-case string:
// "rate_limited" on 429 gives DESKTOP_SLOW_DOWN, but "RATE_LIMITED" on 500 falls back to the
// generic HTTP 500 text. Codes that are not strings (5, an object) or a missing diagnostic fall
// back too, e.g. diagnostic 7 gives DT00.
TEST(TranslateFailureTest, ServiceCodesThenStatus) {
    struct Case {
        long status;
        std::string body;
        std::string path;
        // Only the integration rows set it; its clientType picks the message for invalid_request,
        // and only on status 400 (the 422 row gets the generic text).
        std::optional<json> request;
        std::string expected;
    } cases[] = {
        {401, R"({"error":"session_busy"})", "/api/desktop/account", {}, "Norvex 登录会话正在刷新，请稍后重试（SESSION_BUSY）。"},
        {429, R"({"error":"rate_limited"})", "/api/desktop/account", {}, "DESKTOP_SLOW_DOWN"},
        {500, R"({"error":"RATE_LIMITED"})", "/api/desktop/account", {}, "Norvex 请求失败（HTTP 500）。"},
        {400, "", "/api/desktop/account", {}, "DESKTOP_AUTH_EXPIRED_OR_INVALID"},
        {400, "<html>", "/api/desktop/account", {}, "DESKTOP_AUTH_EXPIRED_OR_INVALID"},
        {401, R"({"error":5})", "/api/desktop/account", {}, "DESKTOP_AUTH_REQUIRED"},
        {401, R"({"error":{"a":1}})", "/api/desktop/account", {}, "DESKTOP_AUTH_REQUIRED"},
        {404, "", "/api/desktop/account", {}, "Norvex 桌面接口尚未部署，请联系管理员发布配套服务。"},
        {429, "", "/api/desktop/account", {}, "DESKTOP_SLOW_DOWN"},
        {500, "<html>oops</html>", "/api/desktop/account", {}, "Norvex 请求失败（HTTP 500）。"},
        {302, "", "/api/desktop/account", {}, "Norvex 请求失败（HTTP 302）。"},
        {403, R"({"error":"model_forbidden"})", "/api/desktop/integration", {}, "DESKTOP_MODEL_FORBIDDEN"},
        {403, R"({"error":"model_forbidden"})", "/api/desktop/account", {}, "Norvex 请求失败（HTTP 403）。"},
        {400, R"({"error":"invalid_request"})", "/api/desktop/integration", json{{"clientType", "kimi-cli"}},
         "当前官网未确认 Kimi CLI 的专属 Key 授权，未写入配置。可以使用手动配置指南。"},
        {400, R"({"error":"invalid_request"})", "/api/desktop/integration", json{{"clientType", "opencode-desktop"}},
         "当前官网尚未支持 OpenCode Desktop 专属 Key，未写入配置，也未使用 CLI Key。"},
        {400, R"({"error":"invalid_request"})", "/api/desktop/integration", json{{"clientType", "antigravity-cli"}},
         "当前官网尚未确认该应用的专属 Key，未写入配置。"},
        {422, R"({"error":"invalid_request"})", "/api/desktop/integration", json{{"clientType", "codex"}},
         "Norvex 请求失败（HTTP 422）。"},
        {502, R"({"error":"desktop_token_unavailable","diagnostic":"verify"})", "/api/desktop/integration", {},
         "Norvex 服务端接入失败（DT05：回读校验客户端 Key）。未返回有效接入凭据，本次未写入应用配置。"},
        {502, R"({"error":"desktop_token_unavailable"})", "/api/desktop/integration", {},
         "Norvex 服务端接入失败（DT00：服务端未提供可识别的阶段）。未返回有效接入凭据，本次未写入应用配置。"},
        {409, R"({"error":"desktop_token_requires_action","diagnostic":"lock"})", "/api/desktop/integration", {},
         "已有 Norvex 客户端 Key 的状态或权限不符合接入要求，未自动替换或启用。请检查 Key 管理（DT01：接入并发锁）。"},
        {409, R"({"error":"desktop_token_requires_action","diagnostic":7})", "/api/desktop/integration", {},
         "已有 Norvex 客户端 Key 的状态或权限不符合接入要求，未自动替换或启用。请检查 Key 管理（DT00：服务端未提供可识别的阶段）。"},
        {502, R"({"error":"upstream_unavailable"})", "/api/desktop/models", {},
         "Norvex 上游服务暂不可用，未取得有效接入结果（UPSTREAM）。"},
    };
    // The status and body are streamed so a failing row can be told apart.
    for (const auto& c : cases)
        EXPECT_EQ(translate_failure(c.status, c.body, c.path, c.request), c.expected) << c.status << " " << c.body;
}

class RequestTest : public AccountTest {};

// The size rows sit either side of 2'097'152 bytes (2 MiB): that exact size succeeds, one byte
// more fails with and without noLength. A declared 3'000,000 on a 500 still gives the contract
// error, not the HTTP 500 text. Duplicate keys fail even when nested, and nesting of 127 arrays
// passes while 128 fails.
TEST_F(RequestTest, RepliesOverTls) {
    struct Case {
        json reply;
        std::string path;
        std::optional<std::string> expected_error;  // none: success
    } cases[] = {
        {{{"size", 2'097'152}}, "/api/desktop/model-catalog", std::nullopt},
        {{{"size", 2'097'153}}, "/api/desktop/model-catalog", kContractText},
        {{{"size", 2'097'153}, {"noLength", true}}, "/api/desktop/model-catalog", kContractText},
        {{{"status", 500}, {"declare", 3'000'000}, {"body", "{}"}}, "/api/desktop/model-catalog", kContractText},
        {{{"status", 404}, {"declare", 500}, {"body", "{\"error\":"}}, "/api/desktop/model-catalog", "Norvex 响应读取失败。"},
        {{{"status", 302}, {"headers", {{"Location", "https://127.0.0.1:1/"}}}}, "/api/desktop/model-catalog",
         "Norvex 请求失败（HTTP 302）。"},
        {{{"status", 200}, {"body", ""}}, "/api/desktop/model-catalog", kContractText},
        {{{"status", 200}, {"body", "not json"}}, "/api/desktop/model-catalog", kContractText},
        {{{"status", 200}, {"body", R"({"a":1,"a":2})"}}, "/api/desktop/model-catalog", kContractText},
        {{{"status", 200}, {"body", R"([{"a":{"b":1,"b":1}}])"}}, "/api/desktop/model-catalog", kContractText},
        {{{"status", 200}, {"body", R"({"<<":{"a":1},"list":[{"<<":2}]})"}}, "/api/desktop/model-catalog", std::nullopt},
        {{{"status", 200}, {"body", std::string(127, '[') + std::string(127, ']')}}, "/api/desktop/model-catalog", std::nullopt},
        {{{"status", 200}, {"body", std::string(128, '[') + std::string(128, ']')}}, "/api/desktop/model-catalog", kContractText},
        {{{"status", 401}, {"json", {{"error", "session_busy"}}}}, "/api/desktop/model-catalog",
         "Norvex 登录会话正在刷新，请稍后重试（SESSION_BUSY）。"},
        // Each stalls twenty times its time-out below, so the limit always ends it first.
        {{{"status", 200}, {"stall", 30}, {"body", "{}"}}, "/api/desktop/model-catalog",
         "Norvex 连接超时，请检查系统网络或代理设置。"},
        {{{"status", 200}, {"stallBody", 600}, {"body", "{}"}}, "/api/desktop/model-catalog", "Norvex 响应读取失败。"},
    };
    auto c = ctx();
    // Kept so each non-stalling row gets the fixture's own limit back after a stalling row has
    // shortened it.
    const auto generous = c.service.total_timeout;
    for (const auto& row : cases) {
        // Only the stalling rows test the time-out; the others may take long on a loaded machine. A stall
        // after the headers gets ample time for the handshake and the headers, so the limit ends it in the body.
        c.service.total_timeout = row.reply.contains("stall")       ? std::chrono::milliseconds(1500)
                                  : row.reply.contains("stallBody") ? std::chrono::milliseconds(30'000)
                                                                    : generous;
        // Each row's reply is injected for its path, wrapped in a one-element array, just before
        // its own request.
        fake->inject(row.path, json::array({row.reply}));
        auto reply = seen(request(c.service, site(), "GET", row.path, std::nullopt, std::nullopt));
        if (row.expected_error) {
            // ASSERT stops the test here so error() is never read from a successful reply.
            ASSERT_FALSE(reply) << row.reply.dump().substr(0, 120);
            EXPECT_EQ(reply.error(), *row.expected_error) << row.reply.dump().substr(0, 120);
        } else {
            EXPECT_TRUE(reply) << row.reply.dump().substr(0, 120) << (reply ? "" : reply.error());
        }
    }
}

// An unreachable port and an untrusted certificate both give the same network message, so the user
// sees one text for either transport failure.
TEST_F(RequestTest, TransportFailuresAndOrigin) {
    auto c = ctx();
    // A copy, so changing its site leaves c pointing at the fake.
    auto other = c;
    other.service.site = "https://127.0.0.1:9";
    auto unreachable = request(other.service, *site_url(other.service), "GET", "/api/desktop/account", std::nullopt,
                               std::nullopt);
    EXPECT_EQ(unreachable.error(), "Norvex 网络连接失败，请检查系统网络或代理设置。");
    auto untrusted = c;
    // Without the extra CA the fake's certificate is not trusted and the TLS handshake is refused.
    untrusted.service.extra_ca_pem.clear();
    auto refused = request(untrusted.service, site(), "GET", "/api/desktop/account", std::nullopt, std::nullopt);
    EXPECT_EQ(refused.error(), "Norvex 网络连接失败，请检查系统网络或代理设置。");
    // A path starting with "//" would name another host; it is refused with the contract error
    // before anything is sent.
    auto elsewhere = request(c.service, site(), "GET", "//example.com/api/desktop/account", std::nullopt, std::nullopt);
    EXPECT_EQ(elsewhere.error(), kContract);
    // Zero entries show that none of the three requests above reached the fake.
    EXPECT_EQ(fake->log().size(), 0u);

    auto bad_site = c;
    bad_site.service.site = "not a url";
    // A site that does not parse as a URL fails with the contract error rather than a network one.
    EXPECT_EQ(site_url(bad_site.service).error(), kContract);
}

TEST_F(RequestTest, SendsAcceptBearerAndOrderedBody) {
    auto c = ctx();
    // The members are given out of order here; the log below shows them sent compact and in sorted
    // key order.
    json body{{"modelIds", {"b"}}, {"clientType", "codex"}, {"protocol", "openai"}, {"modelId", "b"}};
    // A fresh random token, so the authorization check can match only what this call sent.
    std::string token = "tok_" + *random_secret();
    (void)request(c.service, site(), "POST", "/api/desktop/integration", token, body);
    auto log = fake->log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0]["body"], R"({"clientType":"codex","modelId":"b","modelIds":["b"],"protocol":"openai"})");
    EXPECT_EQ(log[0]["headers"]["authorization"], "Bearer " + token);
    EXPECT_EQ(log[0]["headers"]["accept"], "application/json");
    EXPECT_EQ(log[0]["headers"]["content-type"], "application/json");
    // No user-agent header is sent at all.
    EXPECT_FALSE(log[0]["headers"].contains("user-agent"));
}

TEST(RecordsTest, ReadersAreStrict) {
    // Dereferences read_reply's result, so every literal passed to it must be JSON that read_reply
    // accepts.
    auto read = [](std::string_view text) { return *read_reply(text); };
    // TokenResponse: the first fitting form wins.
    EXPECT_TRUE(std::holds_alternative<TokenPending>(*read_token_response(read(R"({"status":"pending"})"))));
    EXPECT_TRUE(std::holds_alternative<TokenAuthorized>(*read_token_response(read(R"({"accessToken":"x","status":"p"})"))));
    EXPECT_FALSE(read_token_response(read(R"({})")));
    // A two_factor_required status without a challengeId is refused, while any status with one
    // becomes a TwoFactorChallenge.
    EXPECT_FALSE(read_password_response(read(R"({"status":"two_factor_required","expiresIn":5})")));
    auto challenge = read_password_response(read(R"({"status":"s","challengeId":"c","expiresIn":5})"));
    ASSERT_TRUE(challenge);
    EXPECT_TRUE(std::holds_alternative<TwoFactorChallenge>(*challenge));

    // A null models member reads as absent, and to_json then leaves the key out while still
    // writing notModified as false.
    auto models = read_desktop_models(read(R"({"models":null,"version":"v"})"));
    ASSERT_TRUE(models);
    EXPECT_FALSE(models->models);
    EXPECT_FALSE(models->not_modified);
    EXPECT_EQ(to_json(*models).dump(), R"({"version":"v","notModified":false})");

    // A null clientType reads as absent and a missing modelIds as an empty list.
    auto grant = read_integration_response(read(R"({"baseUrl":"u","apiKey":"k","modelId":"m","clientType":null})"));
    ASSERT_TRUE(grant);
    EXPECT_TRUE(grant->model_ids.empty());
    EXPECT_FALSE(grant->client_type);

    std::string item = R"({"id":"i","createdAt":-5,"model":"m","source":"s","amountUsd":1,"inputTokens":1,"outputTokens":2})";
    auto usage_with = [&](std::string page, std::string item_text) {
        return read_desktop_usage(read(R"({"items":[)" + item_text + R"(],"total":1,"page":)" + page + R"(,"pageSize":10})"));
    };
    // page accepts values up to 4294967295 (2^32 − 1) and refuses 4294967296, negatives and
    // fractions.
    EXPECT_TRUE(usage_with("4294967295", item));
    EXPECT_FALSE(usage_with("4294967296", item));
    EXPECT_FALSE(usage_with("-1", item));
    EXPECT_FALSE(usage_with("1.5", item));
    std::string fractional = item;
    // The 15 replaced characters are exactly "inputTokens":1 with its quotes, turning the count
    // into 1.5, which is refused.
    fractional.replace(fractional.find("\"inputTokens\":1"), 15, "\"inputTokens\":1.5");
    EXPECT_FALSE(usage_with("1", fractional));
    // createdAt may be negative, and the whole-number amountUsd comes back written as 1.0.
    EXPECT_EQ(to_json(*usage_with("1", item)).dump(),
              R"({"items":[{"id":"i","createdAt":-5,"model":"m","source":"s","amountUsd":1.0,"inputTokens":1,"outputTokens":2}],"total":1,"page":1,"pageSize":10})");
    EXPECT_TRUE(read_desktop_usage(read(R"({"items":[],"total":0,"page":1,"pageSize":1})")));

    std::string user = R"("user":{"id":"u","username":"n","displayName":"d","email":"e"})";
    // A negative requestCount refuses the whole account record.
    EXPECT_FALSE(read_desktop_account(read("{" + user + R"(,"balanceUsd":1,"usedUsd":1,"requestCount":-1,"quotaPerUnit":1})")));
    auto account = read_desktop_account(read("{" + user + R"(,"balanceUsd":3,"usedUsd":1,"requestCount":2,"quotaPerUnit":1})"));
    ASSERT_TRUE(account);
    account->catalog_owner = "o";
    EXPECT_EQ(to_json(*account).dump(),
              R"({"user":{"id":"u","username":"n","displayName":"d","email":"e"},"catalogOwner":"o","balanceUsd":3.0,"usedUsd":1.0,"requestCount":2,"quotaPerUnit":1.0})");
    // read_reply itself refuses duplicate keys, here one level down.
    EXPECT_FALSE(read_reply(R"({"user":{"id":"u","id":"v"}})"));
    EXPECT_FALSE(read_revocation(read(R"({})")));
    EXPECT_TRUE(read_revocation(read(R"({"revoked":true,"more":1})"))->revoked);
    // `<<` is a member like any other: ignored where the record does not list it, kept in free JSON.
    EXPECT_TRUE(read_revocation(read(R"({"revoked":true,"<<":1})"))->revoked);
    EXPECT_EQ(read(R"({"<<":{"<<":[1]}})"), json::parse(R"({"<<":{"<<":[1]}})"));
    // Duplicate "<<" members are refused like any other duplicate key.
    EXPECT_FALSE(read_reply(R"({"revoked":true,"<<":1,"<<":2})"));
    // Text after the JSON value fails, while trailing whitespace of any of the four kinds below
    // passes.
    EXPECT_FALSE(read_reply("{} x"));
    EXPECT_TRUE(read_reply("{} \r\n\t"));
}

}  // namespace
}  // namespace norvex::account::testing
