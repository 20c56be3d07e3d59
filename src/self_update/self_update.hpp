#pragma once
// The program's own update: release check against the release endpoint, signed download with progress,
// verification and installation. Failures are the bare codes the interface maps to its own texts.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "self_update/archive.hpp"
#include "utils/command_result.hpp"

namespace norvex::self_update {

// One release found by a check, kept in memory until the next check replaces it.
struct PendingRelease {
    std::string version;          // announced, as printed from its parsed form
    std::string current_version;  // running, printed the same way
    std::optional<std::string> notes;
    std::string url;
    std::string signature;
    nlohmann::json manifest;  // members sorted: the ordered form's insert is a linear search
    std::chrono::milliseconds download_timeout{900'000};
};

// Managed state of both commands. The lock is only ever tried, so a second operation answers busy at once.
struct UpdateState {
    std::mutex lock;
    std::optional<PendingRelease> pending_release;
};

struct UpdaterConfig {
    // Release endpoint with {{target}}, {{arch}} and {{current_version}} placeholders.
    std::string endpoint;
    // Base64 of a minisign public-key file; without one no release is offered.
    std::string pubkey;
    bool require_signed_version = true;
    std::string current_version;
    std::string target;
    std::string arch;
    // Manifest `platforms` keys tried in order.
    std::vector<std::string> platform_keys;
    // PEM certificates trusted besides the built-in roots (test-hook builds).
    std::string extra_ca_pem;
    std::chrono::milliseconds connect_timeout{8'000};
    std::chrono::milliseconds check_timeout{12'000};
    std::chrono::milliseconds download_timeout{900'000};
    std::uint64_t max_manifest = 16u << 20;
    // Larger archives, declared or received, are refused.
    std::uint64_t max_archive = 512ull << 20;
    std::chrono::milliseconds progress_interval{100};
    // Private folder for the downloaded archive is made below this one.
    std::filesystem::path temp_root;
};

// This build's target, architecture and manifest keys (Linux: `linux`, e.g. `x86_64`, `linux-x86_64`).
UpdaterConfig platform_config();

// The platform's part of an installation: check the archive's signature once more on the bytes it unpacks,
// put the archive's program in place, then restart.
struct Installer {
    std::function<Result<void>(const std::filesystem::path& archive, const ArchiveCheck& check)> install;
    std::function<void()> restart;
};

// `desktop_check_release`: a `DesktopRelease` object, `null`, or "UPDATE_BUSY" / "UPDATE_CHECK_FAILED".
CommandResult check_release(UpdateState& state, const UpdaterConfig& config);

// `desktop_install_release`: `null` once installed and the restart is requested, or one of the codes.
// `progress` receives the `UpdateProgress` messages in order.
CommandResult install_release(UpdateState& state, const UpdaterConfig& config, std::string_view version,
                              const std::function<void(Json)>& progress, const Installer& installer);

}  // namespace norvex::self_update
