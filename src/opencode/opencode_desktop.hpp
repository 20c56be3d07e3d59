#pragma once
// opencode_desktop: pairing OpenCode Desktop 2.x with an OpenCode server this program runs privately. The
// server program shipped in the signed bundle is started with the integration's private home, must announce
// a plain loopback address, must prove it is our child through `api/info`, and then issues the pairing code.
#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "account/desktop_account.hpp"
#include "database/database.hpp"
#include "platform/sidecar.hpp"
#include "platform/host.hpp"
#include "utils/command_result.hpp"

namespace norvex::opencode {

namespace fs = std::filesystem;

template <class T>
using Outcome = std::expected<T, std::string>;

inline constexpr std::string_view kBundleId = "ai.opencode.desktop";
inline constexpr std::string_view kRequirement = "-R=identifier \"ai.opencode.desktop\" and anchor apple generic";
inline constexpr std::string_view kServerPath = "/usr/local/bin:/opt/homebrew/bin:/usr/bin:/bin:/usr/sbin:/sbin";

struct PairingLimits {
    std::chrono::milliseconds codesign{10'000};
    std::chrono::milliseconds launch{20'000};
    std::chrono::milliseconds request{4'000};
};

struct Pairing {
    const HostFacts* host = nullptr;
    SharedDatabase* db = nullptr;
    account::Context* account = nullptr;
    SidecarSlot* slot = &sidecar_slot();
    PairingLimits limits;
};

// The pairing link, or one error text.
CommandResult pair_opencode_desktop(const Pairing& p);

Outcome<std::string> pair(const Pairing& p, const fs::path& server_program, const std::string& owner);
Outcome<Sidecar> start(const Pairing& p, const fs::path& server_program, const fs::path& config_file,
                       const std::string& owner);
Outcome<std::string> pairing_link(const Pairing& p, Sidecar& sidecar);
// Accepts only "http://127.0.0.1:<port>/" with the port written out; the accepted URL's text.
Outcome<std::string> loopback_endpoint(std::string_view announced);
// 1..256 bytes of A-Z, a-z, 0-9, '-' and '_'.
bool valid_pairing_code(std::string_view code);

}  // namespace norvex::opencode
