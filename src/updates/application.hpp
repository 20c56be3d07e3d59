#pragma once
// Managed installs of the four command-line clients with the user's own Node.js and npm into a private
// prefix below the home folder: the isolated children and their bounded capture, the version texts they
// print, the prefix and its safety walk, the plan shown before confirming, and the confirmed run with its
// verification of what npm installed.
#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host.hpp"
#include "platform/process.hpp"
#include "utils/command_result.hpp"

namespace norvex::updates {

namespace fs = std::filesystem;

// ---- isolated children ---------------------------------------------------------------------------------

inline constexpr std::size_t CAPTURE_LIMIT = 16'384;

inline constexpr std::string_view CAPTURE_START_FAILED = "Unable to start the selected executable";
inline constexpr std::string_view CAPTURE_TIMED_OUT =
    "Process timed out; installation may be incomplete. Refresh detection before retrying";
inline constexpr std::string_view CAPTURE_READ_FAILED = "Unable to read process output";

struct Captured {
    std::string out;
    std::string err;
    std::optional<int> exit_code;  // absent when a signal ended the child
    bool success = false;
};

// `program` with exactly HOME, PATH, LANG=C and the two npm configuration variables, working folder "/",
// input from the null device, both outputs piped and kept up to CAPTURE_LIMIT bytes.
process::Command isolated_command(const fs::path& program, const fs::path& home, const std::string& search_path);
std::expected<Captured, std::string> capture(process::Command command, std::chrono::milliseconds timeout);

std::optional<std::string> version_token(std::string_view text);
std::optional<std::uint32_t> major(std::string_view version);
std::optional<std::string> installed_version(std::string_view output);

// ---- applications and prefix ---------------------------------------------------------------------------

struct ManagedApplication {
    std::string_view app_type;
    std::string_view package;
    std::string_view executable;
    std::uint32_t min_node_major;
};
extern const std::array<ManagedApplication, 4> MANAGED_APPLICATIONS;

inline constexpr std::string_view NPM_REGISTRY = "https://registry.npmjs.org";

std::expected<ManagedApplication, std::string> application(std::string_view app_type, std::string_view action);
fs::path tool_prefix(const fs::path& home);
std::expected<void, std::string> validate_prefix(const fs::path& home, const fs::path& prefix, std::string_view package);

// Time limits of the children; parameters so tests need not wait for the real ones.
struct InstallLimits {
    std::chrono::milliseconds version_check{10'000};
    std::chrono::milliseconds npm_install{180'000};
    std::chrono::milliseconds tool_version{15'000};
};

struct Runtime {
    fs::path home;
    fs::path prefix;
    fs::path node;
    fs::path npm;
    std::string search_path;
};

std::expected<Runtime, std::string> runtime(const HostFacts& host, const ManagedApplication& app,
                                            const InstallLimits& limits = {});
std::vector<std::string> install_arguments(const ManagedApplication& app, const fs::path& prefix);
std::string display_argument(std::string_view text);

// ---- plan and run --------------------------------------------------------------------------------------

CommandResult get_application_install_plan(const HostFacts& host, std::string_view app_type, std::string_view action,
                                           const InstallLimits& limits = {});

std::optional<std::string> verified_package_version(const fs::path& prefix, const ManagedApplication& app);
std::optional<fs::path> managed_executable(const fs::path& prefix, const ManagedApplication& app);

struct InstallResult {
    bool success = false;
    std::optional<std::string> version;
    std::optional<std::string> path;
    std::string message;
};
void to_json(Json& out, const InstallResult& result);
InstallResult failed(std::string message);

CommandResult run_application_install(const HostFacts& host, std::string_view app_type, std::string_view action,
                                      bool confirmed, const InstallLimits& limits = {});

}  // namespace norvex::updates
