/*
 * Checks how client types map to configuration files under a test home: each type's file set, the
 * order of checks, the rules for XDG_CONFIG_HOME, the choice between JSON and JSONC, relocation
 * variables that turn editing off, link refusal and previous file sets. The Locations fixture
 * points HOME in its own Environment at a private folder, so the process environment is never
 * read. client() builds a Client whose config_path defaults to what expected_config_path reports,
 * so most tests start from a detected client and change one thing. relative_set turns a resolved
 * set into home-relative strings for table comparison.
 */
#include <gtest/gtest.h>

#include "unit/config/config_fixture.hpp"
#include "config/config_paths.hpp"

namespace norvex::config_file {
namespace {

using testing::TempDir;
using testing::write_file;

// Shared refusal for relocation variables that have no message of their own.
const std::string kRelocated =
    "Client configuration location is overridden by the process environment; automatic editing is disabled";

class Locations : public ::testing::Test {
protected:
    TempDir home;
    Environment env;

    void SetUp() override { env.vars["HOME"] = home.path().string(); }

    // An explicit path wins; otherwise the expected path is used, and when that fails (unknown
    // type or no home) config_path stays empty.
    Client client(const std::string& type, std::optional<fs::path> config_path = std::nullopt) {
        Client c;
        c.id = "id-" + type;
        c.name = type;
        c.client_type = type;
        if (config_path) {
            c.config_path = config_path->string();
        } else if (auto expected = expected_config_path(env, type)) {
            c.config_path = expected->string();
        }
        return c;
    }

    std::vector<std::string> relative_set(const std::string& type) {
        auto set = client_config_paths(env, client(type));
        // EXPECT rather than ASSERT, so a failed lookup records its error and returns an empty
        // list and the table loop goes on.
        EXPECT_TRUE(set.has_value()) << type << ": " << (set ? "" : set.error());
        std::vector<std::string> out;
        for (const auto& p : set.value_or(std::vector<fs::path>{})) out.push_back(p.lexically_relative(home.path()).string());
        return out;
    }
};

TEST_F(Locations, EveryTypeHasItsFileSetUnderHome) {
    // This entry's file name is built from the profile id constant rather than written out.
    const std::string profile = "Library/Application Support/Claude-3p/configLibrary/" +
                                std::string(CLAUDE_DESKTOP_PROFILE_ID) + ".json";
    const std::vector<std::pair<std::string, std::vector<std::string>>> table = {
        {"claude-code", {".claude/settings.json"}},
        {"codex", {".codex/config.toml", ".codex/auth.json"}},
        {"codex-desktop", {".codex-norvex-desktop/config.toml", ".codex-norvex-desktop/auth.json", ".codex/config.toml"}},
        {"gemini-cli", {".gemini/settings.json", ".gemini/.env"}},
        {"kimi-cli", {".kimi-code/config.toml"}},
        {"kilo", {".config/kilo/kilo.json"}},
        {"opencode", {".config/opencode/opencode.json"}},
        {"opencode-desktop", {".opencode-norvex-desktop/config/opencode/opencode.jsonc"}},
        {"hermes", {".hermes/config.yaml", ".hermes/.env"}},
        {"openclaw", {".openclaw/openclaw.json"}},
        {"grok-build", {".grok/config.toml"}},
        {"copilot-cli", {".copilot/config.json"}},
        {"cursor", {"Library/Application Support/Cursor/User/settings.json"}},
        {"windsurf", {"Library/Application Support/Windsurf/User/settings.json"}},
        {"antigravity", {"Library/Application Support/Antigravity/config.json"}},
        {"antigravity-cli", {".norvex/antigravity-cli/settings.json", ".norvex/antigravity-cli/api-key"}},
        {"claude-desktop",
         {"Library/Application Support/Claude/claude_desktop_config.json",
          "Library/Application Support/Claude-3p/claude_desktop_config.json",
          "Library/Application Support/Claude-3p/configLibrary/_meta.json", profile}},
        {"deepseek", {".deepseek/config.json"}},
        {"deepseek-harness", {".dsh/profiles/desktop/cordis.patch.yml", ".dsh/.credentials.yaml"}},
        {"workbuddy", {".workbuddy/models.json"}},
        {"workbuddy-ai", {".workbuddy-ai/models.json"}},
    };
    // The comparison covers order as well as contents, so reordering a type's set fails here.
    for (const auto& [type, files] : table) EXPECT_EQ(relative_set(type), files) << type;
}

TEST_F(Locations, HomeIsCheckedBeforeTheType) {
    // With no HOME set even an unknown type reports the missing home, and type names match
    // case-sensitively.
    Environment bare;
    EXPECT_EQ(expected_config_path(bare, "cursor-desktop").error(), "Home directory unavailable");
    EXPECT_EQ(expected_config_path(env, "cursor-desktop").error(), "Unsupported client type: cursor-desktop");
    EXPECT_EQ(expected_config_path(env, "Codex").error(), "Unsupported client type: Codex");
}

TEST_F(Locations, ConfigurationHomeRules) {
    // Unset falls back to HOME/.config; empty, relative or ".."-holding values are refused, while
    // a "." component is accepted and kept as written.
    const std::string bad = "XDG_CONFIG_HOME must be an absolute normalized path";
    struct Case {
        std::optional<std::string> xdg;
        std::optional<std::string> expected_or_error;
        bool ok;
    } cases[] = {
        {std::nullopt, home.path().string() + "/.config/kilo/kilo.json", true},
        {std::string(""), bad, false},
        {std::string("rel/conf"), bad, false},
        {home.path().string() + "/a/../conf", bad, false},
        {home.path().string() + "/./conf", home.path().string() + "/./conf/kilo/kilo.json", true},
    };
    for (const auto& c : cases) {
        if (c.xdg) env.vars["XDG_CONFIG_HOME"] = *c.xdg; else env.vars.erase("XDG_CONFIG_HOME");
        auto r = expected_config_path(env, "kilo");
        ASSERT_EQ(r.has_value(), c.ok) << c.xdg.value_or("<unset>");
        EXPECT_EQ(c.ok ? r->string() : r.error(), c.expected_or_error);
    }
    // A relative HOME with no XDG_CONFIG_HOME fails with the same message, so the fallback folder
    // is checked by the same rule.
    env.vars["HOME"] = "relative-home";
    env.vars.erase("XDG_CONFIG_HOME");
    EXPECT_EQ(expected_config_path(env, "opencode").error(), bad);
}

// With only the .jsonc present it becomes the expected path, so a client recorded with .json no
// longer matches; once both exist the whole set is refused.
TEST_F(Locations, JsoncWinsButBothVariantsAreAmbiguous) {
    const auto dir = home / ".config/kilo";
    const Client recorded_json = client("kilo");
    write_file(dir / "kilo.jsonc", "{}");
    EXPECT_EQ(expected_config_path(env, "kilo").value(), dir / "kilo.jsonc");
    EXPECT_EQ(client_config_path(env, recorded_json).error(),
              "Client config path is not the supported user settings path; run detection again");
    EXPECT_EQ(client_config_paths(env, client("kilo")).value(), std::vector<fs::path>{dir / "kilo.jsonc"});
    write_file(dir / "kilo.json", "{}");
    EXPECT_EQ(client_config_paths(env, client("kilo")).error(),
              "Both client JSON and JSONC exist; resolve this ambiguity before configuring");
}

TEST_F(Locations, RelocationVariablesRefuseOnlyWhenNonEmpty) {
    const std::pair<const char*, const char*> table[] = {
        {"kilo", "KILO_CONFIG_DIR"},       {"codex", "CODEX_HOME"},         {"codex-desktop", "CODEX_HOME"},
        {"hermes", "HERMES_HOME"},         {"opencode", "OPENCODE_CONFIG"}, {"openclaw", "OPENCLAW_CONFIG_PATH"},
        {"kimi-cli", "KIMI_CODE_HOME"},    {"workbuddy", "WORKBUDDY_CONFIG_DIR"},
        {"workbuddy-ai", "WORKBUDDY_CONFIG_DIR"}, {"gemini-cli", "GEMINI_CLI_HOME"},
        {"grok-build", "GROK_HOME"},       {"claude-code", "CLAUDE_CONFIG_DIR"}, {"deepseek-harness", "DSH_HOME"},
        {"openclaw", "OPENCLAW_STATE_DIR"}, {"kimi-cli", "KIMI_MODEL_"},  {"kimi-cli", "KIMI_MODEL_NAME"},
    };
    // An empty value counts as unset; any non-empty value refuses. Some types have two variables
    // and one variable serves two types.
    for (const auto& [type, var] : table) {
        const Client c = client(type);
        env.vars[var] = "";
        EXPECT_TRUE(client_config_path(env, c)) << type << " " << var << " empty";
        env.vars[var] = "/elsewhere";
        auto r = client_config_path(env, c);
        ASSERT_FALSE(r) << type << " " << var;
        const std::string v = var;
        // The state-directory variable and the model-prefix variables carry their own messages;
        // the rest share kRelocated.
        const std::string expected = v == "OPENCLAW_STATE_DIR" ? "OpenClaw configuration directory override requires manual review"
                                     : v.starts_with("KIMI_MODEL_")
                                         ? "Kimi model environment overrides must be removed before automatic editing"
                                         : kRelocated;
        EXPECT_EQ(r.error(), expected) << type << " " << var;
        env.vars.erase(var);
    }
    // A relocation variable is refused before anything else is looked at.
    Client undetected = client("codex");
    undetected.config_path.reset();
    env.vars["CODEX_HOME"] = "x";
    EXPECT_EQ(client_config_path(env, undetected).error(), kRelocated);
    // Types without a relocation variable ignore the others' variables.
    env.vars["KIMI_MODEL_X"] = "m";
    EXPECT_TRUE(client_config_path(env, client("cursor")));
}

// The recorded path may differ in spelling (doubled slash, "./", trailing slash) but not in file,
// and an unsupported type is refused even when it has a path.
TEST_F(Locations, DetectedPathMustMatchTheSupportedOne) {
    Client none = client("codex");
    none.config_path.reset();
    EXPECT_EQ(client_config_path(env, none).error(), "Client has no config path; run detection first");
    EXPECT_TRUE(client_config_path(env, client("codex", home.path().string() + "//.codex/./config.toml/")));
    EXPECT_EQ(client_config_path(env, client("codex", home / ".codex/other.toml")).error(),
              "Client config path is not the supported user settings path; run detection again");
    EXPECT_EQ(client_config_path(env, client("cursor-desktop", home / "x")).error(),
              "Unsupported client type: cursor-desktop");
}

// The three-file desktop type shares its last file with a linked folder, so that one link refuses
// its whole set; a linked file inside a set does the same.
TEST_F(Locations, LinksAnywhereInTheSetRefuseTheWholeSet) {
    fs::create_directories(home / "real-codex");
    fs::create_directory_symlink(home / "real-codex", home / ".codex");
    EXPECT_EQ(client_config_paths(env, client("codex-desktop")).error(),
              "Refusing symlink path: " + (home / ".codex").string());
    fs::create_directories(home / ".gemini");
    write_file(home / "env-target", "K=V");
    fs::create_symlink(home / "env-target", home / ".gemini/.env");
    EXPECT_EQ(client_config_paths(env, client("gemini-cli")).error(),
              "Refusing symlink path: " + (home / ".gemini/.env").string());
}

// The returned set keeps the "/./" from XDG_CONFIG_HOME or HOME even when the recorded client path
// is spelled without it.
TEST_F(Locations, FileSetsKeepTheJoinedSpelling) {
    env.vars["XDG_CONFIG_HOME"] = home.path().string() + "/./conf";
    EXPECT_EQ(client_config_paths(env, client("kilo", home / "conf/kilo/kilo.json")).value(),
              std::vector<fs::path>{home.path().string() + "/./conf/kilo/kilo.json"});
    env.vars["HOME"] = home.path().string() + "/.";
    EXPECT_EQ(client_config_paths(env, client("hermes", home / ".hermes/config.yaml")).value(),
              (std::vector<fs::path>{home.path().string() + "/./.hermes/config.yaml",
                                     home.path().string() + "/./.hermes/.env"}));
}

// For a type whose set grew, previous_paths gives the older, shorter set, and nullopt when handed
// that older set; for the four-file type it swaps the last path for a fixed former name, and gives
// nullopt once that path is anything else; a type whose set never changed gives nullopt.
TEST_F(Locations, PreviousFileSets) {
    auto desktop = client_config_paths(env, client("codex-desktop")).value();
    EXPECT_EQ(previous_paths(client("codex-desktop"), desktop),
              std::vector<fs::path>(desktop.begin(), desktop.begin() + 2));
    EXPECT_EQ(previous_paths(client("codex-desktop"), {desktop[0], desktop[1]}), std::nullopt);

    auto claude = client_config_paths(env, client("claude-desktop")).value();
    auto former = previous_paths(client("claude-desktop"), claude);
    ASSERT_TRUE(former);
    EXPECT_EQ((*former)[3], home / "Library/Application Support/Claude-3p/configLibrary/norvex.json");
    EXPECT_EQ((*former)[0], claude[0]);
    claude[3] = claude[3].parent_path() / "00000000-0000-4000-8000-000000000000.json";
    EXPECT_EQ(previous_paths(client("claude-desktop"), claude), std::nullopt);
    EXPECT_EQ(previous_paths(client("codex"), client_config_paths(env, client("codex")).value()), std::nullopt);
}

}  // namespace
}  // namespace norvex::config_file
