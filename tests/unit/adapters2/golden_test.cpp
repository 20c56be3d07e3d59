// Golden outputs per client type (from a realistic starting file set and from no files), and the round trip:
// what a renderer wrote reads back through the client's inspection as the provider, key and models it was
// given, and every value it does not own is still there.
//
// NORVEX_UPDATE_GOLDEN=1 rewrites the expected files instead of comparing.
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "adapters/client_adapter.hpp"
#include "adapters/inspect.hpp"
#include "formats/dotenv.hpp"
#include "formats/jsonc.hpp"
#include "formats/toml.hpp"
#include "support.hpp"
#include "unit/adapters/golden_switch.hpp"

namespace norvex::adapters {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::fixture_dir;
using testing::model;
using testing::read_file;

// Provider key the renderers are expected to write for the entry they own. Several cases list it
// in their owned paths, so stripping it leaves only what the user had.
constexpr const char* kId = "norvex-6465736b746f70";

// Selects how `read_as` parses a file, so the text before and after rendering can be compared as
// JSON values whatever the on-disk syntax is.
enum class Format { Json, Jsonc, Toml, Dotenv };

// One entry per file the client writes. The entries follow the order of the texts `render_models`
// returns, so entry i pairs with the fixtures `start.i`, `from_start.i` and `from_none.i`.
struct FileSpec {
    Format format;
    // Paths the renderer owns; everything else must survive.
    std::vector<std::vector<std::string>> owned;
};

// `type` and `version` go to `render_models` unchanged. `protocol` and `base_url` build the
// provider through `provider_for`.
struct ClientCase {
    std::string type;
    std::optional<std::string> version;
    std::string protocol;
    std::string base_url;
    // The number of entries fixes how many current texts are passed in, and the rendered result
    // must have exactly that many.
    std::vector<FileSpec> files;
    // Paths in file 0 that must hold every selected model after rendering.
    std::vector<std::vector<std::string>> model_paths;
};

// The service origin comes from a build definition. Each case appends its protocol's path to it,
// such as "/v1" or "/gemini", or uses it bare.
const std::string kApi = std::string(SERVICE_API_ORIGIN);

// Shared by "codex" and "codex-desktop". Its JSON file owns nothing, so after rendering it must
// equal the starting file as a value. The desktop case adds a third TOML file whose provider table
// has a different key.
const std::vector<FileSpec> kCodexFiles = {
    {Format::Toml, {{"model"}, {"model_provider"}, {"model_providers", kId}}}, {Format::Json, {}}};

// Only the two "opencode" cases and "kimi-cli" fill `model_paths`. Every other case checks models
// only through the read-back of the first selected model.
const std::vector<ClientCase> kCases = {
    {"claude-code", std::nullopt, "anthropic", kApi,
     {{Format::Json,
       {{"model"}, {"env", "ANTHROPIC_BASE_URL"}, {"env", "ANTHROPIC_AUTH_TOKEN"}, {"env", "ANTHROPIC_API_KEY"},
        {"env", "ANTHROPIC_MODEL"}, {"env", "ANTHROPIC_DEFAULT_SONNET_MODEL"}}}},
     {}},
    {"codex", std::nullopt, "openai", kApi + "/v1", kCodexFiles, {}},
    {"codex-desktop", std::nullopt, "openai", kApi + "/v1",
     {kCodexFiles[0], kCodexFiles[1],
      {Format::Toml, {{"model"}, {"model_provider"}, {"model_providers", "norvex-desktop"}}}},
     {}},
    {"gemini-cli", std::nullopt, "gemini", kApi + "/gemini",
     {{Format::Jsonc, {{"security", "auth", "selectedType"}, {"model", "name"}}},
      {Format::Dotenv, {{"GEMINI_API_KEY"}, {"GOOGLE_GEMINI_BASE_URL"}, {"GEMINI_MODEL"}}}},
     {}},
    {"opencode", "2.1.0", "openai", kApi + "/v1", {{Format::Jsonc, {{"providers", kId}, {"model"}}}},
     {{"providers", kId, "models", "nvx-large", "name"}, {"providers", kId, "models", "nvx-small", "name"}}},
    {"opencode-desktop", "2", "anthropic", kApi, {{Format::Jsonc, {{"providers", kId}, {"model"}}}},
     {{"providers", kId, "models", "nvx-large", "name"}, {"providers", kId, "models", "nvx-small", "name"}}},
    {"cursor", std::nullopt, "openai", kApi + "/v1", {{Format::Json, {{kId}}}}, {}},
    {"windsurf", std::nullopt, "openai", kApi + "/v1", {{Format::Json, {{kId}}}}, {}},
    {"antigravity", std::nullopt, "gemini", kApi, {{Format::Json, {{"providers", kId}, {"defaultProvider"}}}}, {}},
    {"deepseek", std::nullopt, "anthropic", kApi, {{Format::Json, {{"providers", kId}, {"defaultProvider"}}}}, {}},
    {"kimi-cli", "2.0.1", "anthropic", kApi,
     {{Format::Toml,
       {{"default_model"}, {"providers", "norvex-desktop"}, {"models", "norvex/nvx-large"},
        {"models", "norvex/nvx-small"}}}},
     {{"models", "norvex/nvx-large", "model"}, {"models", "norvex/nvx-small", "model"}}},
};

// The id of the returned provider is the one `expect_reads_back` requires, because the test rows
// are copies of it.
Provider provider_for(const ClientCase& c) { return testing::provider(c.protocol, c.base_url); }

// "nvx-large" comes first and carries a 200000 context window. Being first is what makes it the
// model name that inspection is expected to report.
std::vector<Model> selection() { return {model("nvx-large", 200000), model("nvx-small")}; }

// Reads one starting fixture per `FileSpec`. Whatever `read_file` yields, including an empty
// result, becomes that file's current text.
CurrentTexts start_texts(const ClientCase& c) {
    CurrentTexts texts;
    for (std::size_t i = 0; i < c.files.size(); ++i)
        texts.push_back(read_file(fixture_dir() / c.type / ("start." + std::to_string(i))));
    return texts;
}

// Maps a parsed TOML tree onto JSON for comparison. Arrays and arrays of tables both become JSON
// arrays, and tables and inline tables both become objects, so changing a table's form alone does
// not count as a change. Every other kind is read as a date-time, and only year through second
// take part in the comparison.
json toml_to_json(const toml::Item& item) {
    switch (item.kind()) {
        case toml::Kind::String: return *item.as_string();
        case toml::Kind::Integer: return *item.as_integer();
        case toml::Kind::Float: return *item.as_float();
        case toml::Kind::Boolean: return *item.as_bool();
        case toml::Kind::Array:
        case toml::Kind::ArrayOfTables: {
            json out = json::array();
            for (std::size_t i = 0; i < item.size(); ++i) out.push_back(toml_to_json(item.at(i)));
            return out;
        }
        case toml::Kind::Table:
        case toml::Kind::InlineTable: {
            json out = json::object();
            for (const auto& [key, child] : item.members()) out[key] = toml_to_json(*child);
            return out;
        }
        default: {
            const toml::DateTime* dt = item.as_datetime();
            return json{{"date", {dt->year, dt->month, dt->day}}, {"time", {dt->hour, dt->minute, dt->second}}};
        }
    }
}

// An absent text reads as each format's empty value: a null view for `formats::object`, "{}" for
// JSONC, and empty text for TOML and dotenv. A file that was missing before rendering therefore
// compares like an empty object.
json read_as(Format format, const std::optional<std::string>& text) {
    switch (format) {
        case Format::Json: return *formats::object(text ? std::optional<std::string_view>(*text) : std::nullopt);
        case Format::Jsonc: return *formats::parse_jsonc(text.value_or("{}"));
        case Format::Toml: return toml_to_json(toml::Document::parse(text.value_or(""))->root());
        case Format::Dotenv: return json(*formats::dotenv_values(text.value_or("")));
    }
    // Reached only by a `Format` value outside the four enumerators.
    return nullptr;
}

// The value without the owned paths; objects left empty by that are dropped too.
void strip(json& value, const std::vector<std::string>& path, std::size_t at = 0) {
    // Returns quietly when a segment is missing or its parent is not an object. An owned path that
    // exists on only one side therefore leaves the other side untouched.
    if (!value.is_object() || !value.contains(path[at])) return;
    if (at + 1 == path.size()) {
        value.erase(path[at]);
        return;
    }
    json& child = value[path[at]];
    strip(child, path, at + 1);
    // Runs after the recursion, so emptied parents vanish bottom-up. For example,
    // {"env":{"ANTHROPIC_MODEL":"x"}} with path env/ANTHROPIC_MODEL first loses the key, then
    // loses "env", and ends as {}. An "env" that was already empty is dropped the same way on both
    // sides.
    if (child.is_object() && child.empty()) value.erase(path[at]);
}

// Follows object members one name at a time and returns null at the first missing member or
// non-object. An empty path yields the root itself.
const json* find(const json& value, const std::vector<std::string>& path) {
    const json* at = &value;
    for (const auto& name : path) {
        if (!at->is_object() || !at->contains(name)) return nullptr;
        at = &at->at(name);
    }
    return at;
}

// Binary mode keeps line endings exactly as rendered, and truncation replaces the whole previous
// golden file.
void write_file(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// The rendered files, inspected against `rows`, name the provider `desktop` and the first selected model.
void expect_reads_back(std::string_view type, const NewTexts& rendered, const std::vector<Provider>& rows) {
    // Feeds the rendered texts back in as current file contents. The expected id is the one
    // `testing::provider` assigns, since the caller's row differs from it only by the cleared key.
    const auto seen = inspect_contents(type, as_current(rendered), rows);
    // A failed `ASSERT_TRUE` returns only from this helper, so the caller goes on to its other
    // checks.
    ASSERT_TRUE(seen) << seen.error();
    EXPECT_TRUE(seen->configured);
    EXPECT_EQ(seen->provider_id, "desktop");
    EXPECT_EQ(seen->model_name, "nvx-large");
}

TEST(Golden, EveryBuiltInClientFromAStartingFileAndFromNothing) {
    // In update mode the loop writes every golden file and compares nothing, so the test passes as
    // long as rendering succeeds.
    const bool update = test::update_golden();
    for (const auto& c : kCases) {
        for (const bool from_start : {true, false}) {
            // `CurrentTexts(n)` holds n empty entries, standing for a client with none of its
            // files present.
            const CurrentTexts current = from_start ? start_texts(c) : CurrentTexts(c.files.size());
            const auto rendered = render_models(c.type, c.version, current, provider_for(c), selection());
            // A wrong count skips this pass entirely, so no rendered text is paired with the
            // golden file of another index.
            if (!rendered || rendered->size() != c.files.size()) {
                ADD_FAILURE() << c.type << ": " << (rendered ? "wrong number of texts" : rendered.error());
                continue;
            }
            for (std::size_t i = 0; i < rendered->size(); ++i) {
                // The two passes keep separate golden sets, distinguished by the "from_start." and
                // "from_none." prefixes.
                const fs::path expected =
                    fixture_dir() / c.type / ((from_start ? "from_start." : "from_none.") + std::to_string(i));
                if (update) {
                    write_file(expected, (*rendered)[i]);
                    continue;
                }
                const auto golden = read_file(expected);
                // A missing golden file aborts the whole test, not just this case.
                ASSERT_TRUE(golden) << expected;
                EXPECT_EQ((*rendered)[i], *golden) << expected;
            }
        }
    }
}

TEST(Golden, RenderedFilesReadBackAndKeepEverythingElse) {
    for (const auto& c : kCases) {
        for (const bool from_start : {true, false}) {
            SCOPED_TRACE(c.type + (from_start ? " from start" : " from nothing"));
            const CurrentTexts current = from_start ? start_texts(c) : CurrentTexts(c.files.size());
            const Provider provider = provider_for(c);
            const auto rendered = render_models(c.type, c.version, current, provider, selection());
            if (!rendered) {
                ADD_FAILURE() << rendered.error();
                continue;
            }

            // The row drops the key so that matching must rest on protocol and endpoint. The decoy
            // row with another endpoint is listed first, so the match cannot come from taking the
            // first row.
            Provider row = provider;
            row.api_key.clear();
            Provider other = testing::provider("openai", "https://elsewhere.example/v1");
            other.id = "elsewhere";
            expect_reads_back(c.type, *rendered, {other, row});

            bool key_written = false;
            // The key may land in any of the client's files. At least one of them must hold it
            // verbatim.
            for (const auto& text : *rendered) key_written |= text.find(provider.api_key) != std::string::npos;
            EXPECT_TRUE(key_written);

            // Only file 0 is checked for model entries, as `model_paths` is defined for file 0.
            const json first = read_as(c.files[0].format, (*rendered)[0]);
            for (const auto& path : c.model_paths) EXPECT_TRUE(find(first, path)) << json(path).dump();

            // Removes the owned paths on both sides, then requires equality. For example,
            // "claude-code" from nothing gives before = {} and after = {"model":…, "env":{six
            // keys}}. Stripping leaves {} on both sides, so any extra key the renderer wrote would
            // fail here.
            for (std::size_t i = 0; i < c.files.size(); ++i) {
                json before = read_as(c.files[i].format, current[i]);
                json after = read_as(c.files[i].format, (*rendered)[i]);
                for (const auto& path : c.files[i].owned) {
                    strip(before, path);
                    strip(after, path);
                }
                EXPECT_EQ(after, before) << "file " << i;
            }
        }
    }
}

}  // namespace
}  // namespace norvex::adapters

namespace norvex::adapters {
namespace {

// The adapters of the command-line and desktop clients, reached through the same entry: whatever they write,
// from nothing or over a user's file, inspection reads back as the provider and default model given.
TEST(Golden, OtherAdaptersReadBackThroughTheEntry) {
    // Covers adapters with no golden fixtures of their own. Only the read-back through the common
    // entry is checked, not the exact text.
    struct Case {
        std::string type;
        std::optional<std::string> version;
        std::string protocol;
        std::string base_url;
        // The number of texts the adapter takes and must return.
        std::size_t files;
        // A user's file from the other adapters' fixtures, used as file 0 when present.
        std::string user_file;
    };
    const std::string api(SERVICE_API_ORIGIN);
    // Fixture tree of the other adapter tests, reached from the source directory the build passes
    // in.
    const fs::path theirs = fs::path(NORVEX_SOURCE_DIR) / "tests/fixtures/adapters";
    const Case cases[] = {
        {"kilo", std::nullopt, "openai", api + "/v1", 1, "kilo/user.jsonc"},
        {"hermes", std::nullopt, "openai", api + "/v1", 2, "hermes/config.yaml"},
        {"openclaw", std::nullopt, "openai", api + "/v1", 1, "openclaw/openclaw.json5"},
        {"grok-build", std::nullopt, "openai", api + "/v1", 1, "grok/config.toml"},
        // The WorkBuddy fixture keeps a managed entry of another endpoint, which its reader then refuses to pick.
        {"workbuddy", std::nullopt, "openai", api + "/v1", 1, ""},
        {"workbuddy-ai", std::nullopt, "openai", api + "/v1", 1, ""},
        {"claude-desktop", std::nullopt, "anthropic", api, 4, "claude-desktop/main.json"},
        {"antigravity-cli", "1.5.15", "gemini", api, 2, ""},
        {"deepseek-harness", "0.2.3-alpha.2", "anthropic", api, 2, "harness/patch.yml"},
    };
    for (const auto& c : cases) {
        // The from-nothing pass runs first and always runs. The pass over the user's file runs
        // only when such a file is named and readable.
        for (const bool from_user : {false, true}) {
            SCOPED_TRACE(c.type + (from_user ? " over " + c.user_file : " from nothing"));
            CurrentTexts current(c.files);
            if (from_user) {
                if (c.user_file.empty()) continue;
                current[0] = read_file(theirs / c.user_file);
                // An unreadable fixture skips this pass instead of failing it.
                if (!current[0]) continue;
            }
            const Provider provider = testing::provider(c.protocol, c.base_url);
            // Grok needs every context window; WorkBuddy's reader refuses to pick among several own models.
            std::vector<Model> chosen = {model("nvx-large", 200000), model("nvx-small", 128000)};
            // The "workbuddy" types render only "nvx-large", the model the read-back expects.
            if (c.type.starts_with("workbuddy")) chosen.pop_back();
            const auto rendered = render_models(c.type, c.version, current, provider, chosen);
            if (!rendered) {
                ADD_FAILURE() << rendered.error();
                continue;
            }
            // `EXPECT` rather than `ASSERT`, so the read-back still runs when the count is off.
            EXPECT_EQ(rendered->size(), c.files);
            Provider row = provider;
            row.api_key.clear();
            // WorkBuddy stores the chat-completions URL, and matching compares whole paths: only a provider
            // row holding that URL is named.
            if (c.type.starts_with("workbuddy")) row.base_url += "/chat/completions";
            expect_reads_back(c.type, *rendered, {row});
        }
    }
}

}  // namespace
}  // namespace norvex::adapters
