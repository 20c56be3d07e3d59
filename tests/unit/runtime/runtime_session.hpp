#pragma once
// Drives a Codex runtime as Codex Desktop does: the real start-up probe executable with the fake native
// `codex` named by NORVEX_CODEX_DESKTOP_NATIVE_BIN, spoken to over its standard input and output.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/host.hpp"
#include "platform/process.hpp"
#include "support/private_dir.hpp"

namespace norvex::testing {

inline std::string api_base_url() { return service_origins(Environment{}, false).api + "/v1"; }

// The private Codex Desktop configuration of a connected account: default model `a`, offered b and c.
inline std::string desktop_config(const std::string& token = "sk-client-key-0123456789") {
    return "model = \"a\"\nmodel_provider = \"norvex-6e6f72766578\"\n[model_providers.norvex-6e6f72766578]\n"
           "base_url = \"" + api_base_url() + "\"\nwire_api = \"responses\"\nrequires_openai_auth = false\n"
           "experimental_bearer_token = \"" + token + "\"\nnorvex_model_ids = [\"b\", \"c\"]\n";
}

struct Finished {
    int status = -1;  // exit code, or -1 when killed by a signal
    std::string out;  // what was left on standard output
    std::string err;
};

class Session {
public:
    Session(const std::vector<std::string>& args, const std::map<std::string, std::string>& env) {
        ::signal(SIGPIPE, SIG_IGN);
        process::Command c;
        c.program = NORVEX_STARTUP_PROBE;
        c.args = args;
        for (const auto& [k, v] : env) c.env.emplace_back(k, v);
        c.pipe_stdin = true;
        c.out = process::OutputSpec::pipe(0);
        c.err = process::OutputSpec::pipe(0);
        auto child = process::Child::spawn(c);
        if (!child) throw std::runtime_error("cannot start the probe");
        child_.emplace(std::move(*child));
    }

    bool send(const std::string& bytes) {
        std::string_view rest = bytes;
        while (!rest.empty()) {
            ssize_t n = ::write(child_->stdin_pipe().get(), rest.data(), rest.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            rest.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }
    void close_input() { child_->stdin_pipe().reset(); }

    // The next line from standard output (newline included), or "" at its end; a guard deadline keeps a
    // broken runtime from hanging the suite.
    std::string line() {
        for (;;) {
            if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
                std::string out = buffer_.substr(0, nl + 1);
                buffer_.erase(0, nl + 1);
                return out;
            }
            if (!fill()) {
                std::string out = std::move(buffer_);
                buffer_.clear();
                return out;
            }
        }
    }
    nlohmann::json json_line() { return nlohmann::json::parse(line()); }
    // Reads past the next line without keeping it: its size (newline included) and its last `keep` bytes.
    std::size_t skip_line(std::string& tail, std::size_t keep = 64) {
        std::size_t size = 0;
        for (;;) {
            const auto nl = buffer_.find('\n');
            const std::size_t take = nl == std::string::npos ? buffer_.size() : nl + 1;
            size += take;
            const std::size_t from = take > keep ? take - keep : 0;
            tail.append(buffer_, from, take - from);
            if (tail.size() > keep) tail.erase(0, tail.size() - keep);
            buffer_.erase(0, take);
            if (nl != std::string::npos || !fill()) return size;
        }
    }
    pid_t pid() const { return child_->pid(); }

    Finished finish() {
        close_input();
        while (fill()) {
        }
        Finished f;
        f.out = std::move(buffer_);
        char chunk[4096];
        ssize_t n;
        while ((n = ::read(child_->stderr_pipe().get(), chunk, sizeof chunk)) > 0) f.err.append(chunk, static_cast<std::size_t>(n));
        auto status = child_->wait();
        f.status = status.kind == process::ExitStatus::Kind::Exited ? status.code : -1;
        return f;
    }

private:
    bool fill() {
        pollfd p{child_->stdout_pipe().get(), POLLIN, 0};
        if (::poll(&p, 1, 120'000) <= 0) {
            ADD_FAILURE() << "no output from the runtime within the guard deadline";
            return false;
        }
        char chunk[65536];
        ssize_t n = ::read(child_->stdout_pipe().get(), chunk, sizeof chunk);
        if (n <= 0) return false;
        buffer_.append(chunk, static_cast<std::size_t>(n));
        return true;
    }

    std::optional<process::Child> child_;
    std::string buffer_;
};

// The fake's log: its argv and environment first, then every line it read.
inline std::vector<nlohmann::json> fake_log(const std::filesystem::path& path) {
    std::vector<nlohmann::json> out;
    std::ifstream in(path);
    for (std::string l; std::getline(in, l);) out.push_back(nlohmann::json::parse(l));
    return out;
}

inline std::vector<std::string> lines_read(const std::filesystem::path& path) {
    std::vector<std::string> out;
    for (const auto& e : fake_log(path))
        if (e.contains("line")) out.push_back(e["line"]);
    return out;
}

}  // namespace norvex::testing
