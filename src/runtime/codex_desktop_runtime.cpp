/*
 * Runs the native executable named by the environment in place of this process; when the arguments
 * ask for the app server, it starts it with provider settings forced onto a local HTTP bridge and
 * relays newline-framed JSON between the caller's descriptors and the child. Before relaying,
 * authenticate forwards the caller's initialize request, reads the child's configuration back to
 * confirm the overrides took effect, and logs in with the bridge token; the caller sees its
 * initialize reply only after that. Afterwards input_relay refuses or route-checks requests and
 * batches the rest to the child, while output_relay takes route-check replies, extends model lists
 * and batches lines back. Both relays share one Run object: its two LineReaders keep what the
 * handshake read ahead, its single pending slot links a route check to its reply, and its
 * AsyncMutex keeps refusal replies from landing inside relayed lines.
 */
#include "runtime/codex_desktop_runtime.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <boost/asio.hpp>
#include <boost/asio/experimental/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>

#include <cstdio>
#include <cstring>
#include <deque>
#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

#include "runtime/foreground.hpp"
#include "runtime/http_bridge.hpp"
#include "runtime/model_catalog.hpp"
#include "runtime/request_filter.hpp"
#include "config/config_file.hpp"

namespace norvex::runtime {

namespace asio = boost::asio;
using asio::awaitable;
using nlohmann::json;
using Descriptor = asio::posix::stream_descriptor;
// Completion token that yields the error code and result as a tuple instead of throwing, so end of
// input and write failures are checked inline.
constexpr auto tuple_awaitable = asio::experimental::as_tuple(asio::use_awaitable);

namespace {

constexpr std::string_view kStartProgram = "无法启动 Codex 内置程序。";
constexpr std::string_view kBridgeFailed = "无法启动 Codex Desktop 本机传输服务。";
constexpr std::string_view kHelpFailed = "无法读取 Codex 内置服务配置。";
constexpr std::string_view kStartServer = "无法启动 Codex 内置服务。";
constexpr std::string_view kNoInput = "无法打开 Codex 服务输入。";
constexpr std::string_view kNoOutput = "无法打开 Codex 服务输出。";
constexpr std::string_view kHandshakeTimeout = "Codex Desktop 接入初始化超时。";
constexpr std::string_view kHandshakeFailed = "Codex Desktop 未能加载临时接入凭据；原配置未改动。";
constexpr std::string_view kInputBroken = "Codex 服务输入已断开。";
constexpr std::string_view kOutputBroken = "Codex 服务输出已断开。";
constexpr std::string_view kNoExitStatus = "无法读取 Codex 服务退出状态。";

// A batch that has grown to this size is written even while more lines are already waiting.
constexpr std::size_t kBatch = 65536;
// Ids of the two requests the handshake sends itself; reply_to matches replies by id alone, so an
// initialize request carrying either id is refused.
constexpr std::string_view kConfigCheckId = "norvex-desktop-config-check";
constexpr std::string_view kLoginId = "norvex-desktop-ephemeral-login";

std::unexpected<std::string> message(std::string_view text) { return std::unexpected(std::string(text)); }

// ---- line framing ----------------------------------------------------------------------------------------

struct Read {
    // Piece and Tail: parts of a line over the limit, the Tail ending with its newline.
    enum class Kind { Line, End, Partial, TooLong, Error, Piece, Tail } kind;
    // The bytes read; empty for End, TooLong and Error.
    std::string line;
};

// Reads newline-ended lines through one buffer, so whatever was read ahead stays for the next reader.
class LineReader {
public:
    // Holds a reference, so the descriptor must outlive the reader.
    explicit LineReader(Descriptor& d) : d_(d) {}

    // A line of at most `limit` bytes, newline included. Partial: input ended inside a line (its bytes given).
    awaitable<Read> next(std::size_t limit) {
        for (;;) {
            // The search resumes at scanned_, because bytes before it were already checked and
            // held no newline.
            if (const void* nl = std::memchr(buf_.data() + scanned_, '\n', buf_.size() - scanned_)) {
                // One past the newline, as an index into buf_.
                const std::size_t end = static_cast<const char*>(nl) - buf_.data() + 1;
                // The limit counts the newline: with limit 10, ten bytes plus a newline give 11 >
                // 10 and TooLong. Nothing is consumed, which next_piece relies on to hand these
                // bytes over as the first Piece.
                if (end - start_ > limit) co_return Read{Read::Kind::TooLong, {}};
                co_return Read{Read::Kind::Line, take(end)};
            }
            // Every buffered byte has now been searched.
            scanned_ = buf_.size();
            // With no newline yet and `limit` bytes held, the line would already exceed the limit
            // once its newline arrives (limit 10, ten bytes held, at least 11 in total).
            if (buf_.size() - start_ >= limit) co_return Read{Read::Kind::TooLong, {}};
            // Drops the consumed prefix once it is at least half the buffer, so the erase cost
            // stays proportional to the bytes read.
            if (start_ > 0 && start_ * 2 >= buf_.size()) {
                buf_.erase(0, start_);
                scanned_ -= start_;
                start_ = 0;
            }
            const std::size_t had = buf_.size();
            // Grows by one chunk and reads into the new tail; the next line trims it back to the
            // bytes that actually arrived.
            buf_.resize(had + kChunk);
            auto [ec, n] = co_await d_.async_read_some(asio::buffer(buf_.data() + had, kChunk), tuple_awaitable);
            buf_.resize(had + n);
            // End of file, or a zero-byte read, ends the input.
            if (ec == asio::error::eof || (!ec && n == 0)) {
                // End only when no unconsumed bytes remain; otherwise the unterminated rest comes
                // back as Partial.
                if (buf_.size() == start_) co_return Read{Read::Kind::End, {}};
                co_return Read{Read::Kind::Partial, take(buf_.size())};
            }
            if (ec) co_return Read{Read::Kind::Error, {}};
        }
    }

    // Like next(), but a line over `limit` is not refused: it comes in parts (Piece ... Tail, or Partial when
    // the input ends inside it), so no more than about `limit` bytes are ever held.
    awaitable<Read> next_piece(std::size_t limit) {
        // Until a TooLong is seen, lines come whole from next().
        if (!over_limit_) {
            Read read = co_await next(limit);
            if (read.kind != Read::Kind::TooLong) co_return read;
            // From here on the reader is inside an over-limit line, and the bytes next() left
            // buffered are handed out as the first Piece.
            over_limit_ = true;
        }
        // With the buffer drained, it is replaced by one fresh chunk, so at most about a chunk of
        // the long line is held at a time.
        if (start_ == buf_.size()) {
            buf_.resize(kChunk);
            start_ = scanned_ = 0;
            auto [ec, n] = co_await d_.async_read_some(asio::buffer(buf_.data(), buf_.size()), tuple_awaitable);
            buf_.resize(n);
            // Input ended inside the long line: Partial with no bytes, and the mode is cleared.
            if (ec == asio::error::eof || (!ec && n == 0)) {
                over_limit_ = false;
                co_return Read{Read::Kind::Partial, {}};
            }
            if (ec) co_return Read{Read::Kind::Error, {}};
        }
        const void* nl = std::memchr(buf_.data() + start_, '\n', buf_.size() - start_);
        // The over-limit mode lasts until a newline is found.
        over_limit_ = nl == nullptr;
        // Piece hands out all the buffered bytes; Tail below stops after the newline, leaving any
        // later bytes for the next call.
        if (!nl) co_return Read{Read::Kind::Piece, take(buf_.size())};
        co_return Read{Read::Kind::Tail, take(static_cast<const char*>(nl) - buf_.data() + 1)};
    }

    // True when the next line is already in the buffer, so reading it will not wait.
    bool has_line() {
        // A found newline is not recorded in scanned_, so next() finds it again without a rescan
        // from the start.
        if (std::memchr(buf_.data() + scanned_, '\n', buf_.size() - scanned_)) return true;
        scanned_ = buf_.size();
        return false;
    }

private:
    static constexpr std::size_t kChunk = 65536;

    // The buffered bytes up to `end`. A long run that ends the buffer is handed over whole rather than
    // copied, so it is held once and its memory goes with it.
    std::string take(std::size_t end) {
        std::string out;
        // A run that ends the buffer and exceeds one chunk (say 200 KiB at end of input) is moved
        // out rather than copied.
        if (end == buf_.size() && end - start_ > kChunk) {
            // The consumed prefix is removed first, so the moved string starts at the line.
            buf_.erase(0, start_);
            out = std::exchange(buf_, std::string());
            start_ = scanned_ = 0;
        } else {
            out = buf_.substr(start_, end - start_);
            // Both offsets move past the taken bytes; the rest stays for the next call.
            start_ = scanned_ = end;
        }
        return out;
    }

    Descriptor& d_;
    std::string buf_;
    // start_ is the first unconsumed byte, scanned_ the first byte not yet searched for a newline;
    // start_ <= scanned_ <= buf_.size().
    std::size_t start_ = 0, scanned_ = 0;
    bool over_limit_ = false;  // inside a line over the limit
};

// One framed JSON message with its raw line, or the end of input, or anything else (bad).
struct Frame {
    enum class Kind { Line, End, Bad } kind = Kind::Bad;
    std::string line;
    json value;
    // Set by parse_message when the line's JSON repeats a member name.
    bool repeated_member = false;
    explicit operator bool() const { return kind == Kind::Line; }
};

awaitable<Frame> frame(LineReader& reader) {
    // Lines over kLineLimit, input ending inside a line and read errors all become Bad below.
    Read read = co_await reader.next(kLineLimit);
    if (read.kind == Read::Kind::End) co_return Frame{Frame::Kind::End};
    if (read.kind != Read::Kind::Line) co_return Frame{};
    bool repeated = false;
    // parse_message fills `repeated` alongside the parsed value.
    auto value = parse_message(read.line, repeated);
    if (!value) co_return Frame{};
    co_return Frame{Frame::Kind::Line, std::move(read.line), std::move(*value), repeated};
}

awaitable<bool> write_all(Descriptor& d, std::string_view bytes) {
    // async_write completes only when the whole buffer is written or an error occurs.
    auto [ec, n] = co_await asio::async_write(d, asio::buffer(bytes.data(), bytes.size()), tuple_awaitable);
    co_return !ec;
}

// An asynchronous lock for one thread: writers to Codex Desktop take turns, so lines never interleave.
class AsyncMutex {
public:
    explicit AsyncMutex(asio::any_io_executor ex) : ex_(std::move(ex)) {}
    awaitable<void> lock() {
        // Uncontended: the caller holds the lock at once.
        if (!locked_) {
            locked_ = true;
            co_return;
        }
        // A timer that never expires by itself; the waiter resumes only when unlock() cancels it.
        auto waiter = std::make_shared<asio::steady_timer>(ex_, asio::steady_timer::time_point::max());
        waiters_.push_back(waiter);
        co_await waiter->async_wait(tuple_awaitable);  // handed over by unlock()
    }
    void unlock() {
        // With no waiter the lock is released; otherwise locked_ stays true and ownership passes
        // straight to the oldest waiter.
        if (waiters_.empty()) {
            locked_ = false;
            return;
        }
        auto next = std::move(waiters_.front());
        waiters_.pop_front();
        // Cancelling completes that waiter's async_wait, resuming it as the new holder in arrival
        // order.
        next->cancel();
    }

private:
    asio::any_io_executor ex_;
    bool locked_ = false;
    std::deque<std::shared_ptr<asio::steady_timer>> waiters_;
};

// ---- one app server run ------------------------------------------------------------------------------------

struct RouteSlot {
    explicit RouteSlot(asio::any_io_executor ex) : timer(std::move(ex)) {}
    // Expires after the route timeout, or is cancelled early by output_relay when the reply
    // arrives, or by close_all.
    asio::steady_timer timer;
    // Empty when the wait ended without a reply.
    std::optional<json> reply;
};

enum class Handshake { Success, Refusal, Failure };

struct Run {
    // Takes ownership of the four descriptors; the readers are bound to the descriptors declared
    // before them.
    Run(asio::io_context& io, int desk_in_fd, int desk_out_fd, int native_in_fd, int native_out_fd)
        : desk_in(io, desk_in_fd),
          desk_out(io, desk_out_fd),
          native_in(io, native_in_fd),
          native_out(io, native_out_fd),
          desk_reader(desk_in),
          native_reader(native_out),
          out_lock(io.get_executor()) {}

    // desk_in and desk_out are copies of the caller's descriptors; native_in is the child's stdin
    // and native_out its stdout.
    Descriptor desk_in, desk_out, native_in, native_out;
    // The handshake and the relays read through these same readers, so lines buffered during the
    // handshake are not lost.
    LineReader desk_reader, native_reader;
    AsyncMutex out_lock;
    ModelCatalogRequests catalog;
    // At most one route check is outstanding: input_relay waits for each before reading further.
    // Holds the check id and its slot.
    std::optional<std::pair<std::string, std::shared_ptr<RouteSlot>>> pending;

    // Point at objects owned by run_server, which outlive io.run().
    const Connection* connection = nullptr;
    const ProviderOverrides* table = nullptr;
    std::string base_url, token;
    std::chrono::milliseconds route_timeout{};

    void close_all() {
        boost::system::error_code ignored;
        for (Descriptor* d : {&desk_in, &desk_out, &native_in, &native_out}) d->close(ignored);
        // Wakes a route_check still waiting on its timer so its coroutine can finish.
        if (pending) pending->second->timer.cancel();
    }
};

// Through out_lock, so this line cannot land between the pieces of a long line output_relay is
// streaming.
awaitable<bool> to_desktop(Run& r, std::string_view line) {
    co_await r.out_lock.lock();
    const bool ok = co_await write_all(r.desk_out, line);
    r.out_lock.unlock();
    co_return ok;
}

bool reserved_id(const json& id) { return id == kConfigCheckId || id == kLoginId; }

// Reads the native app server's lines until the reply with that id; none on any other outcome.
awaitable<Frame> reply_to(Run& r, const json& id) {
    // Lines from the child with other ids, and notifications, are read and dropped until the
    // matching reply.
    for (;;) {
        auto f = co_await frame(r.native_reader);
        // End of output or a bad line ends the wait with no reply.
        if (!f) co_return Frame{};
        if (f.value.is_object() && f.value.contains("id") && f.value["id"] == id) co_return f;
    }
}

bool has_result(const json& v) { return v.is_object() && v.contains("result"); }

awaitable<Handshake> authenticate(Run& r) {
    // The first line from the caller must be the initialize request.
    auto first = co_await frame(r.desk_reader);
    // The native app server might read a repeated member differently from the checks below.
    if (!first || first.repeated_member) co_return Handshake::Failure;
    // member_or_null yields null for a missing member, which fails the number-or-string test.
    const json& id = member_or_null(first.value, "id");
    if (!(id.is_number() || id.is_string()) || member_or_null(first.value, "method") != "initialize" ||
        reserved_id(id))
        co_return Handshake::Failure;
    // The raw line goes unchanged, so the child parses the same bytes that were checked.
    if (!co_await write_all(r.native_in, first.line)) co_return Handshake::Failure;

    auto init = co_await reply_to(r, id);
    if (!init) co_return Handshake::Failure;
    // An error reply to initialize is passed back to the caller before the handshake fails.
    if (!has_result(init.value)) {
        co_await write_all(r.desk_out, init.line);
        co_return Handshake::Failure;
    }

    // The initialized notification goes first; the caller's own copy is later dropped by
    // input_relay.
    const std::string check = json{{"id", kConfigCheckId}, {"method", "config/read"}, {"params", json::object()}}.dump();
    if (!co_await write_all(r.native_in, "{\"method\":\"initialized\"}\n") ||
        !co_await write_all(r.native_in, check + "\n"))
        co_return Handshake::Failure;
    auto config_reply = co_await reply_to(r, kConfigCheckId);
    if (!config_reply) co_return Handshake::Failure;
    // Reads the effective configuration from the child to confirm that the -c overrides took
    // effect.
    const json& config = member_or_null(member_or_null(config_reply.value, "result"), "config");
    // Any mismatch in provider, model, base URL, credential store or custom providers means the
    // child would not route through the bridge, so the handshake is refused.
    if (member_or_null(config, "model_provider") != "openai" || member_or_null(config, "model") != r.connection->model ||
        member_or_null(config, "openai_base_url") != r.base_url ||
        member_or_null(config, "cli_auth_credentials_store") != "ephemeral" ||
        !providers_match(config, r.base_url, *r.table))
        co_return Handshake::Refusal;

    // The child logs in with the bridge's token; the connection's API key is given only to the
    // bridge.
    const std::string login =
        json{{"id", kLoginId}, {"method", "account/login/start"}, {"params", {{"apiKey", r.token}, {"type", "apiKey"}}}}
            .dump();
    if (!co_await write_all(r.native_in, login + "\n")) co_return Handshake::Failure;
    auto login_reply = co_await reply_to(r, kLoginId);
    if (!login_reply) co_return Handshake::Failure;
    // The login was answered but not accepted: a refusal rather than a broken channel.
    if (!has_result(login_reply.value)) co_return Handshake::Refusal;
    // The caller's initialize reply is released only after the configuration check and the login
    // succeeded.
    if (!co_await write_all(r.desk_out, init.line)) co_return Handshake::Failure;
    co_return Handshake::Success;
}

// Reaching the deadline counts as failure; the || in relay_and_handshake cancels whichever side
// finishes second.
awaitable<Handshake> timeout(asio::steady_timer& timer) {
    co_await timer.async_wait(tuple_awaitable);
    co_return Handshake::Failure;
}

// None: forward the request. A message: refuse it. Unexpected: the check request could not be written.
awaitable<std::expected<std::optional<std::string_view>, bool>> route_check(Run& r, const json& request) {
    // The slot is shared: output_relay fills it through `pending` while this coroutine waits on
    // its timer.
    auto slot = std::make_shared<RouteSlot>(r.native_in.get_executor());
    const std::string id = new_route_check_id();
    // Registered before the request is written, so a reply that comes back quickly still finds it.
    r.pending.emplace(id, slot);
    if (!co_await write_all(r.native_in, route_check_request(id, request))) {
        r.pending.reset();
        co_return std::unexpected(false);
    }
    // The timer starts only once the request is written.
    slot->timer.expires_after(r.route_timeout);
    co_await slot->timer.async_wait(tuple_awaitable);
    // Still pending means output_relay did not take it; clearing it makes a late reply with this
    // id be dropped.
    if (r.pending && r.pending->second == slot) r.pending.reset();
    // No reply within the timeout: the request is refused.
    if (!slot->reply) co_return std::optional<std::string_view>(kRouteMessage);
    co_return judge_route(request, *slot->reply, *r.table);
}

enum class Ending { Success, Failure };

awaitable<Ending> input_relay(std::shared_ptr<Run> run) {
    Run& r = *run;
    boost::system::error_code ignored;
    std::string batch;
    // Writes whatever is batched; an empty batch counts as success.
    const auto flush = [&]() -> awaitable<bool> {
        const bool ok = batch.empty() || co_await write_all(r.native_in, batch);
        batch.clear();
        co_return ok;
    };
    // Closing the child's stdin lets the child see end of input when the relay stops.
    const auto finish = [&](Ending e) {
        r.native_in.close(ignored);
        return e;
    };
    for (;;) {
        // Lines already waiting go out in one write (same bytes, fewer system calls); nothing waits unsent
        // while the relay waits for input.
        if (!r.desk_reader.has_line() && !co_await flush()) co_return finish(Ending::Failure);
        Frame f = co_await frame(r.desk_reader);
        // End of input from the caller is a normal end of this relay.
        if (f.kind == Frame::Kind::End) co_return finish(Ending::Success);
        if (!f) {
            // Lines batched before the bad one are still sent.
            co_await flush();
            co_return finish(Ending::Failure);
        }
        const json& msg = f.value;
        const bool has_id = msg.is_object() && msg.contains("id");
        // The handshake sent this notification already.
        if (!has_id && member_or_null(msg, "method") == "initialized") continue;

        // A repeated member is refused outright, before any other check.
        auto refusal = f.repeated_member ? std::optional(kRouteMessage) : blocked_request(msg, *r.table);
        if (!refusal && needs_route_check(msg)) {
            // Earlier batched lines go out first, so the child receives requests in their original
            // order relative to the check.
            if (!co_await flush()) co_return finish(Ending::Failure);
            auto checked = co_await route_check(r, msg);
            // The check request could not be written to the child.
            if (!checked) co_return finish(Ending::Failure);
            refusal = *checked;
        }
        if (refusal) {
            // Only a message with an id gets a refusal reply; a refused notification is dropped
            // silently.
            if (has_id && !co_await to_desktop(r, refusal_reply(msg["id"], *refusal))) co_return finish(Ending::Failure);
            continue;
        }
        // Recorded before forwarding, so output_relay knows a model list reply may need extending.
        r.catalog.record(msg);
        batch += f.line;
        if (batch.size() >= kBatch && !co_await flush()) co_return finish(Ending::Failure);
    }
}

awaitable<Ending> output_relay(std::shared_ptr<Run> run) {
    Run& r = *run;
    std::string batch;
    for (;;) {
        // next_piece lets an over-limit line through in parts instead of ending the relay.
        Read read = co_await r.native_reader.next_piece(kLineLimit);
        if (read.kind == Read::Kind::End) co_return Ending::Success;
        if (read.kind == Read::Kind::Error) co_return Ending::Failure;
        if (read.kind == Read::Kind::Piece || read.kind == Read::Kind::Tail) {
            // A line over the limit streams through unparsed (a model list among them stays unmerged); the
            // output stays locked until its end, so no refusal reply lands inside it.
            co_await r.out_lock.lock();
            // Lines batched before the long one are written first to keep their order.
            bool ok = co_await write_all(r.desk_out, batch);
            batch.clear();
            // Writes pieces until the Tail; a Partial or Error ends the loop, as does a failed
            // write.
            while (ok && (ok = co_await write_all(r.desk_out, read.line)) && read.kind == Read::Kind::Piece)
                read = co_await r.native_reader.next_piece(kLineLimit);
            r.out_lock.unlock();
            if (!ok || read.kind == Read::Kind::Error) co_return Ending::Failure;
            // Output ended inside the long line after its bytes were passed on.
            if (read.kind == Read::Kind::Partial) co_return Ending::Success;
            continue;
        }
        // Partial is the final unterminated line; it is relayed, then the relay ends.
        const bool last = read.kind == Read::Kind::Partial;
        std::string line = std::move(read.line);

        // Replies to the runtime's own route checks are consumed here and not passed to the
        // caller.
        if (auto reply = route_check_reply(line)) {
            // A reply whose id does not match the pending check, such as one that arrives after a
            // timeout, is dropped.
            if (r.pending && (*reply)["id"] == r.pending->first) {
                auto slot = std::move(r.pending->second);
                r.pending.reset();
                // Stored before the cancel, so route_check finds the reply when its wait ends.
                slot->reply = std::move(*reply);
                slot->timer.cancel();
            }
        } else {
            // Only a recorded model/list request can make a reply change; nothing else needs parsing.
            if (r.catalog.pending_count() > 0) {
                json value = json::parse(line, nullptr, false);
                // The line is rewritten, with its newline restored, only when extend changed the
                // value.
                if (!value.is_discarded() && r.catalog.extend(value, r.connection->model_ids))
                    line = value.dump() + "\n";
            }
            if (batch.empty()) batch = std::move(line);
            else batch += line;
        }
        // The batch is sent when the output ends, when no further complete line is buffered, or
        // once it reaches kBatch.
        if ((last || !r.native_reader.has_line() || batch.size() >= kBatch) && !batch.empty()) {
            const bool ok = co_await to_desktop(r, batch);
            batch.clear();
            if (!ok) co_return Ending::Failure;
        }
        if (last) co_return Ending::Success;
    }
}

struct Outcome2 {
    // Each is set by its relay's completion handler; empty while that relay runs.
    std::optional<Ending> input, output;
};

awaitable<std::expected<void, std::string>> relay_and_handshake(std::shared_ptr<Run> run,
                                                                std::chrono::milliseconds handshake_timeout) {
    using namespace asio::experimental::awaitable_operators;
    auto ex = co_await asio::this_coro::executor;
    {
        asio::steady_timer limit(ex, handshake_timeout);
        // The || operator runs both and cancels the loser; index 1 means the deadline came first.
        auto result = co_await (authenticate(*run) || timeout(limit));
        if (result.index() == 1) co_return message(kHandshakeTimeout);
        switch (std::get<0>(result)) {
            case Handshake::Success: break;
            case Handshake::Refusal: co_return message(kRouteMessage);
            case Handshake::Failure: co_return message(kHandshakeFailed);
        }
    }

    // Shared with the completion handlers so they can record outcomes after this coroutine has
    // moved on.
    auto ends = std::make_shared<Outcome2>();
    // Never expires by itself; each completion handler cancels it to wake the loop below.
    auto wake = std::make_shared<asio::steady_timer>(ex, asio::steady_timer::time_point::max());
    asio::co_spawn(ex, input_relay(run), [ends, wake](std::exception_ptr e, Ending end) {
        // An exception from the relay counts as failure.
        ends->input = e ? Ending::Failure : end;
        wake->cancel();
    });
    asio::co_spawn(ex, output_relay(run), [ends, wake](std::exception_ptr e, Ending end) {
        ends->output = e ? Ending::Failure : end;
        wake->cancel();
    });
    // An input failure ends the run at once; once input succeeds the loop keeps waiting, since the
    // child may still answer, and the run ends when output ends.
    for (;;) {
        if (ends->input == Ending::Failure) co_return message(kInputBroken);
        if (ends->output) {
            if (*ends->output == Ending::Failure) co_return message(kOutputBroken);
            co_return std::expected<void, std::string>();
        }
        if (!ends->input || ends->input == Ending::Success) {
            // Re-arming before each wait; a handler that ran earlier already set its outcome,
            // which the checks above see.
            wake->expires_at(asio::steady_timer::time_point::max());
            co_await wake->async_wait(tuple_awaitable);
        }
    }
}

awaitable<std::optional<process::ExitStatus>> child_exit(process::Child& child) {
    auto ex = co_await asio::this_coro::executor;
    // When the child offers an exit descriptor, it becomes readable on exit; the dup gives the
    // Descriptor its own copy to close.
    if (int fd = child.exit_fd(); fd >= 0) {
        Descriptor waiter(ex, ::dup(fd));
        co_await waiter.async_wait(Descriptor::wait_read, tuple_awaitable);
    } else {
        // Otherwise the exit is polled every 20 ms.
        asio::steady_timer tick(ex);
        while (!child.exited()) {
            tick.expires_after(std::chrono::milliseconds(20));
            co_await tick.async_wait(tuple_awaitable);
        }
    }
    // The status returned comes from child.kill(), called once the exit is seen.
    co_return child.kill();
}

int exit_code(const process::ExitStatus& status) {
    // Any end other than a normal exit, such as a signal, maps to 1.
    return status.kind == process::ExitStatus::Kind::Exited ? status.code : 1;
}

// Multiple keys cannot occur here, since the map holds one value per name.
process::EnvList env_list(const std::map<std::string, std::string, std::less<>>& vars) {
    return process::EnvList(vars.begin(), vars.end());
}

// Codex Desktop or a terminal speaks to the native executable directly: it runs as this process would.
std::expected<int, std::string> inherited_run(process::Command command, std::string_view start_failure) {
    command.inherit_stdin = true;
    command.out = process::OutputSpec::inherit();
    command.err = process::OutputSpec::inherit();
    run_in_foreground(command);
    // Held for the child's whole run and released when this function returns.
    TerminalKeysIgnored keys;
    auto child = process::Child::spawn(command);
    if (!child) return message(start_failure);
    return exit_code(child->wait());
}

// Restores the blocking mode of a descriptor the runtime borrowed from its caller.
struct FlagsGuard {
    // A dup shares file status flags with the original, so asio making the copy non-blocking also
    // changes the caller's descriptor; the saved flags undo that.
    explicit FlagsGuard(int fd) : fd(fd), flags(::fcntl(fd, F_GETFL)) {}
    ~FlagsGuard() {
        // A failed F_GETFL leaves flags negative and nothing is restored.
        if (flags >= 0) ::fcntl(fd, F_SETFL, flags);
    }
    int fd, flags;
};

}  // namespace

bool is_native_codex_path(const std::filesystem::path& value) {
    // Only an absolute path whose last component is `codex` is accepted.
    if (!value.is_absolute() || value.filename() != "codex") return false;
    std::error_code ec;
    // Follows symlinks; an error reading the file counts as not a regular file.
    return std::filesystem::is_regular_file(value, ec);
}

bool is_app_server(const std::vector<std::string>& args) {
    std::size_t i = 0;
    while (args.size() - i >= 2 && (args[i] == "-c" || args[i] == "--config")) i += 2;
    return i < args.size() && args[i] == "app-server";
}

std::expected<int, std::string> run_server(process::Command native, const std::vector<std::string>& args,
                                           const Connection& connection, const Environment& env,
                                           const RuntimeSettings& settings) {
    // Options refused whether given alone or as name=value, since only the part before '=' is
    // compared.
    static constexpr std::string_view kRefused[] = {"-p", "--profile", "--listen", "--code-mode-host",
                                                    "--startup-sign-out"};
    bool help = false;
    for (const auto& arg : args) {
        // Arguments that are not valid UTF-8 are compared through their lossy conversion.
        const std::string text = config_file::lossy_utf8(arg);
        const std::string name = text.substr(0, text.find('='));
        for (auto refused : kRefused)
            if (name == refused) return message(kRouteMessage);
        // Help and startup-config runs go to the child directly, still with the overrides below.
        help |= arg == "-h" || arg == "--help" || arg == "--print-startup-config";
    }

    asio::io_context io;
    // The bridge forwards to the service API with the connection's real API key; the child reaches
    // it only through its loopback URL.
    auto bridge = HttpBridge::start(io, BridgeSettings{settings.api_base_url, connection.api_key, settings.extra_ca_pem});
    if (!bridge) return message(kBridgeFailed);
    const std::string base_url = (*bridge)->base_url();
    const CodexPaths paths{&env, settings.api_base_url, settings.system_config};
    auto table = provider_overrides(paths, base_url);
    // Without an override table for the user's custom providers the server is not started.
    if (!table) return std::unexpected(table.error());

    // The range constructor keeps the first value when a variable name repeats.
    std::map<std::string, std::string, std::less<>> vars(native.env.begin(), native.env.end());
    vars[std::string(kLoopbackTokenVar)] = (*bridge)->token();
    vars.erase(std::string(kDisabledHeaderVar));
    vars["CODEX_OSS_BASE_URL"] = base_url;
    native.env = env_list(vars);
    native.args = args;
    // These pairs come after the caller's arguments; the handshake's config/read then checks which
    // values the child actually applied.
    for (const std::string& pair : {std::string("cli_auth_credentials_store=\"ephemeral\""),
                                    std::string("model_provider=\"openai\""), "openai_base_url=" + toml_string(base_url),
                                    "model=" + toml_string(connection.model), "model_providers=" + table->toml}) {
        native.args.push_back("-c");
        native.args.push_back(pair);
    }
    if (help) return inherited_run(std::move(native), kHelpFailed);

    native.pipe_stdin = true;
    native.out = process::OutputSpec::pipe(0);
    native.err = process::OutputSpec::inherit();
    // A runtime that dies must not leave the native app server running on its own.
    native.parent_death_signal = SIGKILL;
    auto child = process::Child::spawn(native);
    if (!child) return message(kStartServer);
    if (!child->stdin_pipe()) return message(kNoInput);
    if (!child->stdout_pipe()) return message(kNoOutput);

    // The relays work on copies, so closing them leaves the caller's descriptors open.
    const int desk_in = ::dup(settings.in_fd), desk_out = ::dup(settings.out_fd);
    if (desk_in < 0 || desk_out < 0) {
        if (desk_in >= 0) ::close(desk_in);
        if (desk_out >= 0) ::close(desk_out);
        // A copy that succeeded is closed before failing.
        return message(kHandshakeFailed);
    }
    // Declared before `run`, so they are destroyed after it: the descriptors close first, then the
    // original flags are restored.
    FlagsGuard keep_in(settings.in_fd), keep_out(settings.out_fd);
    // release() hands the pipe descriptors to Run, which now owns and closes them.
    auto run = std::make_shared<Run>(io, desk_in, desk_out, child->stdin_pipe().release(), child->stdout_pipe().release());
    run->connection = &connection;
    run->table = &*table;
    run->base_url = base_url;
    run->token = (*bridge)->token();
    run->route_timeout = settings.route_check_timeout;

    std::optional<std::expected<int, std::string>> outcome;
    asio::co_spawn(
        io,
        [&]() -> awaitable<std::expected<int, std::string>> {
            auto relayed = co_await relay_and_handshake(run, settings.handshake_timeout);
            if (!relayed) co_return std::unexpected(relayed.error());
            // Reached once output ended normally; the exit status of the child becomes this
            // process's exit code.
            auto status = co_await child_exit(*child);
            if (!status) co_return message(kNoExitStatus);
            co_return exit_code(*status);
        },
        [&](std::exception_ptr e, std::expected<int, std::string> result) {
            outcome = e ? message(kOutputBroken) : std::move(result);
            // Stopping the context returns from io.run() even while other coroutines are still
            // suspended.
            io.stop();
        });
    io.run();
    // Whatever ended the run: the native app server is killed, the bridge and every channel closed.
    child->kill();
    bridge->reset();
    run->close_all();
    // A short second run lets cancelled operations deliver their handlers, so suspended coroutines
    // can finish and release the shared Run.
    io.restart();
    io.run_for(std::chrono::milliseconds(500));
    // An unset outcome means the main coroutine never completed.
    return outcome.value_or(message(kOutputBroken));
}

std::optional<int> run_if_requested(const Environment& env, const std::vector<std::string>& args,
                                    const RuntimeSettings& settings) {
    auto value = env.get(kCodexNativeBinVar);
    // Without the variable the runtime is not requested, and the caller carries on.
    if (!value) return std::nullopt;
    // A set but unusable path ends with exit code 1.
    if (!is_native_codex_path(*value)) return 1;
    // A closed channel must end a write with an error, not the process.
    ::signal(SIGPIPE, SIG_IGN);

    process::Command native;
    native.program = *value;
    auto vars = env.vars;
    vars.erase(std::string(kCodexNativeBinVar));
    vars.erase("CODEX_CLI_PATH");
    // The child gets the native path under this name, without the two names removed above.
    vars["CODEX_APP_RUNTIME_CLI_PATH"] = *value;
    native.env = env_list(vars);

    std::expected<int, std::string> outcome;
    // Anything other than the app server runs directly with the caller's stdio.
    if (!is_app_server(args)) {
        native.args = args;
        outcome = inherited_run(std::move(native), kStartProgram);
    } else if (auto conn = connection(CodexPaths{&env, settings.api_base_url, settings.system_config}); !conn) {
        outcome = std::unexpected(conn.error());
    } else {
        outcome = run_server(std::move(native), args, *conn, env, settings);
    }
    if (outcome) return *outcome;
    // Errors are reported on stderr and turn into exit code 1.
    std::fprintf(stderr, "Norvex Codex Desktop: %s\n", outcome.error().c_str());
    std::fflush(stderr);
    return 1;
}

}  // namespace norvex::runtime
