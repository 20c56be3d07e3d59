/*
 * Works out where each client type keeps its settings file, refuses when environment variables
 * move it or when the client row's detected path disagrees, and builds the ordered file set for
 * that client. `expected_config_path` gives the location under the home folder or the XDG config
 * folder. `client_config_path` checks the environment and the row against it, then applies the
 * regular-path guard. `client_config_paths` starts from that path and adds companion files by
 * type, guarding each one. `previous_paths` rebuilds the set in the layout an earlier version
 * used.
 */
#include "config/config_paths.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <utility>

namespace norvex::config_file {

namespace {

using namespace std::string_view_literals;

// Paths relative to the home folder. A type not listed here goes on to the kilo/opencode handling
// or is refused.
constexpr std::array<std::pair<std::string_view, std::string_view>, 19> kHomeLocations{{
    {"claude-code", ".claude/settings.json"},
    {"codex", ".codex/config.toml"},
    {"codex-desktop", ".codex-norvex-desktop/config.toml"},
    {"gemini-cli", ".gemini/settings.json"},
    {"kimi-cli", ".kimi-code/config.toml"},
    {"opencode-desktop", ".opencode-norvex-desktop/config/opencode/opencode.jsonc"},
    {"hermes", ".hermes/config.yaml"},
    {"openclaw", ".openclaw/openclaw.json"},
    {"grok-build", ".grok/config.toml"},
    {"copilot-cli", ".copilot/config.json"},
    {"cursor", "Library/Application Support/Cursor/User/settings.json"},
    {"windsurf", "Library/Application Support/Windsurf/User/settings.json"},
    {"antigravity", "Library/Application Support/Antigravity/config.json"},
    {"antigravity-cli", ".norvex/antigravity-cli/settings.json"},
    {"claude-desktop", "Library/Application Support/Claude/claude_desktop_config.json"},
    {"deepseek", ".deepseek/config.json"},
    {"deepseek-harness", ".dsh/profiles/desktop/cordis.patch.yml"},
    {"workbuddy", ".workbuddy/models.json"},
    {"workbuddy-ai", ".workbuddy-ai/models.json"},
}};

// When any of these variables is set and non-empty, `client_config_path` refuses its client type.
// Both codex types share CODEX_HOME.
constexpr std::array<std::pair<std::string_view, std::string_view>, 13> kRelocationVariables{{
    {"kilo", "KILO_CONFIG_DIR"},
    {"codex", "CODEX_HOME"},
    {"codex-desktop", "CODEX_HOME"},
    {"hermes", "HERMES_HOME"},
    {"opencode", "OPENCODE_CONFIG"},
    {"openclaw", "OPENCLAW_CONFIG_PATH"},
    {"kimi-cli", "KIMI_CODE_HOME"},
    {"workbuddy", "WORKBUDDY_CONFIG_DIR"},
    {"workbuddy-ai", "WORKBUDDY_CONFIG_DIR"},
    {"gemini-cli", "GEMINI_CLI_HOME"},
    {"grok-build", "GROK_HOME"},
    {"claude-code", "CLAUDE_CONFIG_DIR"},
    {"deepseek-harness", "DSH_HOME"},
}};

// Linear search in which the first matching key wins; a key that is not in the table gives none.
template <std::size_t N>
std::optional<std::string_view> lookup(const std::array<std::pair<std::string_view, std::string_view>, N>& table,
                                       std::string_view key) {
    for (const auto& [k, v] : table) {
        if (k == key) return v;
    }
    return std::nullopt;
}

// Exists, following a final link to its target.
bool inspectable(const fs::path& path) {
    // `stat` follows a final symbolic link, so a dangling link, or any stat failure such as a
    // denied permission, counts as absent.
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

std::unexpected<std::string> refuse(std::string_view message) { return std::unexpected(std::string(message)); }

// Passes the path on only when `ensure_regular_path` accepts it, and carries that function's
// message on unchanged.
ConfigResult<fs::path> guarded(fs::path path) {
    if (auto guard = ensure_regular_path(path); !guard) return std::unexpected(guard.error());
    return path;
}

// Replaces the last component. A path with no parent yields just `name`, which is a relative path.
fs::path with_file_name(const fs::path& path, std::string_view name) {
    return parent_of(path).value_or(fs::path()) / std::string(name);
}

}  // namespace

ConfigResult<fs::path> expected_config_path(const Environment& env, std::string_view client_type) {
    const auto home = env.home();
    if (!home) return refuse("Home directory unavailable");
    // Home-based types skip the XDG check. For example, "codex" with home /home/u gives
    // /home/u/.codex/config.toml.
    if (auto rel = lookup(kHomeLocations, client_type)) return *home / std::string(*rel);
    if (client_type != "kilo" && client_type != "opencode") {
        return std::unexpected("Unsupported client type: " + std::string(client_type));
    }
    // An empty XDG_CONFIG_HOME value becomes the empty path, which is not absolute and so is
    // refused just below.
    const fs::path config_home = env.get("XDG_CONFIG_HOME").transform([](std::string v) { return fs::path(v); })
                                     .value_or(*home / ".config");
    const auto comps = path_components(config_home);
    // Only `..` components are rejected, because `path_components` already drops `.` components
    // and doubled separators.
    if (!config_home.is_absolute() || std::find(comps.begin(), comps.end(), "..") != comps.end()) {
        return refuse("XDG_CONFIG_HOME must be an absolute normalized path");
    }
    const std::string name(client_type);
    const fs::path jsonc = config_home / name / (name + ".jsonc");
    // The JSONC file wins when it exists. Otherwise the `.json` path is returned even if it is
    // absent. For example, kilo with XDG unset and home /home/u gives
    // /home/u/.config/kilo/kilo.jsonc when that file stats, else kilo.json.
    return inspectable(jsonc) ? jsonc : config_home / name / (name + ".json");
}

ConfigResult<fs::path> client_config_path(const Environment& env, const Client& client) {
    const std::string_view type = client.client_type;
    // The environment is checked before any path, so a relocated client is refused even when its
    // detected path still matches.
    if (auto var = lookup(kRelocationVariables, type); var && env.get_nonempty(*var)) {
        return refuse("Client configuration location is overridden by the process environment; automatic editing "
                      "is disabled");
    }
    if (type == "openclaw" && env.get_nonempty("OPENCLAW_STATE_DIR")) {
        return refuse("OpenClaw configuration directory override requires manual review");
    }
    if (type == "kimi-cli") {
        for (const auto& [name, value] : env.vars) {
            // Any variable whose name starts with KIMI_MODEL_ and whose value is non-empty blocks
            // editing.
            if (is_valid_utf8(name) && name.size() >= 11 && name.starts_with("KIMI_MODEL_") && !value.empty()) {
                return refuse("Kimi model environment overrides must be removed before automatic editing");
            }
        }
    }
    auto expected = expected_config_path(env, type);
    if (!expected) return expected;
    if (!client.config_path) return refuse("Client has no config path; run detection first");
    // The comparison is by component, so a row holding /home/u//.codex/./config.toml still
    // matches.
    if (!same_path(fs::path(*client.config_path), *expected)) {
        return refuse("Client config path is not the supported user settings path; run detection again");
    }
    // The guard runs on the expected path, not on the row's own text.
    return guarded(std::move(*expected));
}

ConfigResult<std::vector<fs::path>> client_config_paths(const Environment& env, const Client& client) {
    auto primary = client_config_path(env, client);
    if (!primary) return std::unexpected(primary.error());
    const std::string_view type = client.client_type;
    std::vector<fs::path> set{*primary};

    // The profile folder sits beside the primary file's folder. For .../Application
    // Support/Claude/claude_desktop_config.json, the base is .../Application Support and the
    // profiles go in .../Application Support/Claude-3p. `previous_paths` relies on this order,
    // with the profile entry at index 3.
    if (type == "claude-desktop") {
        auto parent = parent_of(*primary);
        auto base = parent ? parent_of(*parent) : std::nullopt;
        if (!base) return refuse("Config has no parent");
        const fs::path profiles = *base / "Claude-3p";
        const std::vector<fs::path> all{
            *primary,
            profiles / "claude_desktop_config.json",
            profiles / "configLibrary" / "_meta.json",
            profiles / "configLibrary" / (std::string(CLAUDE_DESKTOP_PROFILE_ID) + ".json"),
        };
        for (const auto& p : all) {
            if (auto guard = ensure_regular_path(p); !guard) return std::unexpected(guard.error());
        }
        return all;
    }
    // Both names are probed whichever one became primary. Either one alone is accepted.
    if (type == "kilo" || type == "opencode") {
        if (inspectable(with_file_name(*primary, std::string(type) + ".json")) &&
            inspectable(with_file_name(*primary, std::string(type) + ".jsonc"))) {
            return refuse("Both client JSON and JSONC exist; resolve this ambiguity before configuring");
        }
        return set;
    }

    // Each type matches at most one of these assignments. Codex-desktop and deepseek-harness add
    // further files after the siblings.
    std::vector<std::string_view> siblings;
    if (type == "codex" || type == "codex-desktop") siblings = {"auth.json"};
    if (type == "hermes" || type == "gemini-cli") siblings = {".env"};
    if (type == "antigravity-cli") siblings = {"api-key"};
    const bool adds = !siblings.empty() || type == "codex-desktop" || type == "deepseek-harness";
    if (!adds) return set;

    auto parent = parent_of(*primary);
    if (!parent) return refuse("Config has no parent");
    for (auto name : siblings) {
        auto added = guarded(*parent / std::string(name));
        if (!added) return std::unexpected(added.error());
        set.push_back(std::move(*added));
    }
    // The codex-desktop set ends up as desktop config.toml, desktop auth.json, then the user codex
    // config.toml, so it has three entries.
    if (type == "codex-desktop") {
        auto user_codex = expected_config_path(env, "codex");
        if (!user_codex) return std::unexpected(user_codex.error());
        auto added = guarded(std::move(*user_codex));
        if (!added) return std::unexpected(added.error());
        set.push_back(std::move(*added));
    }
    if (type == "deepseek-harness") {
        // For .dsh/profiles/desktop/cordis.patch.yml, `parent` is .dsh/profiles/desktop and `up3`
        // is .dsh, so the credentials file is ~/.dsh/.credentials.yaml.
        auto up2 = parent_of(*parent);
        auto up3 = up2 ? parent_of(*up2) : std::nullopt;
        if (!up3) return refuse("Config has no home");
        auto added = guarded(*up3 / ".credentials.yaml");
        if (!added) return std::unexpected(added.error());
        set.push_back(std::move(*added));
    }
    return set;
}

std::optional<std::vector<fs::path>> previous_paths(const Client& client, const std::vector<fs::path>& paths) {
    // The earlier set left out the user codex config and kept the desktop config and auth files.
    if (client.client_type == "codex-desktop" && paths.size() == 3) {
        return std::vector<fs::path>(paths.begin(), paths.begin() + 2);
    }
    if (client.client_type == "claude-desktop" && paths.size() == 4) {
        // This applies only when the fourth entry is the current profile file. It is swapped for
        // norvex.json in the same folder, and the other entries stay as they are.
        auto stem = file_stem_of(paths[3]);
        if (stem && is_valid_utf8(*stem) && *stem == CLAUDE_DESKTOP_PROFILE_ID) {
            auto former = paths;
            former[3] = with_file_name(paths[3], "norvex.json");
            return former;
        }
    }
    return std::nullopt;
}

}  // namespace norvex::config_file
