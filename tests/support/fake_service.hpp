/*
 * Starts the fake as a child python3 process, given a fresh private folder. It reads the child's
 * first output line for the port, then loads the CA the fake wrote to that folder so HTTPS control
 * requests can trust it. Every scripting helper goes through control(). The destructor closes the
 * child's input, sends SIGTERM and waits for the child to exit.
 */
#pragma once
// Runs tests/fakes/norvex_service.py (HTTPS on 127.0.0.1, test CA made at start) and scripts it; another
// fake of that folder that speaks the same start-up line can be named instead.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/http_client.hpp"
#include "support/private_dir.hpp"

// posix_spawnp passes this, so the child inherits the test's environment.
extern char** environ;

namespace norvex::testing {

class FakeService {
public:
    explicit FakeService(const std::string& fake = "norvex_service.py") : dir_("norvex-fake") {
        int in[2], out[2];
        if (::pipe(in) != 0 || ::pipe(out) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child gets in[0] as stdin and out[1] as stdout. Closing in[1] in the child means it
        // sees end of input once the parent closes its end.
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, in[1]);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::string script = std::string(NORVEX_SOURCE_DIR) + "/tests/fakes/" + fake;
        std::string folder = dir_.path().string();
        char* argv[] = {const_cast<char*>("python3"), script.data(), folder.data(), nullptr};
        int rc = posix_spawnp(&pid_, "python3", &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        // Nothing here writes to stdin_. It is kept only so that closing it in the destructor ends
        // the child's input.
        stdin_ = in[1];
        if (rc != 0) throw std::runtime_error("cannot start the fake service");
        // The parent reads byte by byte up to the first newline. If the child dies early, the line
        // comes back short and the check below throws.
        std::string line;
        char c;
        while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
        ::close(out[0]);
        if (line.rfind("READY ", 0) != 0) throw std::runtime_error("fake service did not start");
        // For example, "READY 8443" gives port_ 8443. std::stoi throws if no number follows.
        port_ = std::stoi(line.substr(6));
        // If the file is absent, ca_pem_ stays empty.
        std::ifstream ca(dir_.path() / "ca.pem");
        std::stringstream text;
        text << ca.rdbuf();
        ca_pem_ = text.str();
    }
    ~FakeService() {
        ::close(stdin_);
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    FakeService(const FakeService&) = delete;
    FakeService& operator=(const FakeService&) = delete;

    int port() const { return port_; }
    std::string origin() const { return "https://127.0.0.1:" + std::to_string(port_); }
    const std::string& ca_pem() const { return ca_pem_; }
    std::filesystem::path ca_file() const { return dir_.path() / "ca.pem"; }
    const std::filesystem::path& folder() const { return dir_.path(); }

    // Each request adds the fake's CA, bypasses any proxy, and sends a body only when one is
    // given. A failed request throws with its detail, and a reply that is not JSON throws from the
    // parser.
    nlohmann::json control(const std::string& method, const std::string& path, const nlohmann::json& body = nullptr) {
        http::Request r;
        r.method = method;
        r.url = origin() + path;
        r.extra_ca_pem = ca_pem_;
        r.proxy = http::Proxy::None;
        // The fake answers; a loaded machine may only be slow to.
        r.connect_timeout = std::chrono::seconds(60);
        r.total_timeout = std::chrono::seconds(60);
        if (!body.is_null()) {
            r.body = body.dump();
            r.headers.push_back({"Content-Type", "application/json"});
        }
        auto reply = http::perform(r);
        if (!reply) throw std::runtime_error("control request failed: " + reply.error().detail);
        return nlohmann::json::parse(reply->body);
    }
    void inject(const std::string& path, const nlohmann::json& replies) {
        control("POST", "/__control/inject", {{"path", path}, {"replies", replies}});
    }
    void set_state(const nlohmann::json& partial) { control("POST", "/__control/state", partial); }
    nlohmann::json state() { return control("GET", "/__control/state"); }
    nlohmann::json log() { return control("GET", "/__control/log"); }
    void reset() { control("POST", "/__control/reset"); }

private:
    PrivateDir dir_;
    pid_t pid_ = -1;
    int stdin_ = -1;
    int port_ = 0;
    std::string ca_pem_;
};

}  // namespace norvex::testing
