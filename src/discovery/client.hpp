#pragma once
// Coding clients: the fixed catalogue of client types, the safe lookup of command-line tools and their
// `--version` probes, the per-client probe, the `clients` rows that detection writes, and the detection
// and client read operations behind the interface commands.
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/inspect.hpp"
#include "database/client_dao.hpp"
#include "database/database.hpp"
#include "discovery/desktop.hpp"
#include "platform/environment.hpp"
#include "platform/host.hpp"

namespace norvex::discovery {

namespace fs = std::filesystem;

// Discovery operations fail with one message text that callers pass on unchanged.
template <class T>
using Found = std::expected<T, std::string>;

// ---- catalogue -----------------------------------------------------------------------------------------

struct CatalogueRow {
    std::string_view client_type;
    std::string_view display_name;
    std::string_view executable;  // empty: found by its application only
};

struct DesktopBundleRow {
    std::string_view client_type;
    std::string_view display_name;
    std::string_view application_id;  // `app_type` of its entry in the desktop application list
};

struct AppOnlyRow {
    std::string_view client_type;
    std::string_view display_name;
    std::string_view main_executable;  // relative to an Applications folder's parent
};

extern const std::array<CatalogueRow, 15> CLIENT_CATALOGUE;
extern const std::array<DesktopBundleRow, 4> DESKTOP_BUNDLE_CLIENTS;
extern const std::array<AppOnlyRow, 3> APP_ONLY_CLIENTS;

inline constexpr std::string_view UNSUPPORTED_CLIENT = "不支持检测此应用。";

// ---- command-line tools --------------------------------------------------------------------------------

// The ordered executable folders that neither are nor lie below a group- or world-writable folder.
std::vector<fs::path> cli_search_directories(const Environment& env);
// The canonical path of the first acceptable executable of that name in those folders.
std::optional<fs::path> resolve_cli_executable(const Environment& env, std::string_view name);

inline constexpr std::size_t VERSION_OUTPUT_LIMIT = 4096;

// The version token of a `--version` output: three numeric parts and any `-`/`+` suffix, without `v`.
std::optional<std::string> parse_version(std::string_view output, std::string_view marker);
std::optional<std::string> probe_cli_version(const HostFacts& host, const fs::path& executable, std::string_view marker);
std::optional<std::string> detect_cli_version(const HostFacts& host, std::string_view name, std::string_view marker);

// ---- per-client probe ----------------------------------------------------------------------------------

struct ProbeAnswer {
    std::string display_name;
    bool installed = false;
    std::optional<std::string> version;

    bool operator==(const ProbeAnswer&) const = default;
};

struct HarnessDesktop {
    bool found = false;
    std::optional<std::string> version;
};

Found<ProbeAnswer> probe_client(const HostFacts& host, std::string_view client_type);
HarnessDesktop deepseek_harness_desktop(const HostFacts& host);
std::optional<std::string> claude_desktop_version(const HostFacts& host);

bool claude_desktop_installed(const HostFacts& host);
bool desktop_bundle_installed(const HostFacts& host, std::string_view bundle_name, std::string_view executable_name);
// The root path when it is a regular file, else the home path unchecked (none without a home folder).
std::optional<fs::path> cursor_bundle_executable(const HostFacts& host);
std::optional<fs::path> deepseek_bundle_executable(const HostFacts& host);
std::optional<fs::path> windsurf_bundle_executable(const HostFacts& host);
std::optional<fs::path> antigravity_bundle_executable(const HostFacts& host);

// The desktop application list as client detection uses it: one scan, no running state.
std::vector<DesktopApplication> desktop_installations(const HostFacts& host);

// ---- detection records and commands --------------------------------------------------------------------

Found<Client> save_detection(SharedDatabase& db, const HostFacts& host, const std::string& client_type,
                             const std::string& display_name, bool installed, const std::optional<std::string>& version);
Found<std::vector<Client>> list_clients(SharedDatabase& db);
Found<Client> get_client(SharedDatabase& db, const std::string& id);

Found<std::vector<Client>> detect_clients(SharedDatabase& db, const HostFacts& host);
Found<Client> detect_client(SharedDatabase& db, const HostFacts& host, const std::string& client_type);
Found<std::vector<Client>> detect_client_bundles(SharedDatabase& db, const HostFacts& host);

// ---- connection inspection -----------------------------------------------------------------------------

// What the client's own files point at; an inspection that refuses becomes an unconfigured answer whose
// summary says why. Fails only when the client row or the provider rows cannot be read.
Found<adapters::ClientConnection> inspect_client_connection(SharedDatabase& db, const HostFacts& host,
                                                            const std::string& client_id);
// The user's sentence for an inspection failure, chosen by what the message mentions.
std::string inspection_failure_summary(std::string_view message);

// The client's configuration files, in file-set order, as display texts.
Found<std::vector<std::string>> get_client_config_paths(SharedDatabase& db, const Environment& env,
                                                        const std::string& client_id);

}  // namespace norvex::discovery
