#pragma once
// The Codex runtime: asked first at start-up. When Codex Desktop starts this program in place of its native
// `codex`, the process either passes the invocation through, or sits between Codex Desktop and the native
// app server: forced onto the program's provider, signed in with the bridge's per-run token only, requests
// that would switch provider, credentials or realtime voice refused, model lists completed.
#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/environment.hpp"
#include "platform/process.hpp"
#include "runtime/codex_connection.hpp"

namespace norvex::runtime {

inline constexpr const char* kCodexNativeBinVar = "NORVEX_CODEX_DESKTOP_NATIVE_BIN";
inline constexpr std::size_t kLineLimit = 16'777'216;

struct RuntimeSettings {
    std::string api_base_url;  // the service API origin followed by "/v1"
    std::string extra_ca_pem;
    std::filesystem::path system_config = std::filesystem::path(kSystemCodexConfig);
    std::chrono::milliseconds handshake_timeout{30'000};
    std::chrono::milliseconds route_check_timeout{10'000};
    // Codex Desktop's channel: the process's own standard input and output.
    int in_fd = 0;
    int out_fd = 1;
};

// True when `value` is an absolute path of an existing regular file (links followed) named exactly `codex`.
bool is_native_codex_path(const std::filesystem::path& value);

bool is_app_server(const std::vector<std::string>& args);

// No status when the variable is unset (start-up goes on); otherwise the exit status the process ends
// with at once, before any directory or database is touched. Failures write their one line on stderr.
std::optional<int> run_if_requested(const Environment& env, const std::vector<std::string>& args,
                                    const RuntimeSettings& settings);

// The app server run: an exit code, or the message the runtime ends with.
std::expected<int, std::string> run_server(process::Command native, const std::vector<std::string>& args,
                                           const Connection& connection, const Environment& env,
                                           const RuntimeSettings& settings);

}  // namespace norvex::runtime
