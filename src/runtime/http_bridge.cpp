#include "runtime/http_bridge.hpp"

#include <openssl/crypto.h>

#include <boost/asio.hpp>
#include <boost/asio/experimental/as_tuple.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <condition_variable>
#include <deque>
#include <list>
#include <mutex>
#include <thread>

#include "platform/http_client.hpp"
#include "config/config_file.hpp"

namespace norvex::runtime {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using asio::awaitable;
// Makes each co_await yield an (error, value) tuple instead of throwing, so failures are checked
// by value.
constexpr auto tuple_awaitable = asio::experimental::as_tuple(asio::use_awaitable);

namespace {

// Queued upstream bytes at which the sink blocks: 4 MiB.
constexpr std::size_t kQueueHigh = 4 * 1024 * 1024;
// Pause after a failed accept, so a repeating accept error does not busy-loop.
constexpr std::chrono::milliseconds kAcceptBackoff{100};
// Largest request head accepted; a larger one fails async_read_header and the connection ends with
// no answer.
constexpr std::size_t kHeaderLimit = 64 * 1024;

// Lowers ASCII letters only, independent of locale; header names are compared in this form.
std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Only these request headers, plus any x-codex-* one, reach upstream. authorization is not among
// them, so the bridge token stays here and relay adds the client key.
bool forwarded_request_header(const std::string& name) {
    static constexpr std::string_view kNames[] = {"accept",     "content-type", "conversation_id", "openai-beta",
                                                  "originator", "session_id",   "user-agent",      "version"};
    for (auto n : kNames)
        if (name == n) return true;
    return name.starts_with("x-codex-");
}

// Response headers passed back. All others, content-length and transfer-encoding included, are
// dropped, because the bridge writes its own framing.
bool relayed_response_header(const std::string& name) {
    return name == "content-type" || name == "content-encoding" || name == "retry-after" || name == "x-request-id" ||
           name.starts_with("x-ratelimit-") || name.starts_with("x-codex-");
}

// Printable ASCII or tab; an authorization value with any other byte is refused before the token
// comparison.
bool visible_ascii(std::string_view s) {
    for (char c : s)
        if (!((c >= 0x20 && c <= 0x7E) || c == '\t')) return false;
    return true;
}

// Every `&`-separated part is a non-empty name followed by one "=" that ends it.
bool empty_valued_query(std::string_view query) {
    for (;;) {
        const auto amp = query.find('&');
        const std::string_view part = query.substr(0, amp);
        const auto eq = part.find('=');
        // So ?a=&b= passes, while ?a=1, ?=, ?a, ?a== and a bare ? (one empty part) all fail.
        if (eq == std::string_view::npos || eq == 0 || eq + 1 != part.size()) return false;
        if (amp == std::string_view::npos) return true;
        query.remove_prefix(amp + 1);
    }
}

// The answer's progress as the upstream thread reports it to the connection.
struct Exchange {
    std::mutex mutex;
    std::condition_variable room;
    bool alive = true;  // the bridge still runs: wake-ups may be posted
    // Set by either side to stop. The upstream callbacks then return false, and the connection
    // coroutine ends at its next check.
    bool abort = false;
    bool headers_ready = false;
    long status = 0;
    std::vector<http::Header> headers;
    std::deque<std::string> chunks;
    // Bytes held in `chunks`; the sink waits on `room` while this is kQueueHigh or more.
    std::size_t queued = 0;
    enum class End { Running, Complete, Failed } end = End::Running;
    // True only while the coroutine sleeps on `wake`; notify clears it, so one sleep gets at most
    // one posted cancel.
    bool waiting = false;
    asio::any_io_executor executor;
    // Weak, so a post that runs after the connection has ended finds no timer and does nothing.
    std::weak_ptr<asio::steady_timer> wake;

    // Caller holds `mutex`.
    void notify() {
        // Posts nothing when the coroutine is not asleep, since it re-checks the state under this
        // mutex before sleeping, or once stop or abort has cleared alive.
        if (!waiting || !alive) return;
        waiting = false;
        asio::post(executor, [w = wake] {
            if (auto timer = w.lock()) timer->cancel();
        });
    }
};

}  // namespace

// `active` counts live serve coroutines against max_connections. `room` serves both the full-house
// wait and the accept back-off.
struct HttpBridge::State {
    explicit State(asio::io_context& io) : executor(io.get_executor()), acceptor(io), room(io) {}
    asio::any_io_executor executor;
    tcp::acceptor acceptor;
    asio::steady_timer room;  // the accept loop waits here while all connections are taken
    std::size_t active = 0;
    BridgeSettings settings;
    std::string expected_authorization;
    bool stopped = false;
    // Weak, so a finished connection frees its stream; expired entries are pruned at each accept.
    std::list<std::weak_ptr<beast::tcp_stream>> connections;
    std::list<std::weak_ptr<Exchange>> exchanges;

    // Runs once because of `stopped`. Closing the acceptor ends async_accept, cancelling `room`
    // wakes a waiting accept loop, and closing each live socket fails its pending read or write.
    void stop() {
        if (stopped) return;
        stopped = true;
        beast::error_code ignored;
        acceptor.close(ignored);
        room.cancel();
        for (auto& weak : connections)
            if (auto c = weak.lock()) c->socket().close(ignored);
        connections.clear();
        for (auto& weak : exchanges) {
            if (auto e = weak.lock()) {
                std::shared_ptr<asio::steady_timer> timer;
                {
                    std::lock_guard lock(e->mutex);
                    // alive is cleared before the cancel below, so no later notify posts a wake.
                    // abort together with room.notify_all releases an upstream thread blocked in
                    // the sink.
                    e->alive = false;
                    e->abort = true;
                    e->room.notify_all();
                    timer = e->wake.lock();
                }
                // Runs on the loop thread: the connection waiting for the upstream wakes and ends.
                if (timer) timer->cancel();
            }
        }
        exchanges.clear();
    }
};

namespace {

using State = HttpBridge::State;

// Writes a bodiless response with the given status. The result says whether another request may be
// read, so it is false both on a write error and when keep-alive is off.
awaitable<bool> answer_status(beast::tcp_stream& stream, unsigned status, unsigned version, bool keep_alive) {
    bhttp::response<bhttp::empty_body> res{static_cast<bhttp::status>(status), version};
    res.keep_alive(keep_alive);
    res.prepare_payload();
    auto [ec, n] = co_await bhttp::async_write(stream, res, tuple_awaitable);
    co_return !ec && keep_alive;
}

// The self-made answer for a request head, or 0 when it may go on.
unsigned judge_head(const State& st, const bhttp::request_header<>& req) {
    if (req.find("origin") != req.end()) return 401;
    auto auth = req.find(bhttp::field::authorization);
    // The expected value includes the "Bearer " prefix, so the whole header must match, compared
    // in constant time by same_secret.
    if (auth == req.end() || !visible_ascii(auth->value()) || !same_secret(auth->value(), st.expected_authorization))
        return 401;
    const std::string_view target = req.target();
    const auto question = target.find('?');
    const std::string_view path = target.substr(0, question);
    // Example: /v1/responses?stream= passes the path and query checks, while /v1/models gets 404.
    if (path != "/v1/responses" && path != "/v1/responses/compact") return 404;
    if (question != std::string_view::npos && !empty_valued_query(target.substr(question + 1))) return 404;
    // The upgrade check comes before the method check, so a GET websocket upgrade is answered with
    // 426, not 405.
    if (auto upgrade = req.find(bhttp::field::upgrade); upgrade != req.end() && lower(upgrade->value()) == "websocket")
        return 426;
    if (req.method() != bhttp::verb::post) return 405;
    return 0;
}

// Runs on a detached thread around the blocking http::perform. Each callback returns false once
// abort is set, so the client stops the transfer.
void run_upstream(std::shared_ptr<Exchange> ex, http::Request request) {
    request.on_headers = [ex](long status, const std::vector<http::Header>& headers, std::optional<std::uint64_t>) {
        std::lock_guard lock(ex->mutex);
        if (ex->abort) return false;
        ex->status = status;
        ex->headers = headers;
        ex->headers_ready = true;
        ex->notify();
        return true;
    };
    request.sink = [ex](std::string_view chunk) {
        std::unique_lock lock(ex->mutex);
        // Back-pressure: the upstream thread blocks while kQueueHigh or more bytes wait, until
        // relay drains them or abort is set.
        ex->room.wait(lock, [&] { return ex->abort || ex->queued < kQueueHigh; });
        if (ex->abort) return false;
        ex->chunks.emplace_back(chunk);
        ex->queued += chunk.size();
        ex->notify();
        return true;
    };
    // Returning false here lets an abort stop the transfer even while no data arrives.
    request.progress = [ex](std::uint64_t, std::optional<std::uint64_t>) {
        std::lock_guard lock(ex->mutex);
        return !ex->abort;
    };
    auto reply = http::perform(request);
    std::lock_guard lock(ex->mutex);
    // end is set only after perform returns, so chunks already queued are still sent before relay
    // sees the end.
    ex->end = reply ? Exchange::End::Complete : Exchange::End::Failed;
    ex->notify();
}

// Waits until the upstream thread has something new for the connection.
awaitable<void> await_change(Exchange& ex, asio::steady_timer& timer, const std::function<bool()>& ready) {
    for (;;) {
        {
            std::lock_guard lock(ex.mutex);
            if (ex.abort || ready()) co_return;
            ex.waiting = true;
        }
        // The timer never expires by itself; only a cancel posted by notify or by stop ends the
        // sleep, and the loop then checks again.
        timer.expires_at(asio::steady_timer::time_point::max());
        co_await timer.async_wait(tuple_awaitable);
    }
}

// Forwards one accepted request and streams the answer back; false when the connection must end.
awaitable<bool> relay(std::shared_ptr<State> st, beast::tcp_stream& stream, bhttp::request<bhttp::string_body>& req) {
    http::Request up;
    up.method = "POST";
    // Drops the leading /v1 and any query, so /v1/responses/compact?x= becomes api_base_url +
    // /responses/compact. Without a '?', find gives npos, and substr clamps the huge length to the
    // rest.
    up.url = st->settings.api_base_url + std::string(req.target().substr(3, req.target().find('?') - 3));
    up.headers.emplace_back("authorization", "Bearer " + st->settings.client_key);
    bool content_type = false;
    for (const auto& field : req) {
        const std::string name = lower(field.name_string());
        if (!forwarded_request_header(name)) continue;
        content_type |= name == "content-type";
        up.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    }
    // Without this the client library would add a form content type of its own.
    if (!content_type) up.headers.emplace_back("Content-Type", "");
    up.body = std::move(req.body());
    up.connect_timeout = st->settings.connect_timeout;
    up.total_timeout = std::chrono::milliseconds(0);
    up.proxy = http::Proxy::None;
    up.extra_ca_pem = st->settings.extra_ca_pem;

    auto ex = std::make_shared<Exchange>();
    auto timer = std::make_shared<asio::steady_timer>(st->executor);
    ex->executor = st->executor;
    ex->wake = timer;
    // Prunes finished exchanges before adding this one, so the list grows only with live ones.
    st->exchanges.remove_if([](const auto& w) { return w.expired(); });
    st->exchanges.push_back(ex);
    // The thread holds its own shared_ptr to the Exchange, which therefore outlives this coroutine
    // while the upstream call runs.
    std::thread(run_upstream, ex, std::move(up)).detach();
    // Runs on every exit from relay, write errors and stop included. It sets abort so the upstream
    // callbacks return false and a sink blocked on room wakes.
    struct Abort {
        Exchange& ex;
        ~Abort() {
            std::lock_guard lock(ex.mutex);
            ex.abort = true;
            ex.alive = false;
            ex.room.notify_all();
        }
    } abort_on_exit{*ex};

    const unsigned version = req.version();
    const bool keep_alive = req.keep_alive();
    co_await await_change(*ex, *timer, [&] { return ex->headers_ready || ex->end != Exchange::End::Running; });
    long status = 0;
    std::vector<http::Header> upstream_headers;
    {
        std::lock_guard lock(ex->mutex);
        if (ex->abort) co_return false;
        // An end without headers means the upstream call failed before answering, which becomes a
        // 502.
        if (!ex->headers_ready) status = 0;
        else {
            status = ex->status;
            upstream_headers = ex->headers;
        }
    }
    if (status == 0) co_return co_await answer_status(stream, 502, version, keep_alive);

    bhttp::response_header<> head;
    head.version(version);
    head.result(static_cast<unsigned>(status));
    for (const auto& [name, value] : upstream_headers) {
        const std::string key = lower(name);
        if (relayed_response_header(key)) head.set(key, value);
    }
    // These statuses carry no body, so an empty response is written without chunked framing.
    const bool no_body = status == 204 || status == 304 || (status >= 100 && status < 200);
    if (no_body) {
        bhttp::response<bhttp::empty_body> res{std::move(head)};
        res.keep_alive(keep_alive);
        auto [ec, n] = co_await bhttp::async_write(stream, res, tuple_awaitable);
        co_return !ec && keep_alive;
    }
    bhttp::response<bhttp::buffer_body> res{std::move(head)};
    res.keep_alive(keep_alive);
    // Each write of the serializer sends the current piece as one chunk; `more` keeps it waiting
    // for the next piece.
    res.chunked(true);
    res.body().data = nullptr;
    res.body().more = true;
    bhttp::response_serializer<bhttp::buffer_body> sr{res};
    // The head goes out before any body data.
    if (auto [ec, n] = co_await bhttp::async_write_header(stream, sr, tuple_awaitable); ec) co_return false;

    for (;;) {
        co_await await_change(*ex, *timer, [&] { return !ex->chunks.empty() || ex->end != Exchange::End::Running; });
        std::string piece;
        Exchange::End end;
        {
            std::lock_guard lock(ex->mutex);
            // Joins everything queued into one piece, resets the byte count and wakes the sink, so
            // upstream reading resumes while the piece is written.
            for (auto& c : ex->chunks) piece += c;
            ex->chunks.clear();
            ex->queued = 0;
            ex->room.notify_all();
            end = ex->end;
            // `end` is read together with the drained chunks, so any chunk that arrives later
            // stays for the next round.
            if (ex->abort) co_return false;
        }
        if (!piece.empty()) {
            res.body().data = piece.data();
            res.body().size = piece.size();
            res.body().more = true;
            auto [ec, n] = co_await bhttp::async_write(stream, sr, tuple_awaitable);
            // With buffer_body, need_buffer is the normal result once a piece is fully written and
            // more is set, so it does not end the connection.
            if (ec && ec != bhttp::error::need_buffer) co_return false;
        }
        std::lock_guard lock(ex->mutex);
        // Leaves the loop only when the end has been seen and nothing newer is queued.
        if (ex->chunks.empty() && end != Exchange::End::Running) break;
    }
    if (ex->end == Exchange::End::Failed) {
        // kStreamInterrupted: the answer is broken off without its last chunk, so the client sees it fail.
        beast::error_code ignored;
        stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
        co_return false;
    }
    // An empty piece with more set to false writes the final zero-length chunk.
    res.body().data = nullptr;
    res.body().size = 0;
    res.body().more = false;
    auto [ec, n] = co_await bhttp::async_write(stream, sr, tuple_awaitable);
    co_return !ec && keep_alive;
}

// Half-closes the sending side, then reads and discards what the client still sends. Reading stops
// at a 5 s expiry or after about kBridgeBodyLimit plus one buffer, so a client that keeps sending
// cannot hold the connection.
awaitable<void> linger(beast::tcp_stream& stream) {
    beast::error_code ec;
    stream.socket().shutdown(tcp::socket::shutdown_send, ec);
    stream.expires_after(std::chrono::seconds(5));
    std::vector<char> sink(65536);
    std::size_t drained = 0;
    while (drained <= kBridgeBodyLimit + 65536) {
        auto [err, n] = co_await stream.async_read_some(asio::buffer(sink), tuple_awaitable);
        if (err) break;
        drained += n;
    }
}

// Handles the requests of one connection in sequence until a head is late, an answer rules out
// keep-alive, or a relay ends the connection.
awaitable<void> serve(std::shared_ptr<State> st, std::shared_ptr<beast::tcp_stream> stream) {
    beast::flat_buffer buffer;
    for (;;) {
        if (st->stopped) co_return;
        bhttp::request_parser<bhttp::string_body> parser;
        parser.header_limit(kHeaderLimit);
        // No body limit while only the head is read; the real limit is set once the head has
        // passed judge_head.
        parser.body_limit(boost::none);
        // Each head must arrive within head_timeout. The expiry is then lifted, because the body
        // read and the streamed relay may take long.
        stream->expires_after(st->settings.head_timeout);
        if (auto [ec, n] = co_await bhttp::async_read_header(*stream, buffer, parser, tuple_awaitable); ec) co_return;
        stream->expires_never();
        const auto& head = parser.get();
        const unsigned version = head.version();
        const bool keep_alive = head.keep_alive();
        unsigned status = judge_head(*st, head);
        if (status == 0) {
            // A declared length above kBridgeBodyLimit is refused without being read. A body
            // without a declared length is read under the limit, and a read failure also gives
            // 413.
            if (auto length = parser.content_length(); length && *length > kBridgeBodyLimit) {
                status = 413;
            } else {
                parser.body_limit(kBridgeBodyLimit);
                if (auto [ec, n] = co_await bhttp::async_read(*stream, buffer, parser, tuple_awaitable); ec) status = 413;
            }
        }
        if (status != 0) {
            // A body left unread would be taken for the next request: such a connection ends here, after
            // the client has had the chance to read the answer instead of a reset.
            if (co_await answer_status(*stream, status, version, keep_alive && parser.is_done())) continue;
            co_await linger(*stream);
            co_return;
        }
        auto request = parser.release();
        if (!co_await relay(st, *stream, request)) co_return;
    }
}

awaitable<void> accept_loop(std::shared_ptr<State> st) {
    while (!st->stopped) {
        // When active reaches max_connections, nothing more is accepted until a serve ends and
        // cancels room.
        if (st->active >= st->settings.max_connections) {
            // A connection ends at the latest when its next request head is late.
            st->room.expires_at(asio::steady_timer::time_point::max());
            co_await st->room.async_wait(tuple_awaitable);
            continue;
        }
        auto [ec, socket] = co_await st->acceptor.async_accept(tuple_awaitable);
        // stop closes the acceptor, so an accept that completes after it ends the loop instead of
        // leading to a back-off.
        if (st->stopped) break;
        if (ec) {
            // Out of descriptors, or a connection gone before it was taken: the listener itself still works.
            st->room.expires_after(kAcceptBackoff);
            co_await st->room.async_wait(tuple_awaitable);
            continue;
        }
        auto stream = std::make_shared<beast::tcp_stream>(std::move(socket));
        st->connections.remove_if([](const auto& w) { return w.expired(); });
        st->connections.push_back(stream);
        ++st->active;
        // This handler runs however serve ends, by exception too, so active drops and a waiting
        // loop is woken.
        asio::co_spawn(st->executor, serve(st, stream), [st](std::exception_ptr) {
            --st->active;
            st->room.cancel();
        });
    }
    // The loop only leaves once stopped is set; stop does nothing when it has already run.
    st->stop();
}

// Two UUID v4 strings without hyphens: 64 hex characters, used as the per-run token.
std::string token_from_uuids() {
    std::string token;
    for (int i = 0; i < 2; ++i)
        for (char c : config_file::new_uuid_v4())
            if (c != '-') token += c;
    return token;
}

}  // namespace

// The length check returns early. CRYPTO_memcmp then compares equal-length values in a time that
// does not depend on where they differ.
bool same_secret(std::string_view a, std::string_view b) {
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::expected<std::unique_ptr<HttpBridge>, std::string> HttpBridge::start(asio::io_context& io, BridgeSettings settings) {
    auto st = std::make_shared<State>(io);
    beast::error_code ec;
    // Port 0 lets the system pick a free loopback port, which local_endpoint reads back.
    const tcp::endpoint where(asio::ip::make_address_v4("127.0.0.1"), 0);
    st->acceptor.open(where.protocol(), ec);
    if (!ec) st->acceptor.bind(where, ec);
    if (!ec) st->acceptor.listen(asio::socket_base::max_listen_connections, ec);
    tcp::endpoint bound;
    if (!ec) bound = st->acceptor.local_endpoint(ec);
    // Any failing step returns its error message, and the acceptor goes away with st.
    if (ec) return std::unexpected(ec.message());

    std::unique_ptr<HttpBridge> bridge(new HttpBridge);
    bridge->port_ = bound.port();
    bridge->base_url_ = "http://127.0.0.1:" + std::to_string(bound.port()) + "/v1";
    bridge->token_ = token_from_uuids();
    // The bridge keeps the bare token, while State holds the full header value that judge_head
    // compares.
    st->expected_authorization = "Bearer " + bridge->token_;
    st->settings = std::move(settings);
    bridge->state_ = st;
    // The accept loop holds its own shared_ptr to State, so State lives until the loop and every
    // serve coroutine end, even after the HttpBridge is destroyed.
    asio::co_spawn(io, accept_loop(st), asio::detached);
    return bridge;
}

HttpBridge::~HttpBridge() {
    // Destruction stops listening and aborts live connections and upstream threads; State itself
    // lives on in the coroutines that still hold it.
    if (state_) state_->stop();
}

}  // namespace norvex::runtime
