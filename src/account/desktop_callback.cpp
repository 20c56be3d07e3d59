/*
 * Runs the loopback listener of a browser sign-in on one detached Boost.Asio loop thread.
 * Callback::bind opens an IPv4 loopback acceptor on a free port and spawns a ListenerTask
 * coroutine. That coroutine accepts up to kMaxConnections connections, reads each request head
 * under a per-connection timer and checks it with parse_request. The first ending (a code, an
 * error, the overall timer or an abort) is stored once under the task's lock and closes the
 * acceptor, the timers and the current socket. The socket that carried a code goes to respond,
 * which holds the browser until the shared Outcome is closed by Callback::finish or the Callback's
 * destructor, then redirects it.
 */
#include "account/desktop_callback.hpp"

#include <boost/asio.hpp>
#include <boost/asio/experimental/as_tuple.hpp>

#include <functional>
#include <mutex>
#include <thread>

#include "account/secrets.hpp"
#include "formats/url.hpp"

namespace norvex::account {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using asio::awaitable;
using asio::use_awaitable;
// Makes a failed operation hand back its error code in a tuple instead of throwing, so every
// co_await below checks ec itself.
constexpr auto tuple_awaitable = asio::experimental::as_tuple(asio::use_awaitable);

namespace {

// The answer to a connection whose head ended early, grew too large or was unacceptable; it has no
// body and asks the peer to close.
constexpr std::string_view kBadRequest =
    "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n";
// Upper bound in bytes on a request head, checked before each chunk is appended.
constexpr std::size_t kMaxHead = 8192;
// Accept attempts per listener, including connections dropped for a non-loopback peer; once 16
// have been taken, the next round ends the listener with an error.
constexpr int kMaxConnections = 16;

// Every listener and responder runs on one loop thread that lives as long as the process.
asio::io_context& loop() {
    // Built once on first use and never deleted; the work guard keeps run() from returning while
    // nothing is queued, so the io_context stays usable until process exit.
    static auto* runtime = [] {
        struct Runtime {
            asio::io_context io;
            asio::executor_work_guard<asio::io_context::executor_type> guard{io.get_executor()};
        };
        auto* r = new Runtime;
        std::thread([r] { r->io.run(); }).detach();
        return r;
    }();
    return runtime->io;
}

// ASCII-only case-insensitive comparison for header names; bytes outside A–Z compare as they are.
bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// Strips spaces and tabs only, the whitespace allowed around a header value.
std::string_view trim_ws(std::string_view s) {
    auto ws = [](char c) { return c == ' ' || c == '\t'; };
    while (!s.empty() && ws(s.front())) s.remove_prefix(1);
    while (!s.empty() && ws(s.back())) s.remove_suffix(1);
    return s;
}

// Splits on every occurrence of `by` and keeps empty pieces, e.g. "a  b" on " " gives "a", "",
// "b"; an empty input gives one empty piece, so the result is never empty and lines[0] below
// always exists.
std::vector<std::string_view> split(std::string_view s, std::string_view by) {
    std::vector<std::string_view> out;
    for (;;) {
        auto at = s.find(by);
        if (at == std::string_view::npos) {
            out.push_back(s);
            return out;
        }
        out.push_back(s.substr(0, at));
        s.remove_prefix(at + by.size());
    }
}

// A code must be 16 to 512 characters of ASCII letters, digits, '-' and '_'; anything else makes
// the whole request unacceptable.
bool code_shape(std::string_view code) {
    if (code.size() < 16 || code.size() > 512) return false;
    for (char c : code)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
            return false;
    return true;
}

// Decodes %XX only when both following characters are hex digits; otherwise the '%' stays a
// literal byte, so "%zz" stays "%zz".
std::string percent_decode(std::string_view s) {
    std::string out;
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
            out += char(hex(s[i + 1]) * 16 + hex(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

}  // namespace

// '+' is turned into a space before percent-decoding, so an encoded %2B still ends up as '+'.
// Empty pieces from "&&" are dropped and a piece without '=' gets an empty value: "a=1&&b" gives
// (a,"1") and (b,"").
std::vector<std::pair<std::string, std::string>> form_decode(std::string_view query) {
    std::vector<std::pair<std::string, std::string>> pairs;
    for (auto piece : split(query, "&")) {
        if (piece.empty()) continue;
        std::string part(piece);
        for (char& c : part)
            if (c == '+') c = ' ';
        auto eq = part.find('=');
        std::string name = eq == std::string::npos ? part : part.substr(0, eq);
        std::string value = eq == std::string::npos ? std::string() : part.substr(eq + 1);
        pairs.emplace_back(percent_decode(name), percent_decode(value));
    }
    return pairs;
}

std::optional<std::string> parse_request(std::string_view bytes, std::uint16_t port, std::string_view path,
                                         std::string_view state) {
    // Walks the whole buffer with next_scalar and rejects it as soon as any step reports a
    // negative value.
    for (std::size_t i = 0; i < bytes.size();)
        if (next_scalar(bytes, i) < 0) return std::nullopt;
    auto end = bytes.find("\r\n\r\n");
    // The blank line must close the buffer; any bytes after it, such as a body or a second
    // request, reject the head.
    if (end == std::string_view::npos || end + 4 != bytes.size()) return std::nullopt;
    auto lines = split(bytes.substr(0, end), "\r\n");
    auto request_line = split(lines[0], " ");
    // Exactly three space-separated parts, so a doubled space, which adds an empty part, is
    // rejected.
    if (request_line.size() != 3 || request_line[0] != "GET" || request_line[2] != "HTTP/1.1") return std::nullopt;
    std::string_view target = request_line[1];
    if (target.empty() || target[0] != '/' || (target.starts_with("//") && target != "/") ||
        target.find('#') != std::string_view::npos)
        return std::nullopt;
    std::string host = "127.0.0.1:" + std::to_string(port);
    int hosts = 0;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        auto colon = lines[i].find(':');
        // Every header line needs a colon, so a folded or malformed line rejects the head.
        if (colon == std::string_view::npos) return std::nullopt;
        std::string_view name = lines[i].substr(0, colon);
        if (iequals(name, "host")) {
            if (trim_ws(lines[i].substr(colon + 1)) != host) return std::nullopt;
            ++hosts;
        } else if (iequals(name, "content-length") || iequals(name, "transfer-encoding")) {
            return std::nullopt;
        }
    }
    // Both a missing Host and a repeated one fail, even when every copy matches.
    if (hosts != 1) return std::nullopt;
    auto url = formats::parse_url("http://" + host + std::string(target));
    // The URL parser only splits path and query here; the pathname must equal the expected path
    // exactly.
    if (!url || url->pathname() != path) return std::nullopt;
    auto pairs = form_decode(url->query.value_or(""));
    // Any extra or repeated parameter makes the count differ from two and rejects the request
    // before the loop.
    if (pairs.size() != 2) return std::nullopt;
    std::optional<std::string> code;
    bool state_seen = false;
    for (auto& [name, value] : pairs) {
        // Each name may be taken once; a second code, a malformed code, a wrong state or an
        // unknown name reaches the else branch and rejects.
        if (name == "code" && !code && code_shape(value)) {
            code = value;
        } else if (name == "state" && !state_seen && value == state) {
            state_seen = true;
        } else {
            return std::nullopt;
        }
    }
    if (!code || !state_seen) return std::nullopt;
    return code;
}

// Shared by the Callback, the sending end, and respond, the waiting end. closed with an empty
// value means the sign-in was dropped without a result, which respond treats as failure.
struct Callback::Outcome {
    std::mutex lock;
    std::optional<bool> value;
    bool closed = false;
    std::function<void()> wake;

    // Only the first close counts. wake is copied under the lock and posted afterwards, so the
    // timer cancel runs on the loop thread and never while this mutex is held.
    void close(std::optional<bool> result) {
        std::function<void()> notify;
        {
            std::lock_guard guard(lock);
            if (closed) return;
            value = result;
            closed = true;
            notify = wake;
        }
        if (notify) asio::post(loop(), notify);
    }
};

// Held through shared_ptr by the ListenerHandle, the run coroutine and each timer handler, so it
// lives until the last of them is done. After construction, only the loop thread touches members
// other than lock_ and result_.
class ListenerTask : public std::enable_shared_from_this<ListenerTask> {
public:
    ListenerTask(tcp::acceptor acceptor, std::string path, std::string state, std::uint16_t port,
                 std::string site_origin, CallbackLimits limits, std::shared_ptr<Callback::Outcome> receiver)
        : acceptor_(std::move(acceptor)), overall_(loop()), connection_timer_(loop()), path_(std::move(path)),
          state_(std::move(state)), port_(port), site_origin_(std::move(site_origin)), limits_(limits),
          receiver_(std::move(receiver)) {}

    std::optional<ListenerResult> result() const {
        std::lock_guard guard(lock_);
        return result_;
    }

    void abort() {
        // Posts instead of ending directly, because end closes the acceptor and the socket that
        // the loop thread is using.
        asio::post(loop(), [self = shared_from_this()] { self->end(ListenerResult{.aborted = true}); });
    }

    static awaitable<void> run(std::shared_ptr<ListenerTask> self) {
        self->overall_.expires_after(self->limits_.overall);
        // Only a real expiry reports the expiry error; the cancel done by end arrives with an
        // error code and is ignored.
        self->overall_.async_wait([self](boost::system::error_code ec) {
            if (!ec) self->end(ListenerResult{.error = "DESKTOP_AUTH_EXPIRED_OR_INVALID"});
        });
        int accepted = 0;
        for (;;) {
            if (self->ended()) co_return;
            // Counted before the accept, so the listener ends on the round after its sixteenth
            // connection.
            if (accepted >= kMaxConnections) {
                self->end(ListenerResult{.error = "登录回调请求过多，请重新登录。"});
                co_return;
            }
            ++accepted;
            auto [ec, socket] = co_await self->acceptor_.async_accept(tuple_awaitable);
            // end may have run while the accept was pending; the closed acceptor then completes
            // with an error, and returning here leaves the earlier result in place.
            if (self->ended()) co_return;
            if (ec) {
                self->end(ListenerResult{.error = "登录回调监听失败。"});
                co_return;
            }
            boost::system::error_code peer_ec;
            auto peer = socket.remote_endpoint(peer_ec);
            if (peer_ec || !peer.address().is_v4() || peer.address().to_v4() != asio::ip::address_v4::loopback()) {
                socket.close(peer_ec);
                continue;
            }
            // receive is awaited here, so only one connection is read at a time.
            auto code = co_await self->receive(std::move(socket));
            if (code) {
                // The socket and the receiver are moved out before end, so the close that end
                // applies to current_ does not reach the connection the browser is waiting on.
                auto connection = std::move(self->current_);
                self->current_.reset();
                auto receiver = std::move(self->receiver_);
                self->end(ListenerResult{.code = std::move(*code)});
                // respond runs as its own coroutine, so run can finish while the browser is held
                // for up to result_wait.
                if (connection && receiver)
                    asio::co_spawn(loop(), respond(std::move(*connection), std::move(receiver), self->limits_.result_wait,
                                                   self->site_origin_),
                                   asio::detached);
                co_return;
            }
        }
    }

private:
    bool ended() const {
        std::lock_guard guard(lock_);
        return result_.has_value();
    }

    // Runs on the loop thread. The first ending wins.
    void end(ListenerResult result) {
        {
            std::lock_guard guard(lock_);
            if (result_) return;
            result_ = std::move(result);
        }
        // Closing the acceptor and the current socket and cancelling both timers makes the pending
        // accept and any read fail, which unwinds run and receive.
        boost::system::error_code ignored;
        acceptor_.close(ignored);
        overall_.cancel();
        connection_timer_.cancel();
        if (current_) current_->close(ignored);
    }

    // One connection under the per-connection limit; the socket stays in current_ when a code comes back.
    awaitable<std::optional<std::string>> receive(tcp::socket socket) {
        current_.emplace(std::move(socket));
        // The serial ties the timer handler to this connection, so a handler left over from an
        // earlier connection finds a different count and closes nothing.
        std::uint64_t serial = ++connections_;
        connection_timer_.expires_after(limits_.per_connection);
        connection_timer_.async_wait([self = shared_from_this(), serial](boost::system::error_code ec) {
            boost::system::error_code ignored;
            if (!ec && self->connections_ == serial && self->current_) self->current_->close(ignored);
        });
        std::string head;
        char chunk[1024];
        std::optional<std::string> code;
        bool answer_bad_request = false;
        for (;;) {
            auto [ec, n] = co_await current_->async_read_some(asio::buffer(chunk), tuple_awaitable);
            // A peer that closes before a full head gets kBadRequest; other read errors, such as
            // the close done by the timer or by end, just drop the connection.
            if (ec == asio::error::eof) {
                answer_bad_request = true;
                break;
            }
            if (ec) break;
            // Checked before appending, so head never grows past kMaxHead.
            if (head.size() + n > kMaxHead) {
                answer_bad_request = true;
                break;
            }
            head.append(chunk, n);
            // The head is parsed as soon as the blank line shows up; because parse_request needs
            // that line at the very end, any bytes read past it make the request fail.
            if (head.size() >= 4 && head.find("\r\n\r\n") != std::string::npos) {
                code = parse_request(head, port_, path_, state_);
                answer_bad_request = !code;
                break;
            }
        }
        if (code) {
            connection_timer_.cancel();
            co_return code;
        }
        // The 400 answer is written only while the socket is still open, and the connection is
        // closed afterwards whatever the write returned.
        if (answer_bad_request && current_ && current_->is_open())
            co_await asio::async_write(*current_, asio::buffer(kBadRequest), tuple_awaitable);
        connection_timer_.cancel();
        boost::system::error_code ignored;
        if (current_) current_->close(ignored);
        current_.reset();
        co_return std::nullopt;
    }

    // Stores a wake callback in the outcome that cancels this timer, so a close ends the wait
    // early. closed is checked under the lock before each wait, so a close that came before wake
    // was set is still seen.
    static awaitable<void> respond(tcp::socket socket, std::shared_ptr<Callback::Outcome> outcome,
                                   std::chrono::milliseconds wait, std::string site_origin) {
        auto timer = std::make_shared<asio::steady_timer>(loop());
        timer->expires_after(wait);
        {
            std::lock_guard guard(outcome->lock);
            outcome->wake = [weak = std::weak_ptr<asio::steady_timer>(timer)] {
                if (auto t = weak.lock()) t->cancel();
            };
        }
        bool success = false;
        for (;;) {
            {
                std::lock_guard guard(outcome->lock);
                if (outcome->closed) {
                    success = outcome->value.value_or(false);
                    break;
                }
            }
            // A cancel from wake loops back to read closed, while a plain expiry leaves success
            // false.
            auto [ec] = co_await timer->async_wait(tuple_awaitable);
            if (!ec) break;  // 90 seconds without a result
        }
        // Only finish(true) yields result=success; a dropped Callback or the timeout both send the
        // browser to the failure result.
        std::string reply = "HTTP/1.1 303 See Other\r\nLocation: " + site_origin + "/desktop/authorize?result=" +
                            (success ? "success" : "failure") +
                            "\r\nContent-Length: 0\r\nCache-Control: no-store\r\n"
                            "Content-Security-Policy: default-src 'none'; frame-ancestors 'none'\r\n"
                            "Referrer-Policy: no-referrer\r\nX-Content-Type-Options: nosniff\r\nConnection: close\r\n\r\n";
        co_await asio::async_write(socket, asio::buffer(reply), tuple_awaitable);
        boost::system::error_code ignored;
        socket.shutdown(tcp::socket::shutdown_both, ignored);
        socket.close(ignored);
    }

    tcp::acceptor acceptor_;
    asio::steady_timer overall_;
    asio::steady_timer connection_timer_;
    std::optional<tcp::socket> current_;
    std::uint64_t connections_ = 0;
    std::string path_, state_;
    std::uint16_t port_;
    std::string site_origin_;
    CallbackLimits limits_;
    std::shared_ptr<Callback::Outcome> receiver_;
    mutable std::mutex lock_;
    std::optional<ListenerResult> result_;
};

// A handle without a task and a task that is still running both give none.
std::optional<ListenerResult> ListenerHandle::result() const { return task_ ? task_->result() : std::nullopt; }

void ListenerHandle::abort() const {
    if (task_) task_->abort();
}

std::expected<std::unique_ptr<Callback>, std::string> Callback::bind(std::string callback_path,
                                                                     std::string callback_state,
                                                                     std::string site_origin, CallbackLimits limits) {
    boost::system::error_code ec;
    tcp::acceptor acceptor(loop());
    acceptor.open(tcp::v4(), ec);
    if (!ec) acceptor.bind(tcp::endpoint(asio::ip::address_v4::loopback(), 0), ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return std::unexpected(std::string("无法创建本地安全登录回调。"));
    auto local = acceptor.local_endpoint(ec);
    if (ec) {
        acceptor.close(ec);
        return std::unexpected(std::string("无法读取登录回调端口。"));
    }
    std::uint16_t port = local.port();
    // The same Outcome goes to the task, for respond, and to the Callback, for finish and the
    // destructor.
    auto outcome = std::make_shared<Outcome>();
    auto task = std::make_shared<ListenerTask>(std::move(acceptor), callback_path, callback_state, port,
                                               std::move(site_origin), limits, outcome);
    // The task is started on the loop before the Callback is returned; the caller learns the port
    // from callback_port.
    asio::co_spawn(loop(), ListenerTask::run(task), asio::detached);
    return std::unique_ptr<Callback>(new Callback(std::move(callback_path), std::move(callback_state), port,
                                                  ListenerHandle(task), std::move(outcome)));
}

// Aborts the listener and closes the outcome with no result, so a browser held by respond is
// redirected to the failure result; after finish, outcome_ is null and only the abort runs.
Callback::~Callback() {
    listener_.abort();
    if (outcome_) outcome_->close(std::nullopt);
}

// Resetting outcome_ means later calls and the destructor cannot replace the first result.
void Callback::finish(bool success) {
    if (!outcome_) return;
    outcome_->close(success);
    outcome_.reset();
}

}  // namespace norvex::account
