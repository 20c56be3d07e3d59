/*
 * Tests the loopback sign-in callback in two parts: parse_request's acceptance of one exact
 * request shape, and Callback's listener as a raw client sees it over a real socket. A test binds
 * a Callback with a random path and state and sends bytes through RawClient. It then polls
 * listener().result() until a code, an error or an abort appears, and checks the HTTP reply read
 * until the peer closes. The three CallbackLimits are shortened only in tests about a time-out. By
 * their use here, the first bounds the whole attempt, the second each connection, and the third
 * the wait for finish after a code.
 */
#include "account_fixture.hpp"

namespace norvex::account::testing {
namespace {

// The one reply to any refused request: an empty body, no caching, and a closed connection, so
// read_all returns exactly these bytes.
constexpr std::string_view kBadRequest =
    "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n";

// Each case pairs raw bytes with the code parse_request must return, or nullopt for a refusal, and
// 4711 is the port the Host header must name. Accepted: either query order, a lower-case Host name
// with padded value, a "./" segment, a percent-escaped code byte, and codes of 16 to 512
// characters. Refused: another host or port, a duplicate or missing Host, body headers, trailing
// bytes, other methods, versions or target forms, a fragment, extra or repeated parameters, a
// wrong state, and '.' or '+' in the code.
TEST(ParseRequestTest, OnlyTheOneRequestShape) {
    const std::string path = "/norvex/callback/" + std::string(43, 'p');
    const std::string state = std::string(43, 's');
    const std::string code(20, 'c');
    const std::uint16_t port = 4711;
    auto head = [&](std::string line, std::string headers = "Host: 127.0.0.1:4711\r\n") {
        return line + "\r\n" + headers + "\r\n";
    };
    std::string good_target = path + "?code=" + code + "&state=" + state;
    struct Case {
        std::string bytes;
        std::optional<std::string> code;
    } cases[] = {
        {head("GET " + good_target + " HTTP/1.1"), code},
        {head("GET " + path + "?state=" + state + "&code=" + code + " HTTP/1.1"), code},
        {head("GET " + good_target + " HTTP/1.1", "host:   127.0.0.1:4711  \r\n"), code},
        {head("GET " + good_target + " HTTP/1.1", "Host: localhost:4711\r\n"), std::nullopt},
        {head("GET " + good_target + " HTTP/1.1", "Host: 127.0.0.1:4712\r\n"), std::nullopt},
        {head("GET " + good_target + " HTTP/1.1", "Host: 127.0.0.1:4711\r\nHost: 127.0.0.1:4711\r\n"), std::nullopt},
        {head("GET " + good_target + " HTTP/1.1", ""), std::nullopt},
        {head("GET " + good_target + " HTTP/1.1", "Host: 127.0.0.1:4711\r\ncontent-LENGTH: 0\r\n"), std::nullopt},
        {head("GET " + good_target + " HTTP/1.1", "Host: 127.0.0.1:4711\r\nTransfer-Encoding: x\r\n"), std::nullopt},
        {head("GET " + good_target + " HTTP/1.1", "Host: 127.0.0.1:4711\r\nNoColon\r\n"), std::nullopt},
        {head("GET " + good_target + " HTTP/1.1") + "x", std::nullopt},
        {head("POST " + good_target + " HTTP/1.1"), std::nullopt},
        {head("get " + good_target + " HTTP/1.1"), std::nullopt},
        {head("GET " + good_target + " HTTP/1.0"), std::nullopt},
        {head("GET  " + good_target + " HTTP/1.1"), std::nullopt},
        {head("GET http://127.0.0.1:4711" + good_target + " HTTP/1.1"), std::nullopt},
        {head("GET /" + good_target + " HTTP/1.1"), std::nullopt},
        {head("GET " + good_target + "#f HTTP/1.1"), std::nullopt},
        {head("GET " + path + "/?code=" + code + "&state=" + state + " HTTP/1.1"), std::nullopt},
        {head("GET /norvex/callback/./" + std::string(43, 'p') + "?code=" + code + "&state=" + state + " HTTP/1.1"), code},
        {head("GET /NORVEX/callback/" + std::string(43, 'p') + "?code=" + code + "&state=" + state + " HTTP/1.1"), std::nullopt},
        {head("GET " + path + "?code=" + std::string(15, 'c') + "&state=" + state + " HTTP/1.1"), std::nullopt},
        {head("GET " + path + "?code=" + std::string(16, 'c') + "&state=" + state + " HTTP/1.1"), std::string(16, 'c')},
        {head("GET " + path + "?code=" + std::string(512, 'c') + "&state=" + state + " HTTP/1.1"), std::string(512, 'c')},
        {head("GET " + path + "?code=" + std::string(513, 'c') + "&state=" + state + " HTTP/1.1"), std::nullopt},
        {head("GET " + path + "?code=" + code + ".&state=" + state + " HTTP/1.1"), std::nullopt},
        {head("GET " + path + "?code=" + code + "+&state=" + state + " HTTP/1.1"), std::nullopt},
        {head("GET " + path + "?code=%41" + code + "&state=" + state + " HTTP/1.1"), "A" + code},
        {head("GET " + good_target + "&x=1 HTTP/1.1"), std::nullopt},
        {head("GET " + path + "?code=" + code + " HTTP/1.1"), std::nullopt},
        {head("GET " + path + "?code=" + code + "&state=x HTTP/1.1"), std::nullopt},
        {head("GET " + path + "?code=" + code + "&code=" + code + " HTTP/1.1"), std::nullopt},
        {head("GET " + path + "?code=" + code + "&state=" + state) + "\xff", std::nullopt},
    };
    // Only the first 150 bytes are printed, so a failing case is identified without dumping a
    // 513-character code.
    for (const auto& c : cases) EXPECT_EQ(parse_request(c.bytes, port, path, state), c.code) << c.bytes.substr(0, 150);
}

// Each test gets a fresh random path and state, so a request built by good() matches only the
// listener of that test.
class CallbackTest : public ::testing::Test {
protected:
    // Generous limits unless a test is about one of them; only that one is shortened.
    std::unique_ptr<Callback> bind(CallbackLimits limits = {std::chrono::milliseconds(120'000),
                                                            std::chrono::milliseconds(30'000),
                                                            std::chrono::milliseconds(60'000)}) {
        // finish sends the browser to this site, as the Location of the 303 in
        // CodeThenRedirectOnFinish shows.
        auto callback = Callback::bind(path, state, "https://norvex.ai", limits);
        EXPECT_TRUE(callback);
        return std::move(*callback);
    }
    std::string good(const Callback& cb) {
        return callback_request(path, "code=" + std::string(20, 'c') + "&state=" + state, cb.callback_port());
    }
    // Polls every 10 ms for up to 60 s. A nullopt means the listener never produced a result, and
    // every caller asserts against that.
    std::optional<ListenerResult> wait_result(const Callback& cb) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            if (auto r = cb.listener().result()) return r;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return std::nullopt;
    }
    std::string path = "/norvex/callback/" + *random_secret();
    std::string state = *random_secret();
};

TEST_F(CallbackTest, CodeThenRedirectOnFinish) {
    auto cb = bind();
    RawClient browser(cb->callback_port());
    browser.send(good(*cb));
    auto result = wait_result(*cb);
    ASSERT_TRUE(result && result->code);
    EXPECT_EQ(*result->code, std::string(20, 'c'));
    cb->finish(true);
    // The second finish must not change the reply: the browser still gets the success redirect, so
    // only the first finish counts.
    cb->finish(false);
    EXPECT_EQ(browser.read_all(),
              "HTTP/1.1 303 See Other\r\nLocation: https://norvex.ai/desktop/authorize?result=success\r\n"
              "Content-Length: 0\r\nCache-Control: no-store\r\n"
              "Content-Security-Policy: default-src 'none'; frame-ancestors 'none'\r\n"
              "Referrer-Policy: no-referrer\r\nX-Content-Type-Options: nosniff\r\nConnection: close\r\n\r\n");
    RawClient late(cb->callback_port());
    EXPECT_FALSE(late.connected()) << "the port closes after the first acceptable request";
}

TEST_F(CallbackTest, HeadOfExactly8192BytesIsParsed) {
    auto cb = bind();
    std::string request = good(*cb);
    std::string pad = "X-Pad: ";
    // The pad line goes in before the final CRLF, so it is a header line and the blank line still
    // ends the head. Its length makes the whole request exactly 8192 bytes, which shows that limit
    // is inclusive.
    request.insert(request.size() - 2, pad + std::string(8192 - request.size() - pad.size() - 2, 'p') + "\r\n");
    ASSERT_EQ(request.size(), 8192u);
    RawClient browser(cb->callback_port());
    browser.send(request);
    auto result = wait_result(*cb);
    ASSERT_TRUE(result && result->code);
}

TEST_F(CallbackTest, DropOrSilenceMeansFailure) {
    auto cb = bind();
    RawClient browser(cb->callback_port());
    browser.send(good(*cb));
    ASSERT_TRUE(wait_result(*cb));
    // Destroying the Callback without calling finish still answers the waiting browser, with the
    // failure redirect.
    cb.reset();
    EXPECT_NE(browser.read_all().find("result=failure"), std::string::npos);

    // Nobody finishes this one: the short result wait runs out.
    auto quiet = bind({std::chrono::milliseconds(120'000), std::chrono::milliseconds(30'000), std::chrono::milliseconds(300)});
    RawClient waiting(quiet->callback_port());
    waiting.send(good(*quiet));
    ASSERT_TRUE(wait_result(*quiet));
    // The wait after the code is 300 ms here, so the listener sends the failure redirect itself
    // when nobody calls finish.
    EXPECT_NE(waiting.read_all().find("result=failure"), std::string::npos) << "no result within the wait";
}

// Sixteen connections without an acceptable request end the attempt with an error result. Every
// refused connection counts toward the sixteen, whatever the reason for refusing it.
TEST_F(CallbackTest, BadRequestsAnswered400AndCounted) {
    auto cb = bind();
    {
        RawClient c(cb->callback_port());
        c.send("GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(cb->callback_port()) + "\r\n\r\n");
        EXPECT_EQ(c.read_all(), kBadRequest);
    }
    {
        RawClient c(cb->callback_port());
        // 5 bytes of "GET /" plus 13 of " HTTP/1.1\r\n\r\n" make 18, so this head is exactly 8192
        // bytes. It is read in full but refused for its target, not for its size.
        std::string head = "GET /" + std::string(8192 - 18, 'a') + " HTTP/1.1\r\n\r\n";
        ASSERT_EQ(head.size(), 8192u);
        c.send(head);
        EXPECT_EQ(c.read_all(), kBadRequest);
    }
    {
        RawClient c(cb->callback_port());
        // 8193 bytes with no blank line go past the head limit and get the same 400.
        c.send(std::string(8193, 'a'));
        EXPECT_EQ(c.read_all(), kBadRequest);
    }
    {
        RawClient c(cb->callback_port());
        // This connection closes after a partial head, so no reply is read, yet it is one of the
        // sixteen counted: 3 above, this one, and 12 below.
        c.send("GET / HTTP/1.1\r\n");  // then the end of the stream
    }
    // 12 more settle the 16 without an acceptable request.
    for (int i = 0; i < 12; ++i) {
        RawClient c(cb->callback_port());
        c.send("x\r\n\r\n");
        EXPECT_EQ(c.read_all(), kBadRequest);
    }
    auto result = wait_result(*cb);
    ASSERT_TRUE(result && result->error);
    // The error result carries the too-many-callback-requests message, not the expired code used
    // for the overall limit.
    EXPECT_EQ(*result->error, "登录回调请求过多，请重新登录。");

    // Connections that never send meet a short per-connection limit and count as well. On their own
    // listener, so no client above has to send within that limit.
    auto quiet = bind({std::chrono::milliseconds(120'000), std::chrono::milliseconds(100), std::chrono::milliseconds(60'000)});
    for (int i = 0; i < 16; ++i) {
        RawClient silent(quiet->callback_port());
        // Each silent client sends nothing and waits. After the 100 ms per-connection limit the
        // listener closes it with no reply, and each of these counts toward sixteen.
        EXPECT_EQ(silent.read_all(), "") << "closed without a reply after the per-connection limit";
    }
    auto ended = wait_result(*quiet);
    ASSERT_TRUE(ended && ended->error);
    EXPECT_EQ(*ended->error, "登录回调请求过多，请重新登录。");
}

TEST_F(CallbackTest, OverallLimitAndAbort) {
    // All three limits are short and no client ever connects, so the overall 200 ms runs out first
    // and gives the expired error code.
    auto cb = bind({std::chrono::milliseconds(200), std::chrono::milliseconds(100), std::chrono::milliseconds(100)});
    auto result = wait_result(*cb);
    ASSERT_TRUE(result && result->error);
    EXPECT_EQ(*result->error, "DESKTOP_AUTH_EXPIRED_OR_INVALID");

    auto aborted = bind();
    // abort sets aborted on the result instead of an error, so callers can tell a deliberate end
    // from a failure.
    aborted->listener().abort();
    auto ended = wait_result(*aborted);
    ASSERT_TRUE(ended);
    EXPECT_TRUE(ended->aborted);
    // The result shows a moment before the loop thread closes the port.
    EXPECT_TRUE(eventually([&] { return !RawClient(aborted->callback_port()).connected(); }));
}

}  // namespace
}  // namespace norvex::account::testing
