// Codex runtime overhead, each beside its baseline in the same iteration:
//  - 10,000 small JSON-RPC requests and replies through the runtime vs. straight through pipes to the same
//    fake native app server;
//  - a 64 MiB answer streamed through the loopback bridge vs. fetched directly from the fake service.
// The counter `ratio` is runtime time / baseline time (goal: at most 1.2).
#include <benchmark/benchmark.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <boost/asio.hpp>

#include <chrono>
#include <fstream>
#include <thread>

#include "platform/host.hpp"
#include "platform/process.hpp"
#include "runtime/http_bridge.hpp"
#include "support/fake_service.hpp"
#include "support/private_dir.hpp"

using namespace norvex;
using Clock = std::chrono::steady_clock;

namespace {

// Request lines per exchange; the batch builder and the reply counter both rely on it.
constexpr int kLines = 10'000;

// Returns the next line with its newline and keeps any bytes after it in `buffer` for the next
// call. An empty string means end of file or a read error, and callers take that as the end of
// replies.
std::string read_line(int fd, std::string& buffer) {
    for (;;) {
        if (auto nl = buffer.find('\n'); nl != std::string::npos) {
            std::string out = buffer.substr(0, nl + 1);
            buffer.erase(0, nl + 1);
            return out;
        }
        char chunk[65536];
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n <= 0) return {};
        buffer.append(chunk, static_cast<std::size_t>(n));
    }
}

// Loops because a pipe write may accept only part of the text. On error it stops quietly, and
// exchange then notices the missing replies.
void write_all(int fd, const std::string& text) {
    std::string_view rest = text;
    while (!rest.empty()) {
        ssize_t n = ::write(fd, rest.data(), rest.size());
        if (n <= 0) return;
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
}

// Sends the requests from a writer thread while this thread reads the replies; the time of the exchange.
double exchange(process::Child& child, std::string& buffer) {
    std::string batch;
    // The batch is built before the clock starts, so string formatting stays out of the timing.
    // Each line carries a distinct id.
    for (int i = 0; i < kLines; ++i) batch += "{\"id\":" + std::to_string(i) + ",\"method\":\"bench\",\"params\":{\"n\":1}}\n";
    const auto start = Clock::now();
    // With the writer on its own thread, both pipe ends drain at once. The child never blocks on a
    // full stdout pipe while this thread is still writing.
    std::thread writer([&] { write_all(child.stdin_pipe().get(), batch); });
    int replies = 0;
    while (replies < kLines && !read_line(child.stdout_pipe().get(), buffer).empty()) ++replies;
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    writer.join();
    if (replies != kLines) throw std::runtime_error("replies missing");
    return seconds;
}

// Starts a program with piped stdin and stdout and throws on failure, so a failed spawn ends the
// benchmark instead of timing nothing.
process::Child spawn(const std::string& program, std::vector<std::string> args, process::EnvList env) {
    process::Command c;
    c.program = program;
    c.args = std::move(args);
    c.env = std::move(env);
    c.pipe_stdin = true;
    c.out = process::OutputSpec::pipe(0);
    auto child = process::Child::spawn(c);
    if (!child) throw std::runtime_error("spawn failed");
    return std::move(*child);
}

void BM_JsonRpcLines(benchmark::State& state) {
    ::signal(SIGPIPE, SIG_IGN);
    testing::PrivateDir home;
    std::filesystem::create_directories(home / ".codex-norvex-desktop");
    // The fake Codex home's config points its provider at the default environment's API origin
    // with a bench token.
    std::ofstream(home / ".codex-norvex-desktop" / "config.toml")
        << "model = \"a\"\nmodel_provider = \"norvex-01\"\n[model_providers.norvex-01]\nbase_url = \""
        << service_origins(Environment{}, false).api << "/v1\"\nwire_api = \"responses\"\nrequires_openai_auth = false\n"
        << "experimental_bearer_token = \"sk-bench-0123456789abcdef\"\n";
    double direct_total = 0, runtime_total = 0;
    for (auto _ : state) {
        std::string buffer;
        auto direct = spawn(NORVEX_FAKE_CODEX, {"app-server"}, {{"HOME", home.path().string()}});
        const double direct_s = exchange(direct, buffer);
        direct.kill();

        buffer.clear();
        auto runtime = spawn(NORVEX_STARTUP_PROBE, {"app-server"},
                             {{"HOME", home.path().string()}, {"NORVEX_CODEX_DESKTOP_NATIVE_BIN", NORVEX_FAKE_CODEX}});
        // The runtime gets an initialize round-trip first. Its reply is read outside the timed
        // exchange, and any extra bytes stay in `buffer`.
        write_all(runtime.stdin_pipe().get(), "{\"id\":0,\"method\":\"initialize\"}\n");
        if (read_line(runtime.stdout_pipe().get(), buffer).empty()) throw std::runtime_error("no handshake");
        const double runtime_s = exchange(runtime, buffer);
        runtime.kill();

        // Only the runtime time is reported as iteration time; the direct time feeds the counters.
        state.SetIterationTime(runtime_s);
        direct_total += direct_s;
        runtime_total += runtime_s;
    }
    state.counters["direct_ms"] = benchmark::Counter(direct_total * 1000 / state.iterations());
    state.counters["runtime_ms"] = benchmark::Counter(runtime_total * 1000 / state.iterations());
    // For example, direct totals of 50 ms and runtime totals of 55 ms give a ratio of 1.1.
    state.counters["ratio"] = runtime_total / direct_total;
}
BENCHMARK(BM_JsonRpcLines)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// POSTs an empty JSON object and only counts the streamed bytes in the sink, so memory stays flat
// for 64 MiB. `https` sets https_only, and `ca` is extra trusted PEM.
double fetch(const std::string& url, const std::vector<http::Header>& headers, const std::string& ca, bool https) {
    std::uint64_t received = 0;
    http::Request r;
    r.method = "POST";
    r.url = url;
    r.headers = headers;
    r.body = "{}";
    r.https_only = https;
    r.proxy = http::Proxy::None;
    r.extra_ca_pem = ca;
    r.total_timeout = std::chrono::milliseconds(120'000);
    r.sink = [&](std::string_view chunk) {
        received += chunk.size();
        return true;
    };
    const auto start = Clock::now();
    auto reply = http::perform(r);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // Throws unless the call succeeded and exactly 64 MiB arrived, so a short stream cannot pass
    // as fast.
    if (!reply || received != 64u * 1024 * 1024) throw std::runtime_error("incomplete answer");
    return seconds;
}

void BM_StreamedAnswer(benchmark::State& state) {
    testing::FakeService service;
    boost::asio::io_context io;
    auto guard = boost::asio::make_work_guard(io);
    // The bridge forwards to the service's /v1 origin with the key and the service CA. That is why
    // the bridged fetch passes no CA of its own.
    auto bridge = std::move(*runtime::HttpBridge::start(io, {service.origin() + "/v1", "sk-bench-key", service.ca_pem()}));
    // The io_context runs on its own thread, and the work guard keeps run() from returning while
    // it is idle.
    std::thread loop([&] { io.run(); });
    const nlohmann::json reply = {{{"status", 200}, {"size", 64 * 1024 * 1024}, {"headers", {{"Content-Type", "text/event-stream"}}}}};
    double direct_total = 0, bridge_total = 0;
    for (auto _ : state) {
        // A reply is injected before each fetch, direct first, then bridged.
        service.inject("/v1/responses", reply);
        const double direct_s = fetch(service.origin() + "/v1/responses", {}, service.ca_pem(), true);
        service.inject("/v1/responses", reply);
        // Plain HTTP to the loopback bridge, authorised with the bridge's own token rather than
        // the service key.
        const double bridge_s = fetch(bridge->base_url() + "/responses", {{"Authorization", "Bearer " + bridge->token()}}, "", false);
        state.SetIterationTime(bridge_s);
        direct_total += direct_s;
        bridge_total += bridge_s;
        service.reset();
    }
    // The bridge is destroyed on the io thread. Then the guard is released so run() can return,
    // and only after that is the thread joined.
    boost::asio::post(io, [&] { bridge.reset(); });
    guard.reset();
    loop.join();
    state.counters["direct_ms"] = benchmark::Counter(direct_total * 1000 / state.iterations());
    state.counters["bridge_ms"] = benchmark::Counter(bridge_total * 1000 / state.iterations());
    state.counters["ratio"] = bridge_total / direct_total;
}
BENCHMARK(BM_StreamedAnswer)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
