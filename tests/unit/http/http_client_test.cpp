#include <gtest/gtest.h>
#include <stdlib.h>

#include "platform/host.hpp"
#include "platform/http_client.hpp"
#include "support/fake_service.hpp"

namespace norvex {
namespace {

using nlohmann::json;
using testing::FakeService;

class HttpClientTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { fake = new FakeService(); }
    static void TearDownTestSuite() { delete fake; }
    void SetUp() override { fake->reset(); }

    http::Request request(const std::string& path, std::uint64_t cap = 2'097'152) {
        http::Request r;
        r.url = fake->origin() + path;
        r.extra_ca_pem = fake->ca_pem();
        r.proxy = http::Proxy::None;
        r.max_body = cap;
        r.headers = {{"Accept", "application/json"}};
        // The fake answers; a loaded machine may only be slow to.
        r.connect_timeout = std::chrono::seconds(60);
        r.total_timeout = std::chrono::seconds(60);
        return r;
    }

    static FakeService* fake;
};
FakeService* HttpClientTest::fake = nullptr;

TEST_F(HttpClientTest, SendsOnlyTheGivenHeadersAndBody) {
    auto post = request("/api/desktop/auth/verification");
    post.method = "POST";
    post.body = R"({"email":"a@b.c"})";
    post.headers.push_back({"Content-Type", "application/json"});
    auto reply = http::perform(post);
    ASSERT_TRUE(reply) << reply.error().detail;
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(json::parse(reply->body), json({{"success", true}}));

    auto empty = request("/api/desktop/auth/logout");
    empty.method = "POST";
    ASSERT_TRUE(http::perform(empty));

    json log = fake->log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0]["body"], R"({"email":"a@b.c"})");
    EXPECT_EQ(log[0]["headers"]["content-type"], "application/json");
    EXPECT_EQ(log[0]["headers"]["accept"], "application/json");
    for (const auto& entry : log) {
        EXPECT_FALSE(entry["headers"].contains("user-agent"));
        EXPECT_FALSE(entry["headers"].contains("expect"));
        EXPECT_FALSE(entry["headers"].contains("cookie"));
    }
    EXPECT_FALSE(log[1]["headers"].contains("content-type"));
    EXPECT_TRUE(log[1]["body"].is_null());
}

TEST_F(HttpClientTest, RedirectIsTheReply) {
    fake->inject("/r", json::array({{{"status", 302}, {"headers", {{"Location", fake->origin() + "/api/desktop/model-catalog"}}}}}));
    auto reply = http::perform(request("/r"));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 302);
    EXPECT_EQ(fake->log().size(), 1u);
}

TEST_F(HttpClientTest, BodyCapHoldsWhetherDeclaredOrFoundWhileReading) {
    struct Case {
        json reply;
        std::optional<http::ErrorKind> error;
    } cases[] = {
        {{{"size", 2'097'152}}, std::nullopt},
        {{{"size", 2'097'153}}, http::ErrorKind::TooLarge},
        {{{"size", 2'097'152}, {"noLength", true}}, std::nullopt},
        {{{"size", 2'097'153}, {"noLength", true}}, http::ErrorKind::TooLarge},
        {{{"status", 500}, {"declare", 3'000'000}, {"body", "x"}}, http::ErrorKind::TooLarge},
        {{{"status", 404}, {"declare", 100}, {"body", "short"}}, http::ErrorKind::Read},
    };
    for (const auto& c : cases) {
        fake->inject("/big", json::array({c.reply}));
        auto reply = http::perform(request("/big"));
        if (!c.error) {
            ASSERT_TRUE(reply) << c.reply.dump() << reply.error().detail;
            EXPECT_EQ(reply->body.size(), 2'097'152u);
        } else {
            ASSERT_FALSE(reply) << c.reply.dump();
            EXPECT_EQ(reply.error().kind, *c.error) << c.reply.dump();
        }
    }
}

TEST_F(HttpClientTest, TimeOutsTellHeadersFromBody) {
    // Both stalls far outlast every limit here (the fake's handler just sleeps on; the client has left).
    fake->inject("/slow", json::array({{{"stall", 600}, {"body", "{}"}}, {{"stallBody", 600}, {"body", "{}"}}}));
    auto r = request("/slow");
    // No headers ever come: a time-out before them, however far a loaded machine got (a handshake cut short
    // times out as well).
    r.total_timeout = std::chrono::milliseconds(1500);
    auto before_headers = http::perform(r);
    ASSERT_FALSE(before_headers);
    EXPECT_EQ(before_headers.error().kind, http::ErrorKind::Timeout);
    // The headers come at once, the body never: the limit leaves a loaded machine ample time for the handshake
    // and the headers, so it ends the run during the body.
    r.total_timeout = std::chrono::seconds(30);
    auto during_body = http::perform(r);
    ASSERT_FALSE(during_body);
    EXPECT_EQ(during_body.error().kind, http::ErrorKind::Read);
}

TEST_F(HttpClientTest, OnlyBuiltInRootsAndTheGivenCaAreTrusted) {
    auto r = request("/api/desktop/model-catalog");
    r.extra_ca_pem.clear();
    auto reply = http::perform(r);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().kind, http::ErrorKind::Connect);
    EXPECT_NE(http::builtin_ca_bundle().find("BEGIN CERTIFICATE"), std::string_view::npos);
}

TEST_F(HttpClientTest, PlainHttpIsRefusedByDefault) {
    auto r = request("/");
    r.url = "http://127.0.0.1:" + std::to_string(fake->port()) + "/";
    auto reply = http::perform(r);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().kind, http::ErrorKind::Connect);
}

TEST_F(HttpClientTest, ProxyControl) {
    ::setenv("https_proxy", "http://127.0.0.1:9", 1);
    ::setenv("HTTPS_PROXY", "http://127.0.0.1:9", 1);
    auto direct = request("/api/desktop/model-catalog");
    auto via_proxy = direct;
    via_proxy.proxy = http::Proxy::System;
    auto a = http::perform(direct);
    auto b = http::perform(via_proxy);
    ::unsetenv("https_proxy");
    ::unsetenv("HTTPS_PROXY");
    EXPECT_TRUE(a);
    ASSERT_FALSE(b);
    EXPECT_EQ(b.error().kind, http::ErrorKind::Connect);
}

TEST_F(HttpClientTest, StreamsToASinkWithProgressAndAbort) {
    fake->inject("/stream", json::array({{{"size", 300'000}}, {{"size", 300'000}}, {{"size", 300'000}}}));
    auto r = request("/stream");
    std::string streamed;
    std::uint64_t last_progress = 0;
    r.sink = [&](std::string_view chunk) {
        streamed += chunk;
        return true;
    };
    r.progress = [&](std::uint64_t received, std::optional<std::uint64_t>) {
        last_progress = received;
        return true;
    };
    auto reply = http::perform(r);
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->body.empty());
    EXPECT_EQ(streamed.size(), 300'000u);
    EXPECT_EQ(last_progress, 300'000u);

    r.sink = [](std::string_view) { return false; };
    auto stopped = http::perform(r);
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().kind, http::ErrorKind::Aborted);

    r.sink = nullptr;
    r.progress = [](std::uint64_t, std::optional<std::uint64_t>) { return false; };
    auto cancelled = http::perform(r);
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error().kind, http::ErrorKind::Aborted);
}

TEST_F(HttpClientTest, RefusedConnection) {
    auto r = request("/");
    r.url = "https://127.0.0.1:9/";
    auto reply = http::perform(r);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().kind, http::ErrorKind::Connect);
}

TEST(ServiceOriginsTest, TestVariablesOnlyInTestHookBuilds) {
    Environment env;
    env.vars = {{"NORVEX_TEST_SERVICE_ORIGIN", "https://127.0.0.1:1"},
                {"NORVEX_TEST_API_ORIGIN", "https://127.0.0.1:2"},
                {"NORVEX_TEST_CA_FILE", "/tmp/ca.pem"}};
    auto plain = service_origins(env, false);
    EXPECT_EQ(plain.site, service_origins(Environment{}, true).site);
    EXPECT_NE(plain.site, "https://127.0.0.1:1");
    EXPECT_NE(plain.api, "https://127.0.0.1:2");
    EXPECT_TRUE(plain.extra_ca_file.empty());
    auto hooked = service_origins(env, true);
    EXPECT_EQ(hooked.site, "https://127.0.0.1:1");
    EXPECT_EQ(hooked.api, "https://127.0.0.1:2");
    EXPECT_EQ(hooked.extra_ca_file, "/tmp/ca.pem");

    auto production = HostFacts::production(env);
#if defined(NORVEX_TEST_HOOKS) && NORVEX_TEST_HOOKS
    EXPECT_EQ(production.service.site, "https://127.0.0.1:1");
#else
    EXPECT_EQ(production.service.site, plain.site);
    EXPECT_EQ(production.service.api, plain.api);
    EXPECT_TRUE(production.service.extra_ca_file.empty());
#endif
}

}  // namespace
}  // namespace norvex
