#pragma once
// Every outside fact the program reads besides its arguments: the environment snapshot, where applications
// live, the system programs it may run, its own executable, the service and feed origins, and the clock.
// Production builds it once at start-up (`HostFacts::production`); tests build their own.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/environment.hpp"

namespace norvex {

// Paths of the system programs the program may start. Parameters, so tests can put recording stand-ins
// in their place.
struct SystemPrograms {
    std::filesystem::path plutil = "/usr/bin/plutil";
    std::filesystem::path ps = "/bin/ps";
    std::filesystem::path osascript = "/usr/bin/osascript";
    std::filesystem::path open = "/usr/bin/open";
    std::filesystem::path codesign = "/usr/bin/codesign";
    std::filesystem::path xdg_open = "/usr/bin/xdg-open";
    std::filesystem::path terminal = "/usr/bin/x-terminal-emulator";
};

// The Norvex service: site origin (sign-in pages, update endpoint) and API origin, without trailing "/",
// plus an extra PEM CA to trust besides the built-in roots (test-hook builds only; empty otherwise).
struct ServiceOrigins {
    std::string site;
    std::string api;
    std::filesystem::path extra_ca_file;
};

// The built-in origins; with `test_hooks` (test-hook builds only) NORVEX_TEST_SERVICE_ORIGIN,
// NORVEX_TEST_API_ORIGIN and NORVEX_TEST_CA_FILE from `env` replace them.
ServiceOrigins service_origins(const Environment& env, bool test_hooks);

struct HostFacts {
    Environment env;
    // The system's Applications folder; the user's is `Applications` in the home folder.
    std::filesystem::path system_applications = "/Applications";
    SystemPrograms programs;
    // Where platform facts come from: the macOS system programs (plutil, ps) or Linux's own sources
    // (Info.plist read in-process, `proc_root`). The build's platform picks the default.
    enum class FactSource { SystemPrograms, LinuxNative };
#if defined(__APPLE__)
    FactSource fact_source = FactSource::SystemPrograms;
#else
    FactSource fact_source = FactSource::LinuxNative;
#endif
    std::filesystem::path proc_root = "/proc";
    // Time limits of system-program questions and of the clients' `--version` probes.
    std::chrono::milliseconds capture_timeout{2000};
    std::chrono::milliseconds version_probe_timeout{3000};
    // This executable, when the platform can say.
    std::optional<std::filesystem::path> self_executable;
    ServiceOrigins service;
    // Release-feed origins by role (e.g. "npm", "claude-desktop"); empty means the built-in host.
    std::map<std::string, std::string, std::less<>> feed_origins;
    // Wall clock as Unix seconds.
    std::function<std::int64_t()> now_unix = [] {
        return std::chrono::duration_cast<std::chrono::seconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    };

    // The facts of this process, taken once at start-up.
    static HostFacts production(Environment env);
};

}  // namespace norvex
