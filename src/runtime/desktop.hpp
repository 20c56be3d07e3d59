#pragma once
// desktop: restarting Claude Desktop and Codex Desktop into their new configuration, and opening a terminal
// that runs the Antigravity CLI through this executable's launcher mode. The system programs (osascript,
// open, codesign, the terminal) are the host's; every child is bounded, killed on time-out and reaped.
#include <atomic>
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "database/database.hpp"
#include "platform/host.hpp"
#include "platform/process.hpp"
#include "utils/command_result.hpp"

namespace norvex::runtime {

namespace fs = std::filesystem;

template <class T>
using Outcome = std::expected<T, std::string>;

// Time limits of the system programs; parameters so tests run in milliseconds.
struct DesktopLimits {
    std::chrono::milliseconds quit{25'000};
    std::chrono::milliseconds start{10'000};
    std::chrono::milliseconds codesign{10'000};
    std::chrono::milliseconds terminal{15'000};
    // Linux: a terminal still open after this long is the user's window and is left running.
    std::chrono::milliseconds terminal_settle{2'000};
};

inline constexpr std::string_view kCodexBundleId = "com.openai.codex";
inline constexpr std::string_view kCodexRequirement =
    "-R=identifier \"com.openai.codex\" and anchor apple generic and certificate leaf[subject.OU] = \"2DC432GLL2\"";

// The environment system programs get: the session's own basics, nothing else.
process::EnvList system_program_env(const Environment& env);
// True when the program ran within `limit` and exited with status 0; killed and reaped otherwise, also as
// soon as `abandon` (when given) is set.
bool run_system_program(const Environment& env, const fs::path& program, std::vector<std::string> args,
                        std::chrono::milliseconds limit, const std::atomic<bool>* abandon = nullptr);

CommandResult restart_claude_desktop(const HostFacts& host, const DesktopLimits& limits = {});

// The Codex Desktop bundle path, or why there is none to start.
Outcome<fs::path> codex_launch_path(const HostFacts& host);
Outcome<void> verify_codex_bundle(const HostFacts& host, const fs::path& bundle, const DesktopLimits& limits = {},
                                  const std::atomic<bool>* abandon = nullptr);

struct CodexRestart {
    const HostFacts* host = nullptr;
    SharedDatabase* db = nullptr;
    // The confirmed owner (none when nobody is confirmed) or its failure text. It runs on a thread of its own
    // that may outlive the command (when the bundle check fails first), so it holds what it uses.
    std::function<Outcome<std::optional<std::string>>()> current_owner;
    // The Codex runtime's dry run of its connection.
    std::function<Outcome<void>()> validate_connection;
    DesktopLimits limits;
};
CommandResult restart_codex_desktop(const CodexRestart& restart);

// A value between single quotes for a POSIX shell, each `'` written as `'\''`.
std::string shell_quote(std::string_view value);
// "exec <executable> --norvex-run-antigravity <owner>", both quoted.
std::string antigravity_terminal_text(std::string_view executable, std::string_view owner);

struct AntigravityLaunch {
    const HostFacts* host = nullptr;
    // The stored sign-in's check against `owner`; its failure text is passed on.
    std::function<Outcome<void>(std::string_view owner)> verify_local_owner;
    DesktopLimits limits;
};
CommandResult launch_antigravity_cli(const AntigravityLaunch& launch, const std::string& owner);

}  // namespace norvex::runtime
