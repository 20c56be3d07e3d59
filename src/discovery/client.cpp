/*
 * Detects coding clients on the host and records each result as a row in the clients table.
 * Command-line tools are looked up only in vetted folders from cli_search_directories and
 * resolve_cli_executable, then run with `--version` under a reduced environment, and their output
 * is read by parse_version. probe_client picks one strategy per type from the three tables: the
 * desktop application list, fixed application paths, or command-line lookup. save_detection writes
 * an answer and reads the stored row back. detect_clients runs every catalogue probe and the
 * bundle scan concurrently, then saves the app-only rows and returns every row, ordered by
 * creation time and then by catalogue position.
 */
#include "discovery/client.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <future>

#include "discovery/plist_field.hpp"
#include "discovery/text.hpp"
#include "utils/utf8.hpp"
#include "platform/process.hpp"
#include "config/config_file.hpp"
#include "database/provider_dao.hpp"
#include "config/config_paths.hpp"
#include "config/config_transaction.hpp"

namespace norvex::discovery {

namespace cf = config_file;

// Row order matters in three places. detect_clients starts probes in this order and reports the
// first failure in this order. detection_rank also uses the position to order rows created in the
// same second. The two rows with an empty executable each have their own branch in probe_client.
const std::array<CatalogueRow, 15> CLIENT_CATALOGUE{{
    {"claude-code", "Claude Code", "claude"},
    {"codex", "Codex", "codex"},
    {"gemini-cli", "Gemini CLI", "gemini"},
    {"kimi-cli", "Kimi CLI", "kimi"},
    {"antigravity-cli", "Antigravity CLI", "agy"},
    {"opencode", "OpenCode", "opencode"},
    {"copilot-cli", "GitHub Copilot CLI", "copilot"},
    {"cursor", "Cursor", "cursor"},
    {"openclaw", "OpenClaw", "openclaw"},
    {"hermes", "Hermes", "hermes"},
    {"deepseek-harness", "DeepSeek Harness", "dsh"},
    {"grok-build", "Grok Build", "grok"},
    {"kilo", "Kilo", "kilo"},
    {"claude-desktop", "Claude Desktop", ""},
    {"workbuddy-ai", "WorkBuddy AI", ""},
}};

// probe_client and save_bundle_clients match application_id against the app_type of
// desktop_installations entries. save_bundle_clients saves these rows in this order, and
// detection_rank places them after every catalogue row.
const std::array<DesktopBundleRow, 4> DESKTOP_BUNDLE_CLIENTS{{
    {"codex-desktop", "Codex Desktop", "codex-desktop"},
    {"workbuddy", "WorkBuddy", "desktop-com.tencent.workbuddy.mac"},
    {"cursor-desktop", "Cursor", "cursor-desktop"},
    {"opencode-desktop", "OpenCode Desktop", "opencode-desktop"},
}};

// Only detect_clients saves these types. It uses the per-type bundle-executable function chosen by
// client_type, and always saves them without a version.
const std::array<AppOnlyRow, 3> APP_ONLY_CLIENTS{{
    {"windsurf", "Windsurf", "Applications/Windsurf.app/Contents/MacOS/Windsurf"},
    {"deepseek", "DeepSeek", "Applications/DeepSeek.app/Contents/MacOS/DeepSeek"},
    {"antigravity", "Antigravity", "Applications/Antigravity.app/Contents/MacOS/Antigravity"},
}};

// ---- command-line tools --------------------------------------------------------------------------------

namespace {

// Counts directory entries read, not `bin` folders found, so a very large versions folder still
// yields at most 64 candidates.
constexpr std::size_t kNodeVersionEntries = 64;

// Joins the first `count` components; a count of 0 gives an empty path.
fs::path join_components(const std::vector<std::string>& comps, std::size_t count) {
    fs::path out;
    for (std::size_t i = 0; i < count; ++i) out /= comps[i];
    return out;
}

// Only the group and other write bits count; the owner may write.
bool group_or_world_writable(const struct stat& st) { return (st.st_mode & (S_IWGRP | S_IWOTH)) != 0; }

// The path and every ancestor up to `/` whose status can be read (links followed) is a folder that group
// and others cannot write. Ancestors are taken from the path as written.
bool safe_upwards(const fs::path& path) {
    const auto comps = cf::path_components(path);
    // Starts at the full path and drops one trailing component per step; the loop does nothing
    // when there are no components, which gives true.
    for (std::size_t n = comps.size(); n >= 1; --n) {
        struct stat st {};
        // A level that is missing or cannot be read is skipped rather than rejected, so this alone
        // does not prove the path exists; callers test is_folder_at separately.
        if (::stat(join_components(comps, n).c_str(), &st) != 0) continue;
        // One level that is not a folder, or is writable by others, rejects the whole path.
        if (!S_ISDIR(st.st_mode) || group_or_world_writable(st)) return false;
    }
    return true;
}

// The `bin` folders of the first 64 entries of `.nvm/versions/node`, newest-looking first (byte order,
// descending; not a numeric comparison).
std::vector<fs::path> node_version_bins(const fs::path& home) {
    std::vector<fs::path> bins;
    const fs::path root = home / ".nvm" / "versions" / "node";
    DIR* dir = ::opendir(root.c_str());
    // A missing versions folder gives an empty list.
    if (!dir) return bins;
    std::size_t examined = 0;
    // readdir order is unspecified, so when there are more than 64 entries, which ones are
    // examined depends on the file system.
    while (examined < kNodeVersionEntries) {
        dirent* entry = ::readdir(dir);
        if (!entry) break;
        const std::string_view name(entry->d_name);
        if (name == "." || name == "..") continue;
        ++examined;
        fs::path bin = root / std::string(name) / "bin";
        if (is_folder_at(bin)) bins.push_back(std::move(bin));
    }
    ::closedir(dir);
    // Sorting and then reversing gives descending order; for example, a `v9.0.0` folder comes
    // before `v20.1.0` because '9' sorts after '2'.
    std::sort(bins.begin(), bins.end(), path_less);
    std::reverse(bins.begin(), bins.end());
    return bins;
}

bool executable_name(std::string_view name) {
    // Only ASCII letters, digits and '-' are allowed, so a name can hold no '/', '.' or space and
    // cannot leave the search folder when joined; the empty name is refused.
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    });
}

}  // namespace

// Candidates come in this order: home tool folders, nvm `bin` folders, fixed system folders, then
// PATH entries in order. Filtering keeps first occurrences, so an earlier folder shadows a later
// one during executable lookup.
std::vector<fs::path> cli_search_directories(const Environment& env) {
    std::vector<fs::path> candidates;
    // Without a home folder, only the fixed folders and PATH are searched.
    if (auto home = env.home()) {
        for (const char* rel : {".local/share/norvex/tools/bin", ".local/bin", ".npm-global/bin", ".npm/bin", "npm/bin",
                                ".volta/bin", ".bun/bin", ".opencode/bin", ".kimi-code/bin"}) {
            candidates.push_back(*home / rel);
        }
        for (auto& bin : node_version_bins(*home)) candidates.push_back(std::move(bin));
    }
    for (const char* fixed : {"/opt/homebrew/bin", "/usr/local/bin", "/usr/bin", "/bin"}) candidates.emplace_back(fixed);
    // Splits on every ':' and keeps empty pieces; for example, "/a::/b" yields "/a", "" and "/b".
    // The empty piece is then dropped as not absolute.
    if (auto path = env.get("PATH")) {
        std::string_view rest(*path);
        for (;;) {
            const std::size_t colon = rest.find(':');
            candidates.emplace_back(std::string(rest.substr(0, colon)));
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
    }

    std::vector<fs::path> kept;
    PathSet seen;
    for (auto& dir : candidates) {
        // Relative entries, including the empty one and ".", are never searched.
        if (!dir.is_absolute()) continue;
        const auto comps = cf::path_components(dir);
        // A `..` component is refused because safe_upwards checks ancestors as written, and with
        // `..` those would not be the folders actually traversed.
        if (std::find(comps.begin(), comps.end(), "..") != comps.end()) continue;
        // A folder listed more than once keeps only its first position.
        if (!safe_upwards(dir) || !is_folder_at(dir) || seen.contains(dir)) continue;
        seen.insert(dir);
        kept.push_back(std::move(dir));
    }
    return kept;
}

std::optional<fs::path> resolve_cli_executable(const Environment& env, std::string_view name) {
    if (!executable_name(name)) return std::nullopt;
    for (const auto& dir : cli_search_directories(env)) {
        const fs::path candidate = dir / std::string(name);
        struct stat st {};
        // stat follows links, so the type, write bits and execute bits checked belong to the
        // target file. At least one execute bit must be set.
        if (::stat(candidate.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || group_or_world_writable(st) ||
            (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) == 0) {
            continue;
        }
        // A candidate whose canonical path cannot be found is skipped, and the search moves on to
        // the next folder.
        auto resolved = canonical_path(candidate);
        if (!resolved) continue;
        auto parent = cf::parent_of(*resolved);
        // The real parent of the resolved target is checked again, so a link in a vetted folder
        // that points into a writable folder is refused.
        if (!parent || !safe_upwards(*parent) || !is_folder_at(*parent)) continue;
        return std::move(*resolved);
    }
    return std::nullopt;
}

std::optional<std::string> parse_version(std::string_view output, std::string_view marker) {
    const std::string_view trimmed = formats::trim_unicode(output);
    // Size is measured after trimming; output longer than VERSION_OUTPUT_LIMIT bytes gives no
    // version.
    if (trimmed.empty() || trimmed.size() > VERSION_OUTPUT_LIMIT) return std::nullopt;
    const std::string lower = unicode_lower(trimmed);
    // Any of these words anywhere, in any case, rejects the whole output even when a valid version
    // is also present; for example, "1.2.3 (warning: x)" gives none.
    for (std::string_view word : {"error", "not found", "failed", "warning"}) {
        if (lower.find(word) != std::string::npos) return std::nullopt;
    }
    std::string_view first_line = trimmed.substr(0, trimmed.find('\n'));
    first_line = formats::trim_unicode(first_line);
    // The marker is searched in the lowercased output, so only a lowercase marker can match.
    const bool marked = lower.find(marker) != std::string::npos;

    // Tokens come from the whole output, not only the first line; the first acceptable token wins.
    for (std::string_view token : split_white_space(trimmed)) {
        const auto strip = [](char c) { return c == '(' || c == ')' || c == ','; };
        while (!token.empty() && strip(token.front())) token.remove_prefix(1);
        while (!token.empty() && strip(token.back())) token.remove_suffix(1);
        const std::string_view bare = token;
        std::string_view rest = bare;
        // One leading 'v' is removed for the result, while `bare` keeps it for the first-line
        // comparison.
        if (!rest.empty() && rest.front() == 'v') rest.remove_prefix(1);
        // Only the part before the first '-' or '+' is validated, but the suffix stays in the
        // result; for example, "v1.2.3-beta+4" checks "1.2.3" and returns "1.2.3-beta+4".
        const std::string_view core = rest.substr(0, rest.find_first_of("-+"));
        int parts = 0;
        bool well_formed = true;
        std::size_t start = 0;
        for (;;) {
            const std::size_t dot = core.find('.', start);
            const std::string_view part = core.substr(start, dot == std::string_view::npos ? core.npos : dot - start);
            ++parts;
            if (part.empty() || !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; })) {
                well_formed = false;
            }
            if (dot == std::string_view::npos) break;
            start = dot + 1;
        }
        if (!well_formed || parts != 3) continue;
        // Without the marker, the token must be the entire first line. For example, output "2.0.1"
        // passes, while "tool 2.0.1" passes only if "tool" is the marker.
        if (!marked && first_line != bare) continue;
        return std::string(rest);
    }
    return std::nullopt;
}

std::optional<std::string> probe_cli_version(const HostFacts& host, const fs::path& executable, std::string_view marker) {
    std::string search_path;
    for (const auto& dir : cli_search_directories(host.env)) {
        // A folder containing ':' cannot be written into PATH unambiguously, so the whole probe
        // gives no version rather than passing a split list.
        if (dir.native().find(':') != std::string::npos) return std::nullopt;
        if (!search_path.empty()) search_path += ':';
        search_path += dir.native();
    }
    // The child receives only these variables from the host plus a PATH built from the vetted
    // folders, so it searches the same places this code does.
    static constexpr std::string_view kPassed[] = {"HOME", "USERPROFILE", "SYSTEMROOT", "TMPDIR", "TEMP", "LANG"};
    process::Command command;
    command.program = executable;
    command.args = {"--version"};
    command.env = process::allow_listed(host.env, kPassed);
    command.env.emplace_back("PATH", std::move(search_path));
    command.out = process::OutputSpec::pipe(VERSION_OUTPUT_LIMIT);
    auto result = process::run(command, host.version_probe_timeout);
    // A failed run is not an error; it simply yields no version.
    if (!result.success()) return std::nullopt;
    return parse_version(cf::lossy_utf8(result.out), marker);
}

std::optional<std::string> detect_cli_version(const HostFacts& host, std::string_view name, std::string_view marker) {
    auto executable = resolve_cli_executable(host.env, name);
    if (!executable) return std::nullopt;
    // No version when either the lookup or the probe fails; callers cannot tell which.
    return probe_cli_version(host, *executable, marker);
}

// ---- per-client probe ----------------------------------------------------------------------------------

namespace {

// fixed_paths strips this prefix for the system-folder form and keeps it for the home form.
constexpr std::string_view kApplicationsPrefix = "Applications/";

struct FixedPaths {
    fs::path root;
    std::optional<fs::path> home;
};

// A path given relative to the file-system root and to the home folder ("Applications/…").
FixedPaths fixed_paths(const HostFacts& host, std::string_view relative) {
    FixedPaths out;
    // The first 13 characters are dropped without checking, so `relative` must begin with the
    // prefix. For example, "Applications/Cursor.app/…" becomes system_applications/"Cursor.app/…"
    // and home/"Applications/Cursor.app/…".
    out.root = host.system_applications / std::string(relative.substr(kApplicationsPrefix.size()));
    if (auto home = host.env.home()) out.home = *home / std::string(relative);
    return out;
}

bool fixed_installed(const HostFacts& host, std::string_view relative) {
    const FixedPaths paths = fixed_paths(host, relative);
    return is_file_at(paths.root) || (paths.home && is_file_at(*paths.home));
}

std::optional<fs::path> fixed_executable(const HostFacts& host, std::string_view relative) {
    FixedPaths paths = fixed_paths(host, relative);
    if (is_file_at(paths.root)) return paths.root;
    return paths.home;
}

// Tests the path fixed_executable chose, so an app is present when either copy exists as a file.
bool present(const std::optional<fs::path>& path) { return path && is_file_at(*path); }

// The first bundle (system folder first, then the home folder's) whose main executable is a regular file.
std::optional<fs::path> first_bundle(const HostFacts& host, std::string_view bundle, std::string_view executable) {
    const std::string relative = std::string(kApplicationsPrefix) + std::string(bundle);
    const FixedPaths paths = fixed_paths(host, relative);
    // Returns the bundle folder, not the executable inside it.
    for (const auto& candidate : {std::optional<fs::path>(paths.root), paths.home}) {
        if (candidate && is_file_at(*candidate / std::string(executable))) return candidate;
    }
    return std::nullopt;
}

std::optional<std::string> bundle_short_version(const HostFacts& host, const fs::path& bundle, std::string_view marker) {
    auto value = plist_field(host, bundle / "Contents" / "Info.plist", "CFBundleShortVersionString");
    if (!value) return std::nullopt;
    // The short version goes through the same parser with no marker present, so it must be exactly
    // three numeric parts; for example, "1.2" gives none.
    return parse_version(*value, marker);
}

Found<ProbeAnswer> answer(std::string_view name, bool installed, std::optional<std::string> version) {
    return ProbeAnswer{std::string(name), installed, std::move(version)};
}

}  // namespace

bool claude_desktop_installed(const HostFacts& host) {
    return fixed_installed(host, "Applications/Claude.app/Contents/MacOS/Claude");
}

bool desktop_bundle_installed(const HostFacts& host, std::string_view bundle_name, std::string_view executable_name) {
    return fixed_installed(host, std::string(kApplicationsPrefix) + std::string(bundle_name) + ".app/Contents/MacOS/" +
                                     std::string(executable_name));
}

std::optional<fs::path> cursor_bundle_executable(const HostFacts& host) {
    return fixed_executable(host, "Applications/Cursor.app/Contents/MacOS/Cursor");
}
std::optional<fs::path> deepseek_bundle_executable(const HostFacts& host) {
    return fixed_executable(host, "Applications/DeepSeek.app/Contents/MacOS/DeepSeek");
}
std::optional<fs::path> windsurf_bundle_executable(const HostFacts& host) {
    return fixed_executable(host, "Applications/Windsurf.app/Contents/MacOS/Windsurf");
}
std::optional<fs::path> antigravity_bundle_executable(const HostFacts& host) {
    return fixed_executable(host, "Applications/Antigravity.app/Contents/MacOS/Antigravity");
}

std::optional<std::string> claude_desktop_version(const HostFacts& host) {
    // A version is given only when the bundle identifier equals the fixed expected value.
    // claude_desktop_installed is computed separately, so a bundle with another identifier still
    // counts as installed, just without a version.
    auto bundle = first_bundle(host, "Claude.app", "Contents/MacOS/Claude");
    if (!bundle) return std::nullopt;
    auto id = plist_field(host, *bundle / "Contents" / "Info.plist", "CFBundleIdentifier");
    if (!id || *id != "com.anthropic.claudefordesktop") return std::nullopt;
    return bundle_short_version(host, *bundle, "claude");
}

HarnessDesktop deepseek_harness_desktop(const HostFacts& host) {
    auto bundle = first_bundle(host, "DeepSeek Harness.app", "Contents/MacOS/DeepSeek Harness");
    if (!bundle) return {};
    // found is true whenever the bundle executable exists, even when its version cannot be parsed.
    return {true, bundle_short_version(host, *bundle, "dsh")};
}

std::vector<DesktopApplication> desktop_installations(const HostFacts& host) {
    const ApplicationFolders roots = application_roots(host);
    BundleScan scan = scan_bundles(host, roots.folders);
    auto notes = detection_notes(std::move(scan.notes), roots.home_known);
    return assemble(std::move(scan.bundles), std::nullopt, notes);
}

Found<ProbeAnswer> probe_client(const HostFacts& host, std::string_view client_type) {
    // Desktop-bundle types are looked up first, and each such call runs its own full application
    // scan; the first installed entry with the matching app_type supplies the version.
    for (const auto& row : DESKTOP_BUNDLE_CLIENTS) {
        if (row.client_type != client_type) continue;
        for (auto& app : desktop_installations(host)) {
            if (app.app_type == row.application_id && app.is_installed) return answer(row.display_name, true, app.version);
        }
        return answer(row.display_name, false, std::nullopt);
    }
    const CatalogueRow* row = nullptr;
    for (const auto& r : CLIENT_CATALOGUE) {
        if (r.client_type == client_type) {
            row = &r;
            break;
        }
    }
    // This is the only error: a type in none of the tables.
    if (!row) return std::unexpected(std::string(UNSUPPORTED_CLIENT));
    const std::string_view type = row->client_type;
    const std::string_view name = row->display_name;
    const std::string_view exe = row->executable;

    // Installed only when a version parses, so a resolved executable whose output is rejected
    // counts as absent, unlike the default branch.
    if (type == "copilot-cli") {
        auto version = detect_cli_version(host, exe, exe);
        return answer(name, version.has_value(), std::move(version));
    }
    if (type == "cursor") {
        // The command-line version wins; otherwise the bundle's presence is reported without a
        // version.
        if (auto version = detect_cli_version(host, exe, exe)) return answer(name, true, std::move(version));
        return answer(name, present(cursor_bundle_executable(host)), std::nullopt);
    }
    if (type == "deepseek-harness") {
        // The desktop bundle wins over the command-line tool even when the bundle has no parsable
        // version.
        if (auto app = deepseek_harness_desktop(host); app.found) return answer(name, true, std::move(app.version));
        auto version = detect_cli_version(host, exe, exe);
        return answer(name, version.has_value(), std::move(version));
    }
    if (type == "claude-desktop") {
        const bool installed = claude_desktop_installed(host);
        return answer(name, installed, claude_desktop_version(host));
    }
    if (type == "workbuddy-ai") {
        return answer(name, desktop_bundle_installed(host, "WorkBuddy AI", "WorkBuddy AI"), std::nullopt);
    }
    // Installed whenever the executable resolves, even if the version probe then fails.
    auto executable = resolve_cli_executable(host.env, exe);
    if (!executable) return answer(name, false, std::nullopt);
    return answer(name, true, probe_cli_version(host, *executable, exe));
}

// ---- detection records ---------------------------------------------------------------------------------

Found<Client> save_detection(SharedDatabase& db, const HostFacts& host, const std::string& client_type,
                             const std::string& display_name, bool installed, const std::optional<std::string>& version) {
    std::optional<std::string> config_path;
    // cursor-desktop rows store no configuration path. For every other type, a failing
    // expected_config_path ends the call before the database is touched.
    if (client_type != "cursor-desktop") {
        auto expected = cf::expected_config_path(host.env, client_type);
        if (!expected) return std::unexpected(expected.error());
        config_path = cf::display_path(*expected);
    }
    // The lock is held across the write and the read-back, so the returned row is read in the same
    // locked section as the write.
    auto guard = db.lock();
    if (auto saved = ClientDao(*guard).save_detection(client_type, display_name, installed, version, config_path,
                                                      host.now_unix);
        !saved) {
        return std::unexpected(saved.error().display());
    }
    auto row = ClientDao(*guard).find_by_type(client_type);
    if (!row) return std::unexpected(row.error().display());
    return std::move(*row);
}

Found<std::vector<Client>> list_clients(SharedDatabase& db) {
    auto rows = db.with([](Database& d) { return ClientDao(d).list(); });
    if (!rows) return std::unexpected(rows.error().display());
    return std::move(*rows);
}

Found<Client> get_client(SharedDatabase& db, const std::string& id) {
    auto row = db.with([&](Database& d) { return ClientDao(d).find_by_id(id); });
    if (!row) return std::unexpected(row.error().display());
    return std::move(*row);
}

// ---- detection commands --------------------------------------------------------------------------------

Found<Client> detect_client(SharedDatabase& db, const HostFacts& host, const std::string& client_type) {
    // Any type probe_client accepts works here, including desktop-bundle types; an unsupported
    // type saves nothing.
    auto probe = probe_client(host, client_type);
    if (!probe) return std::unexpected(probe.error());
    return save_detection(db, host, client_type, probe->display_name, probe->installed, probe->version);
}

namespace {

// Saves the desktop-bundle types from one application list, in list order; stops at the first failure.
Found<std::vector<Client>> save_bundle_clients(SharedDatabase& db, const HostFacts& host,
                                               const std::vector<DesktopApplication>& apps) {
    std::vector<Client> rows;
    // Every row is saved whether installed or not, with a version only from an installed match.
    // Rows saved before a failure stay saved.
    for (const auto& row : DESKTOP_BUNDLE_CLIENTS) {
        auto app = std::find_if(apps.begin(), apps.end(),
                                [&](const auto& a) { return a.app_type == row.application_id && a.is_installed; });
        const bool installed = app != apps.end();
        auto saved = save_detection(db, host, std::string(row.client_type), std::string(row.display_name), installed,
                                    installed ? app->version : std::nullopt);
        if (!saved) return std::unexpected(saved.error());
        rows.push_back(std::move(*saved));
    }
    return rows;
}

}  // namespace

Found<std::vector<Client>> detect_client_bundles(SharedDatabase& db, const HostFacts& host) {
    // One scan serves all four bundle types, unlike probe_client, which scans once per type.
    return save_bundle_clients(db, host, desktop_installations(host));
}

namespace {

// Where a type's rows stand among rows created in the same second: the order detection treats the types in.
std::size_t detection_rank(std::string_view type) {
    // Catalogue types rank 0–14, bundle types 15–18 and app-only types 19–21. An unknown type gets
    // 22 and sorts after all of them; for example, "codex" is 1 and "opencode-desktop" is 18.
    std::size_t rank = 0;
    for (const auto& row : CLIENT_CATALOGUE) {
        if (row.client_type == type) return rank;
        ++rank;
    }
    for (const auto& row : DESKTOP_BUNDLE_CLIENTS) {
        if (row.client_type == type) return rank;
        ++rank;
    }
    for (const auto& row : APP_ONLY_CLIENTS) {
        if (row.client_type == type) return rank;
        ++rank;
    }
    return rank;
}

}  // namespace

Found<std::vector<Client>> detect_clients(SharedDatabase& db, const HostFacts& host) {
    // Every probe and the one bundle scan run at once, and each saves its own row as soon as it has answered.
    std::vector<std::future<Found<Client>>> detections;
    detections.reserve(CLIENT_CATALOGUE.size());
    for (const auto& row : CLIENT_CATALOGUE) {
        // db and host are captured by reference. This holds because each future is waited on
        // before the function returns, either by get() or by the blocking destructor of a
        // std::async future. The type is copied because the catalogue holds views.
        detections.push_back(std::async(std::launch::async, [&db, &host, type = std::string(row.client_type)] {
            auto probe = probe_client(host, type);
            if (!probe) return Found<Client>(std::unexpected(probe.error()));
            return save_detection(db, host, type, probe->display_name, probe->installed, probe->version);
        }));
    }
    auto bundles = std::async(std::launch::async,
                              [&db, &host] { return save_bundle_clients(db, host, desktop_installations(host)); });

    // Every detection ends before any failure is answered; the first in catalogue order wins.
    std::optional<std::string> failure;
    for (auto& detection : detections) {
        auto saved = detection.get();
        if (!saved && !failure) failure = saved.error();
    }
    // The bundle task is always awaited. A catalogue failure is reported ahead of a bundle
    // failure.
    auto bundle_rows = bundles.get();
    if (failure) return std::unexpected(*failure);
    if (!bundle_rows) return std::unexpected(bundle_rows.error());

    // App-only types are checked only after all concurrent work succeeded; after any failure, none
    // of their rows are saved.
    std::array<bool, APP_ONLY_CLIENTS.size()> installed{};
    for (std::size_t i = 0; i < APP_ONLY_CLIENTS.size(); ++i) {
        std::optional<fs::path> exe;
        const std::string_view type = APP_ONLY_CLIENTS[i].client_type;
        if (type == "windsurf") exe = windsurf_bundle_executable(host);
        if (type == "deepseek") exe = deepseek_bundle_executable(host);
        if (type == "antigravity") exe = antigravity_bundle_executable(host);
        // A type matched by none of the three comparisons leaves exe empty and counts as not
        // installed.
        installed[i] = present(exe);
    }
    for (std::size_t i = 0; i < APP_ONLY_CLIENTS.size(); ++i) {
        const auto& row = APP_ONLY_CLIENTS[i];
        auto saved = save_detection(db, host, std::string(row.client_type), std::string(row.display_name), installed[i],
                                    std::nullopt);
        // Stops at the first failure; app-only rows saved earlier stay saved.
        if (!saved) return std::unexpected(saved.error());
    }
    // Returns every row in the table, not only the rows written by this call.
    auto rows = list_clients(db);
    if (!rows) return rows;
    // Rows saved in the same second list in catalogue order, whichever probe answered first.
    std::stable_sort(rows->begin(), rows->end(), [](const Client& a, const Client& b) {
        // Newest rows come first. Ties break by detection_rank, and stable_sort keeps list order
        // when both are equal.
        if (a.created_at != b.created_at) return a.created_at > b.created_at;
        return detection_rank(a.client_type) < detection_rank(b.client_type);
    });
    return rows;
}

// ---- connection inspection -----------------------------------------------------------------------------

std::string inspection_failure_summary(std::string_view message) {
    struct Rule {
        std::initializer_list<std::string_view> words;
        std::string_view summary;
    };
    // Rules are tried in order and the first word found wins. Matching is by substring of the
    // lowercased message, so a message mentioning both "version" and "json" gets the first rule's
    // sentence.
    static const Rule rules[] = {
        {{"v1", "version"}, "客户端版本或配置结构不受支持。OpenCode 自动接入仅支持 2.x，请检测版本或安装独立版。"},
        {{"override", "profile"}, "检测到自定义配置目录或配置档案。为避免修改错误位置，请先在客户端处理覆盖设置。"},
        {{"symlink", "regular file"}, "配置路径包含符号链接或不是普通文件。为保护原文件，已禁止自动访问。"},
        {{"both opencode"}, "opencode.json 与 opencode.jsonc 同时存在，请先确定使用哪一个文件，再执行接入。"},
        {{"invalid", "object", "dotenv", "json", "toml"}, "配置格式无效或暂不支持安全编辑。请先手动修复；Norvex 未修改该文件。"},
        {{"credential source"}, "正在使用外部凭据助手，请先在客户端确认认证方式，再切换为 API Key。"},
        {{"detection and backups"}, "此客户端仅支持检测与备份，不支持第三方接入状态检查。"},
    };
    const std::string lower = ascii_lower(message);
    for (const auto& rule : rules) {
        for (auto word : rule.words) {
            if (lower.find(word) != std::string::npos) return std::string(rule.summary);
        }
    }
    // Any message matching no word, including an empty one, gets this fixed sentence.
    return "无法安全读取配置。请检查文件权限并重新检测；不会向界面返回密钥。";
}

Found<adapters::ClientConnection> inspect_client_connection(SharedDatabase& db, const HostFacts& host,
                                                            const std::string& client_id) {
    // The configuration lock first, then the database; released in the opposite order on every path.
    std::lock_guard config_lock(cf::CONFIG_LOCK);
    auto guard = db.lock();
    auto client = ClientDao(*guard).find_by_id(client_id);
    if (!client) return std::unexpected(client.error().display());
    auto providers = ProviderDao(*guard).list();
    if (!providers) return std::unexpected(providers.error().display());
    // An empty configured API origin falls back to the built-in service origin.
    const std::string_view api_origin = host.service.api.empty() ? adapters::SERVICE_API_ORIGIN : host.service.api;
    auto connection = adapters::inspect(host.env, *client, *providers, api_origin);
    if (connection) return std::move(*connection);
    // The refusal's raw message is not returned; only the summary chosen from it is.
    return adapters::ClientConnection{false, std::nullopt, std::nullopt, std::nullopt,
                                      inspection_failure_summary(connection.error())};
}

Found<std::vector<std::string>> get_client_config_paths(SharedDatabase& db, const Environment& env,
                                                        const std::string& client_id) {
    // The row lookup and the path listing both run inside one database call. A missing row or a
    // failing file set returns its error text unchanged.
    auto paths = db.with([&](Database& d) -> Found<std::vector<std::string>> {
        auto row = ClientDao(d).find_by_id(client_id);
        if (!row) return std::unexpected(row.error().display());
        auto set = cf::client_config_paths(env, *row);
        if (!set) return std::unexpected(set.error());
        std::vector<std::string> out;
        for (const auto& p : *set) out.push_back(cf::display_path(p));
        return out;
    });
    return paths;
}

}  // namespace norvex::discovery
