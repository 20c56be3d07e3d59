// The runtime's own deadlines, shortened: the handshake bound and the route check's wait.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <future>

#include "runtime/codex_desktop_runtime.hpp"
#include "support/private_dir.hpp"

using namespace norvex;
using namespace norvex::runtime;
using norvex::testing::PrivateDir;

namespace {

// Codex Desktop's ends of the runtime's two pipes.
struct Desktop {
    // The runtime reads to_runtime[0] and writes from_runtime[1]; the test uses the other two
    // ends. O_CLOEXEC keeps all four ends out of the native process the runtime starts.
    int to_runtime[2];
    int from_runtime[2];
    Desktop() {
        if (::pipe2(to_runtime, O_CLOEXEC) != 0 || ::pipe2(from_runtime, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    }
    // close_input() sets its end to -1, so the destructor skips it instead of closing it twice.
    ~Desktop() {
        for (int fd : {to_runtime[0], to_runtime[1], from_runtime[0], from_runtime[1]})
            if (fd >= 0) ::close(fd);
    }
    void send(const std::string& text) { ASSERT_EQ(::write(to_runtime[1], text.data(), text.size()), ssize_t(text.size())); }
    // Closing the write end gives the runtime end-of-file on its input, which ends the run.
    void close_input() {
        ::close(to_runtime[1]);
        to_runtime[1] = -1;
    }
    // line() reads one byte at a time, so it never takes bytes belonging to the next line. It
    // returns what it has so far if 60 seconds pass without data or the pipe closes.
    std::string line() {
        std::string out;
        char c;
        pollfd p{from_runtime[0], POLLIN, 0};
        while (::poll(&p, 1, 60'000) > 0 && ::read(from_runtime[0], &c, 1) == 1) {
            out += c;
            if (c == '\n') break;
        }
        return out;
    }
};

class InProcess : public ::testing::Test {
protected:
    // The bounds a test does not shorten only catch a hang, however loaded the machine.
    InProcess() {
        settings_.handshake_timeout = std::chrono::seconds(60);
        settings_.route_check_timeout = std::chrono::seconds(60);
    }

    // start() runs run_server on another thread and returns a future holding the exit code or the
    // error message. The native gets only HOME and the extra variables.
    std::future<std::expected<int, std::string>> start(Desktop& d, std::vector<std::pair<std::string, std::string>> extra) {
        env_.vars["HOME"] = home_.path().string();
        process::Command native;
        native.program = NORVEX_FAKE_CODEX;
        native.env = {{"HOME", home_.path().string()}};
        for (auto& e : extra) native.env.push_back(e);
        settings_.api_base_url = "https://127.0.0.1:1/v1";
        // The system configuration path names a file that is never written in these tests.
        settings_.system_config = home_ / "none.toml";
        settings_.in_fd = d.to_runtime[0];
        settings_.out_fd = d.from_runtime[1];
        connection_ = Connection{"a", {"a"}, "sk-client-key-0123456789"};
        // The lambda captures this, and the future returned by std::async waits in its destructor,
        // so the fixture outlives the run.
        return std::async(std::launch::async, [this, native] {
            return run_server(native, {"app-server"}, connection_, env_, settings_);
        });
    }

    PrivateDir home_;
    Environment env_;
    RuntimeSettings settings_;
    Connection connection_;
};

}  // namespace

TEST_F(InProcess, HandshakeIsBounded) {
    Desktop d;
    // With no first line from Codex Desktop, run_server gives up after 200 ms and returns the
    // handshake error instead of an exit code.
    settings_.handshake_timeout = std::chrono::milliseconds(200);
    auto run = start(d, {});
    auto outcome = run.get();  // Codex Desktop never sends its first line
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), "Codex Desktop 接入初始化超时。");
}

TEST_F(InProcess, UnansweredRouteCheckRefusesAndTheLateReplyIsDropped) {
    Desktop d;
    settings_.route_check_timeout = std::chrono::milliseconds(200);
    // FAKE_CODEX_THREAD_SILENT keeps the fake from answering the thread/read that the route check
    // sends, so the 200 ms wait runs out and thread/resume is refused.
    auto run = start(d, {{"FAKE_CODEX_THREAD_SILENT", "1"}});
    d.send("{\"id\":1,\"method\":\"initialize\"}\n");
    EXPECT_EQ(d.line(), "{\"id\":1,\"result\":{\"userAgent\":\"fake-codex\"}}\n");
    d.send("{\"id\":2,\"method\":\"thread/resume\",\"params\":{\"threadId\":\"t\"}}\n");
    EXPECT_EQ(d.line(), "{\"error\":{\"code\":-32602,\"message\":\"无法安全接管 Codex 的供应商配置；未使用原网关或密钥。\"},"
                        "\"id\":2}\n");
    // The fake now answers the old thread/read, then this request: only the latter reaches Codex Desktop.
    d.send("{\"id\":3,\"method\":\"fake/late\"}\n");
    EXPECT_EQ(d.line(), "{\"id\":3,\"result\":{}}\n");
    // Closing the input after the late reply has been dropped ends the run normally, with exit
    // code 0.
    d.close_input();
    auto outcome = run.get();
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(*outcome, 0);
}
