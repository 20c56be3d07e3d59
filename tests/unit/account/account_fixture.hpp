#pragma once
// A signed-out account context against the fake service, with an in-memory keychain, a recording
// browser, a hand-moved monotonic clock and a scan of every answer for secrets.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

#include "account/desktop_account.hpp"
#include "account/secrets.hpp"
#include "support/fake_service.hpp"
#include "support/eventually.hpp"

namespace norvex::account::testing {

using nlohmann::json;

using norvex::testing::eventually;

class AccountTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { fake = new norvex::testing::FakeService(); }
    static void TearDownTestSuite() {
        delete fake;
        fake = nullptr;
    }
    void SetUp() override {
        fake->reset();
        fake->set_state({{"users", {{"alice", {{"password", kPassword}, {"id", "user-1"}, {"twoFactor", false}}}}},
                         {"tokens", json::object()},
                         {"defaultUser", "user-1"}});
        store = std::make_shared<keychain::MemoryStore>();
        clock = Clock::now();
    }
    void TearDown() override { scan_for_secrets(); }

    Context ctx() {
        Context c;
        c.service.site = fake->origin();
        c.service.extra_ca_pem = fake->ca_pem();
        c.service.total_timeout = std::chrono::seconds(60);
        c.keychain = store;
        c.open_browser = [this](const std::string& url) {
            opened.push_back(url);
            return browser_works;
        };
        c.state = &state;
        c.sidecar = &sidecar;
        c.callback_limits = limits;
        c.now = [this] { return clock; };
        return c;
    }

    formats::Url site() { return *site_url(ctx().service); }
    std::string item_account() { return keychain_account(site().href()); }
    std::optional<std::string> stored_item() { return store->get(kKeychainService, item_account()); }

    // A session the fake accepts, stored as sign-in would.
    Session sign_in_directly(const std::string& user = "user-1") {
        std::string token = "tok_" + *random_secret();
        json current = fake->state();
        json tokens = current["tokens"];
        tokens[token] = user;
        json issued = current["issued"];
        issued.push_back(token);
        fake->set_state({{"tokens", tokens}, {"issued", issued}});
        Session s{token, user, site().href()};
        store->put(kKeychainService, item_account(), s.render());
        return s;
    }

    // Every answer goes through here so the teardown can scan it.
    CommandResult seen(CommandResult result) {
        answers.push_back(result ? result->dump() : result.error());
        return result;
    }
    template <class T>
    Outcome<T> seen(Outcome<T> result) {
        answers.push_back(result ? std::string("ok") : result.error());
        return result;
    }

    json requests_to(std::string_view path_prefix) {
        json out = json::array();
        for (const auto& entry : fake->log())
            if (entry["path"].get<std::string>().starts_with(path_prefix)) out.push_back(entry);
        return out;
    }

    // A reply injected with "hold" waits for this; the fake logs the request before it holds.
    void release(const std::string& path) { fake->control("POST", "/__control/release", {{"path", path}}); }

    void scan_for_secrets() {
        if (!fake) return;
        std::vector<std::string> secrets{kPassword, "654321", "123456"};
        for (const auto& s : fake->state()["issued"]) secrets.push_back(s.get<std::string>());
        for (const auto& answer : answers)
            for (const auto& secret : secrets)
                EXPECT_EQ(answer.find(secret), std::string::npos) << "an answer carries a secret: " << answer;
        for (const auto& entry : fake->log()) {
            std::string path = entry["path"];
            for (const auto& secret : secrets) EXPECT_EQ(path.find(secret), std::string::npos) << path;
        }
    }

    static constexpr const char* kPassword = "correct horse battery";
    static inline norvex::testing::FakeService* fake = nullptr;
    std::shared_ptr<keychain::MemoryStore> store;
    SignInState state;
    opencode::SidecarSlot sidecar;
    // Every limit far above what a loaded machine needs: no flow test is about these time-outs.
    CallbackLimits limits{std::chrono::milliseconds(120'000), std::chrono::milliseconds(30'000), std::chrono::milliseconds(60'000)};
    Clock::time_point clock;
    std::vector<std::string> opened;
    bool browser_works = true;
    std::vector<std::string> answers;
};

// A browser stand-in: one raw HTTP exchange with the loopback callback.
class RawClient {
public:
    explicit RawClient(std::uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Only bounds a broken listener; every reply a test reads comes well before.
        timeval tv{60, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    }
    ~RawClient() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool connected() const { return connected_; }
    void send(std::string_view bytes) { (void)::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
    // Everything until the peer closes (or the receive time-out).
    std::string read_all() {
        std::string out;
        char buf[4096];
        for (;;) {
            ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) break;
            out.append(buf, n);
        }
        return out;
    }

private:
    int fd_ = -1;
    bool connected_ = false;
};

inline std::string callback_request(std::string_view path, std::string_view query, std::uint16_t port) {
    return "GET " + std::string(path) + "?" + std::string(query) + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
           "\r\n\r\n";
}

}  // namespace norvex::account::testing
