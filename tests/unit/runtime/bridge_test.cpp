// The loopback API bridge against the fake Norvex service over TLS.
#include <gtest/gtest.h>

#include <boost/asio.hpp>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <thread>

#include "runtime/http_bridge.hpp"
#include "support/fake_service.hpp"

using namespace norvex;
using namespace norvex::runtime;
using norvex::testing::FakeService;
using nlohmann::json;
namespace asio = boost::asio;

namespace {

// Client key handed to the bridge; the service must see "Bearer " followed by this key, never the
// bridge token.
const std::string kKey = "sk-client-key-for-tests-only";

// Bridge runs an HttpBridge on its own io_context thread; the constructor throws
// std::runtime_error carrying the start error text when HttpBridge::start fails.
class Bridge {
public:
    Bridge(const std::string& api_base, const std::string& ca, std::size_t max_connections = kBridgeMaxConnections) {
        BridgeSettings settings{api_base, kKey, ca};
        settings.max_connections = max_connections;
        // Waits that only catch a hang, however loaded the machine (kept-alive clients may idle between steps).
        settings.head_timeout = std::chrono::seconds(60);
        settings.connect_timeout = std::chrono::seconds(60);
        // start runs on the calling thread before io_ is running, so the listener exists by the
        // time the constructor returns and a test can use port() at once.
        auto started = HttpBridge::start(io_, std::move(settings));
        if (!started) throw std::runtime_error(started.error());
        bridge_ = std::move(*started);
        // The thread starts only after bridge_ is set, and guard_ keeps io_.run() from returning
        // while no handler is queued. The thread holds this, so a Bridge must stay where it was
        // built.
        thread_ = std::thread([this] { io_.run(); });
    }
    // Order matters: stop destroys the bridge on the io thread, releasing guard_ lets run() return
    // once queued handlers finish, and only then can join succeed; without the reset, join would
    // block forever.
    ~Bridge() {
        stop();
        guard_.reset();
        thread_.join();
    }
    // Destroys the bridge on the io thread that runs its handlers and blocks until that is done.
    // It must not be called from that thread, since it waits on its own post. A second call finds
    // bridge_ empty and resets nothing. After it, get, auth and url would dereference a null
    // bridge_.
    void stop() {
        std::promise<void> done;
        asio::post(io_, [&] {
            bridge_.reset();
            done.set_value();
        });
        done.get_future().wait();
    }
    const HttpBridge& get() const { return *bridge_; }
    std::string auth() const { return "Bearer " + bridge_->token(); }
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(bridge_->port()) + path;
    }

    // A POST with the bridge token, for tests that watch the answer arrive.
    http::Request request(const std::string& path) const {
        // Plain http and no proxy let the request reach the loopback listener directly; the 60 s
        // limits only catch a hang.
        http::Request r;
        r.method = "POST";
        r.url = url(path);
        r.https_only = false;
        r.proxy = http::Proxy::None;
        r.headers = {{"Authorization", auth()}};
        r.body = "{}";
        r.connect_timeout = std::chrono::milliseconds(60'000);
        r.total_timeout = std::chrono::milliseconds(60'000);
        return r;
    }

    // A call as the native executable makes it, with the bridge token unless headers say otherwise.
    std::expected<http::Response, http::Error> call(const std::string& method, const std::string& path,
                                                    std::vector<http::Header> headers, std::optional<std::string> body = "{}",
                                                    bool with_token = true) {
        // The token header comes first, then the caller's headers are appended, so with with_token
        // false a test fully controls Authorization. Only POST carries a body. Refusals such as
        // 401 still arrive as a Response; the error side is for transport failures.
        http::Request r;
        r.method = method;
        r.url = url(path);
        r.https_only = false;
        r.proxy = http::Proxy::None;
        r.connect_timeout = std::chrono::milliseconds(60'000);
        r.total_timeout = std::chrono::milliseconds(60'000);
        if (with_token) r.headers.emplace_back("Authorization", auth());
        for (auto& h : headers) r.headers.push_back(h);
        if (method == "POST") r.body = std::move(body);
        return http::perform(r);
    }

private:
    asio::io_context io_;
    // Declared after io_ because it is built from io_'s executor; the destructor resets it so the
    // thread can finish.
    asio::executor_work_guard<asio::io_context::executor_type> guard_{io_.get_executor()};
    // Built on the test thread by start, destroyed on the io thread by stop.
    std::unique_ptr<HttpBridge> bridge_;
    std::thread thread_;
};

// One FakeService serves the whole suite. SetUp resets it before each test, so injected answers
// and the request log never carry over from an earlier test.
class BridgeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { service_ = new FakeService(); }
    static void TearDownTestSuite() {
        delete service_;
        service_ = nullptr;
    }
    void SetUp() override { service_->reset(); }
    // The service's own CA PEM is what the bridge uses to verify TLS to it. The Bridge is returned
    // as a prvalue, which C++17 constructs directly in the caller's variable, so it is never
    // moved.
    Bridge make(std::size_t max_connections = kBridgeMaxConnections) {
        return Bridge(service_->origin() + "/v1", service_->ca_pem(), max_connections);
    }

    static FakeService* service_;
};
FakeService* BridgeTest::service_ = nullptr;

// A plain client socket speaking HTTP/1.1 by hand, for tests that hold connections open.
class RawClient {
public:
    // With SOCK_CLOEXEC the socket does not leak into exec'd children. If socket() fails, fd_ is
    // -1 and connect returns false.
    RawClient() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {}
    ~RawClient() { close(); }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    // A blocking connect. It completes once the kernel has queued the connection, even before the
    // bridge has called accept.
    bool connect(unsigned short port) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
    }
    // A GET to /v1/responses is answered 405 with no body, so its head is the whole answer.
    // MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE. ASSERT_EQ here only
    // returns from this helper.
    void send_get(const Bridge& b) {
        const std::string head = "GET /v1/responses HTTP/1.1\r\nHost: x\r\nAuthorization: " + b.auth() + "\r\n\r\n";
        ASSERT_EQ(::send(fd_, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
    }
    // True when some answer arrived within `wait`.
    bool answered_within(std::chrono::milliseconds wait) {
        // poll also reports readiness on end of stream or error, so a closed connection counts as
        // answered.
        pollfd p{fd_, POLLIN, 0};
        return ::poll(&p, 1, static_cast<int>(wait.count())) > 0;
    }
    // The status line of the next answer, whose head is read whole (it has no body); "" when the connection
    // ended first.
    std::string status_line() {
        // Reads one byte at a time so nothing past the blank line is taken from a kept-alive
        // connection. It stops on a complete head, after 60 s of silence, or when recv returns 0
        // or -1.
        std::string got;
        char c;
        while (!got.ends_with("\r\n\r\n") && answered_within(std::chrono::milliseconds(60'000)) &&
               ::recv(fd_, &c, 1, 0) == 1)
            got += c;
        // For "HTTP/1.1 405 Method Not Allowed\r\n…\r\n\r\n" this returns the text before the
        // first "\r". A head cut short returns "".
        return got.ends_with("\r\n\r\n") ? got.substr(0, got.find('\r')) : "";
    }
    // Setting fd_ to -1 makes close idempotent, so the destructor never closes the same descriptor
    // twice.
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

}  // namespace

// The token must be exactly 64 lowercase hex characters. same_secret is false both for a differing
// byte and for a differing length.
TEST_F(BridgeTest, StartGivesALoopbackBaseUrlAndAHexToken) {
    Bridge b = make();
    EXPECT_EQ(b.get().base_url(), "http://127.0.0.1:" + std::to_string(b.get().port()) + "/v1");
    EXPECT_EQ(b.get().token().size(), 64u);
    EXPECT_EQ(b.get().token().find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_TRUE(same_secret("abc", "abc"));
    EXPECT_FALSE(same_secret("abc", "abd"));
    EXPECT_FALSE(same_secret("abc", "abcd"));
}

// Flipping index 10 between 'a' and 'b' always yields a token that differs from the real one in
// exactly one character, whatever hex digit was there.
TEST_F(BridgeTest, RequestsTheBridgeAnswersItself) {
    Bridge b = make();
    const std::string token = b.get().token();
    std::string other = token;
    other[10] = other[10] == 'a' ? 'b' : 'a';
    const struct {
        const char* name;
        std::string method, path;
        std::vector<http::Header> headers;
        bool token;
        long status;
    } cases[] = {
        {"no authorization", "POST", "/v1/responses", {}, false, 401},
        {"lower-case scheme", "POST", "/v1/responses", {{"Authorization", "bearer " + token}}, false, 401},
        {"extra space", "POST", "/v1/responses", {{"Authorization", "Bearer  " + token}}, false, 401},
        {"other token", "POST", "/v1/responses", {{"Authorization", "Bearer " + other}}, false, 401},
        {"origin header", "POST", "/v1/responses", {{"Origin", "http://evil.test"}}, true, 401},
        {"GET elsewhere", "GET", "/v1/models", {}, true, 404},
        {"GET responses", "GET", "/v1/responses", {}, true, 405},
        {"trailing slash", "POST", "/v1/responses/", {}, true, 404},
        {"chat completions", "POST", "/v1/chat/completions", {}, true, 404},
        {"query with value", "POST", "/v1/responses?a=1", {}, true, 404},
        {"query without =", "POST", "/v1/responses?a", {}, true, 404},
        {"query starting with =", "POST", "/v1/responses?=", {}, true, 404},
        {"empty query", "POST", "/v1/responses?", {}, true, 404},
        {"second part with value", "POST", "/v1/responses?a=&b=2", {}, true, 404},
        {"websocket upgrade", "POST", "/v1/responses", {{"Upgrade", "WebSocket"}}, true, 426},
    };
    // Each of these cases is answered by the bridge itself: an empty body and no content-type. The
    // "lower-case scheme" and "extra space" cases show that the "Bearer " prefix is matched
    // exactly. An Origin header is refused even when a valid token is present. Every query shape
    // on /v1/responses here gets 404, while the next test's query of names with empty values, sent
    // to another path, is forwarded.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto reply = b.call(c.method, c.path, c.headers, "{}", c.token);
        ASSERT_TRUE(reply) << reply.error().detail;
        EXPECT_EQ(reply->status, c.status);
        EXPECT_EQ(reply->body, "");
        EXPECT_FALSE(reply->header("content-type"));
    }
    // Reaching this line with an empty log means not one of the refused cases consumed or reached
    // the service.
    EXPECT_TRUE(service_->log().empty()) << "nothing reached the service";
}

TEST_F(BridgeTest, ForwardsTheAllowedHeadersWithTheClientKey) {
    Bridge b = make();
    service_->inject("/v1/responses/compact", {{{"status", 200}, {"json", {{"ok", true}}}}});
    // The client's token is replaced by kKey. Cookie, X-Api-Key and Accept-Encoding are sent but
    // must not arrive, and the query must be dropped from the forwarded path.
    auto reply = b.call("POST", "/v1/responses/compact?flag=&other=",
                        {{"Content-Type", "application/json"},
                         {"X-Codex-Turn", "t1"},
                         {"originator", "codex_desktop"},
                         {"Cookie", "c=1"},
                         {"X-Api-Key", "sk-other"},
                         {"Accept-Encoding", "gzip"}},
                        R"({"input":"hi"})");
    ASSERT_TRUE(reply) << reply.error().detail;
    EXPECT_EQ(reply->status, 200);
    // The spacing comes from the service's own JSON output; the bridge passes the body through as
    // it was received.
    EXPECT_EQ(reply->body, R"({"ok": true})");
    auto log = service_->log();
    ASSERT_EQ(log.size(), 1u);
    const json& seen = log[0];
    EXPECT_EQ(seen["method"], "POST");
    EXPECT_EQ(seen["path"], "/v1/responses/compact") << "the query is not sent on";
    EXPECT_EQ(seen["body"], R"({"input":"hi"})");
    EXPECT_EQ(seen["headers"]["authorization"], "Bearer " + kKey);
    EXPECT_EQ(seen["headers"]["x-codex-turn"], "t1");
    EXPECT_EQ(seen["headers"]["originator"], "codex_desktop");
    EXPECT_EQ(seen["headers"]["content-type"], "application/json");
    for (const char* dropped : {"cookie", "x-api-key", "accept-encoding", "origin"})
        EXPECT_FALSE(seen["headers"].contains(dropped)) << dropped;
}

TEST_F(BridgeTest, RelaysStatusAndOnlyTheListedHeaders) {
    Bridge b = make();
    // The status and body are relayed unchanged, but only the headers on the bridge's list come
    // back; Set-Cookie and X-Other must be removed.
    service_->inject("/v1/responses", {{{"status", 429},
                                        {"body", "slow down"},
                                        {"headers",
                                         {{"Retry-After", "7"},
                                          {"X-RateLimit-Remaining-Requests", "0"},
                                          {"X-Request-Id", "req-1"},
                                          {"Content-Type", "text/plain"},
                                          {"Set-Cookie", "s=1"},
                                          {"X-Other", "1"}}}}});
    auto reply = b.call("POST", "/v1/responses", {});
    ASSERT_TRUE(reply) << reply.error().detail;
    EXPECT_EQ(reply->status, 429);
    EXPECT_EQ(reply->body, "slow down");
    EXPECT_EQ(reply->header("retry-after"), "7");
    EXPECT_EQ(reply->header("x-ratelimit-remaining-requests"), "0");
    EXPECT_EQ(reply->header("x-request-id"), "req-1");
    EXPECT_EQ(reply->header("content-type"), "text/plain");
    EXPECT_FALSE(reply->header("set-cookie"));
    EXPECT_FALSE(reply->header("x-other"));
}

TEST_F(BridgeTest, CompressedAnswersTravelByteForByte) {
    Bridge b = make();
    // A gzip member (header, a stored block, trailer): the bridge must neither decode nor touch it.
    const std::string bytes("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03\x01\x02\x00\xfd\xffhi\x00\x00\x00\x00\x02\x00\x00\x00", 25);
    service_->inject("/v1/responses", {{{"status", 200},
                                        {"bodyBase64", "H4sIAAAAAAAAAwECAP3/aGkAAAAAAgAAAA=="},
                                        {"headers", {{"Content-Encoding", "gzip"}, {"Content-Type", "application/json"}}}}});
    auto reply = b.call("POST", "/v1/responses", {});
    ASSERT_TRUE(reply) << reply.error().detail;
    EXPECT_EQ(reply->header("content-encoding"), "gzip");
    // The body is compared raw with Content-Encoding still set, so neither the bridge nor the
    // client may have decoded it.
    EXPECT_EQ(reply->body, bytes);
}

TEST_F(BridgeTest, StreamedAnswersArriveAsTheyCome) {
    Bridge b = make();
    // With the gate set, the service sends the first chunk and holds the rest until released.
    service_->inject("/v1/responses", {{{"status", 200},
                                        {"chunks", {"data: one\n\n", "data: two\n\n", "data: [DONE]\n\n"}},
                                        {"gate", true},
                                        {"headers", {{"Content-Type", "text/event-stream"}}}}});
    std::string received;
    bool first_before_release = false;
    http::Request r = b.request("/v1/responses");
    r.sink = [&](std::string_view chunk) {
        // Only a bridge that forwards chunks without buffering delivers the first chunk while the
        // service is still gated; a buffering bridge would deadlock until the 60 s limit.
        if (received.empty()) {
            // The service holds the rest back until released: only a bridge that streams gets here.
            first_before_release = chunk == "data: one\n\n";
            service_->control("POST", "/__control/release");
        }
        received += chunk;
        return true;
    };
    auto reply = http::perform(r);
    ASSERT_TRUE(reply) << reply.error().detail;
    EXPECT_TRUE(first_before_release);
    EXPECT_EQ(received, "data: one\n\ndata: two\n\ndata: [DONE]\n\n");
    EXPECT_EQ(reply->header("content-type"), "text/event-stream");
    EXPECT_EQ(reply->header("transfer-encoding"), "chunked");
}

// stop is called from the sink on the test thread while the io thread is serving, and it returns
// only after the bridge is destroyed.
TEST_F(BridgeTest, StoppingCutsAStreamingAnswerAndTheListener) {
    Bridge b = make();
    service_->inject("/v1/responses", {{{"status", 200}, {"chunks", {"part", "never"}}, {"gate", true}}});
    http::Request r = b.request("/v1/responses");
    bool stopped = false;
    r.sink = [&](std::string_view) {
        if (!stopped) {
            stopped = true;
            b.stop();
        }
        return true;
    };
    auto reply = http::perform(r);
    // Releases the gate so the service's held stream does not stay blocked for later tests.
    service_->control("POST", "/__control/release");
    ASSERT_TRUE(stopped);
    ASSERT_FALSE(reply) << "the answer must break off";
    EXPECT_EQ(reply.error().kind, http::ErrorKind::Read);

    // The copy keeps the URL built before stop, so bridge_ is never touched; the closed listener
    // must refuse the new connection outright.
    http::Request again = r;
    again.sink = nullptr;
    auto refused = http::perform(again);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, http::ErrorKind::Connect);
}

TEST_F(BridgeTest, UnreachableServiceIs502WithEmptyBody) {
    // The test relies on nothing listening on loopback port 1; the empty CA is never reached. The
    // bridge must turn the failed connect into 502 rather than a transport error.
    Bridge b("https://127.0.0.1:1/v1", "");
    auto reply = b.call("POST", "/v1/responses", {});
    ASSERT_TRUE(reply) << reply.error().detail;
    EXPECT_EQ(reply->status, 502);
    EXPECT_EQ(reply->body, "");
}

TEST_F(BridgeTest, BodyLimitIs64MiB) {
    Bridge b = make();
    // The two injected answers are used in order, one per forwarded request.
    service_->inject("/v1/responses", {{{"status", 200}, {"body", "first"}}, {{"status", 200}, {"body", "second"}}});
    auto at_limit = b.call("POST", "/v1/responses", {}, std::string(kBridgeBodyLimit, 'x'));
    ASSERT_TRUE(at_limit) << at_limit.error().detail;
    EXPECT_EQ(at_limit->body, "first");
    auto over = b.call("POST", "/v1/responses", {}, std::string(kBridgeBodyLimit + 1, 'x'));
    ASSERT_TRUE(over) << over.error().detail;
    EXPECT_EQ(over->status, 413);
    EXPECT_EQ(over->body, "");
    // Getting "second" proves the 413 refusal consumed no injected answer.
    auto next = b.call("POST", "/v1/responses", {});
    ASSERT_TRUE(next) << next.error().detail;
    EXPECT_EQ(next->body, "second") << "the refused body never reached the service";
    // Drops the logged 64 MiB body now instead of at the next SetUp.
    service_->reset();
}

TEST_F(BridgeTest, ConnectionsBeyondTheCapWaitForAFreeOne) {
    // Cap of 2: each served connection stays kept alive, because status_line reads only the head.
    Bridge b = make(2);
    RawClient first, second, waiting;
    for (RawClient* c : {&first, &second}) {
        ASSERT_TRUE(c->connect(b.get().port()));
        c->send_get(b);
        EXPECT_EQ(c->status_line(), "HTTP/1.1 405 Method Not Allowed");
    }
    ASSERT_TRUE(waiting.connect(b.get().port()));
    // The kernel queues this connection, but the bridge must not serve it while both places are
    // held.
    waiting.send_get(b);
    // Both kept-alive connections hold the two places: the third is not served, however long it waits.
    EXPECT_FALSE(waiting.answered_within(std::chrono::milliseconds(300)));
    // Closing one kept-alive connection frees a place, so the waiting request is served. The later
    // GET on second shows the remaining connection still works.
    first.close();
    EXPECT_EQ(waiting.status_line(), "HTTP/1.1 405 Method Not Allowed");
    second.send_get(b);
    EXPECT_EQ(second.status_line(), "HTTP/1.1 405 Method Not Allowed");
}

TEST_F(BridgeTest, AcceptingGoesOnAfterRunningOutOfDescriptors) {
    Bridge b = make();
    RawClient client;
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
    int highest = 0;
    // Finds the highest open descriptor, so the new limit sits just above what the process already
    // uses.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        highest = std::max(highest, std::stoi(entry.path().filename().string()));
    rlimit low = before;
    // With highest 9 and a soft limit of 1024 this gives 73. The limit is process-wide, so it
    // binds the bridge's thread too.
    low.rlim_cur = std::min<rlim_t>(before.rlim_cur, static_cast<rlim_t>(highest) + 64);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<int> taken;
    // Opens descriptors until the first failure; errno is read right after, before any other call
    // can change it.
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) taken.push_back(fd);
    const int exhausted = errno;

    // The connection waits while the bridge cannot take it; room to take it comes back a little later.
    const bool connected = client.connect(b.get().port());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (int fd : taken) ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &before);
    // The assertions come only after the descriptors and limit are restored, so a failure never
    // leaves the process without descriptors. The 405 then shows the bridge went on accepting.
    ASSERT_EQ(exhausted, EMFILE);
    ASSERT_TRUE(connected);
    client.send_get(b);
    EXPECT_EQ(client.status_line(), "HTTP/1.1 405 Method Not Allowed");
}
