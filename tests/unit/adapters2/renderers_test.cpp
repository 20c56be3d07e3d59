// The built-in renderers: Claude Code, Codex, Gemini CLI, OpenCode, the editor and providers-object clients, Kimi.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "adapters/builtin_renderers.hpp"
#include "adapters/client_adapter.hpp"
#include "formats/jsonc.hpp"
#include "formats/toml.hpp"
#include "support.hpp"

namespace norvex::adapters {
namespace {

using nlohmann::json;
using testing::error_of;
using testing::model;
using testing::models;
using testing::provider;

constexpr const char* kId = "norvex-6465736b746f70";

Outcome<NewTexts> one(std::string_view type, CurrentTexts current, const Provider& p, std::string name = "m1",
                      std::optional<std::string> version = std::nullopt) {
    return render_models(type, version, current, p, {model(std::move(name))});
}

// ---- Claude Code ---------------------------------------------------------------------------------------------

TEST(ClaudeCodeRenderer, MissingFileGetsModelAndConnection) {
    const auto result = one("claude-code", {std::nullopt}, provider("anthropic", "https://api.norvex.dev"));
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(json::parse((*result)[0]), json::parse(R"({"model": "m1", "env": {
        "ANTHROPIC_BASE_URL": "https://api.norvex.dev", "ANTHROPIC_AUTH_TOKEN": "nvx-test-client-key",
        "ANTHROPIC_MODEL": "m1"}})"));
}

TEST(ClaudeCodeRenderer, CloudSwitchesAndHelpers) {
    const std::string kOverride =
        "Claude has a credential helper or cloud provider override; resolve it before switching";
    const Provider p = provider("anthropic", "https://api.norvex.dev");
    struct Case {
        const char* settings;
        bool accepted;
    };
    const Case cases[] = {
        {R"({"env": {"CLAUDE_CODE_USE_VERTEX": "0"}})", true},
        {R"({"env": {"CLAUDE_CODE_USE_BEDROCK": "false"}})", true},
        {R"({"env": {"CLAUDE_CODE_USE_VERTEX": "1"}})", false},
        {R"({"env": {"CLAUDE_CODE_USE_VERTEX": "true"}})", false},
        {R"({"env": {"CLAUDE_CODE_USE_VERTEX": false}})", false},
        {R"({"env": {"CLAUDE_CODE_USE_FOUNDRY": 0}})", false},
        {R"({"env": {"CLAUDE_CODE_USE_FOUNDRY": "False"}})", false},
        {R"({"env": {"CLAUDE_CODE_USE_FOUNDRY": ""}})", false},
        {R"({"apiKeyHelper": null})", false},
    };
    for (const auto& c : cases) {
        const auto result = one("claude-code", {c.settings}, p);
        if (c.accepted)
            EXPECT_TRUE(result) << c.settings << ": " << result.error();
        else
            EXPECT_EQ(error_of(result), kOverride) << c.settings;
    }
    EXPECT_EQ(error_of(one("claude-code", {""}, p)), "Invalid JSON configuration; original preserved");
    EXPECT_EQ(error_of(one("claude-code", {"{} // x"}, p)), "Invalid JSON configuration; original preserved");
    EXPECT_EQ(error_of(one("claude-code", {"[]"}, p)), "Configuration must be a JSON object");
}

TEST(ClaudeCodeRenderer, DefaultModelVariablesOnlyWhenPresent) {
    const auto result = one("claude-code",
                            {R"({"permissions": {"allow": ["Bash"]}, "env": {"ANTHROPIC_DEFAULT_SONNET_MODEL": "x", "KEEP": "1"}})"},
                            provider("anthropic", "https://api.norvex.dev"));
    ASSERT_TRUE(result) << result.error();
    const json settings = json::parse((*result)[0]);
    EXPECT_EQ(settings.at("env").at("ANTHROPIC_DEFAULT_SONNET_MODEL"), "m1");
    EXPECT_FALSE(settings.at("env").contains("ANTHROPIC_DEFAULT_OPUS_MODEL"));
    EXPECT_EQ(settings.at("env").at("KEEP"), "1");
    EXPECT_EQ(settings.at("permissions"), json::parse(R"({"allow": ["Bash"]})"));
}

// ---- Codex ---------------------------------------------------------------------------------------------------

TEST(CodexRenderer, RefusalsTable) {
    const std::pair<const char*, const char*> cases[] = {
        {"model = ", "Invalid Codex TOML; original preserved"},
        {"profile = \"\"\n", "Codex selects a profile that can override the connection; resolve it before switching"},
        {"forced_login_method = \"chatgpt\"\n", "Codex enforces another login method; original preserved"},
        {"model_providers = { a = 1 }\n", "Codex model_providers must be a TOML table"},
        {"model_providers = 3\n", "Codex model_providers must be a TOML table"},
        {"[model_providers]\nnorvex-6465736b746f70 = \"x\"\n", "Norvex provider must be a table"},
        {"[model_providers.norvex-6465736b746f70]\nhttp_headers = { a = \"b\" }\n",
         "Existing Norvex provider has custom authentication; resolve before switching"},
        {"[model_providers.norvex-6465736b746f70]\nenv_key = \"K\"\n",
         "Existing Norvex provider has custom authentication; resolve before switching"},
        {"[model_providers.norvex-6465736b746f70]\nname = \"Other\"\nexperimental_bearer_token = \"t\"\n",
         "Existing Norvex provider has custom authentication; resolve before switching"},
        {"[model_providers.norvex-6465736b746f70]\nexperimental_bearer_token = \"t\"\n",
         "Existing Norvex provider has custom authentication; resolve before switching"},
    };
    for (const auto& [text, message] : cases)
        EXPECT_EQ(error_of(one("codex", {text, std::nullopt}, provider())), message) << text;
}

TEST(CodexRenderer, KeepsTheUsersEntryAndLogin) {
    const std::string start =
        "forced_login_method = \"api\"\n"
        "# my providers\n"
        "[model_providers.norvex-6465736b746f70]\n"
        "name = \"Norvex\" # ours\n"
        "experimental_bearer_token = \"old\"\n"
        "stream_idle_timeout_ms = 300000 # mine\n";
    const auto result = one("codex", {start, R"({"OPENAI_API_KEY": "sk-user"})"}, provider());
    ASSERT_TRUE(result) << result.error();
    ASSERT_EQ(result->size(), 2u);
    const std::string& text = (*result)[0];
    EXPECT_NE(text.find("forced_login_method = \"api\"\n"), std::string::npos);
    EXPECT_NE(text.find("# my providers\n"), std::string::npos);
    EXPECT_NE(text.find("name = \"Norvex\" # ours\n"), std::string::npos);
    EXPECT_NE(text.find("stream_idle_timeout_ms = 300000 # mine\n"), std::string::npos);
    const auto doc = toml::Document::parse(text);
    ASSERT_TRUE(doc);
    const toml::Item* entry = doc->get({"model_providers", kId});
    EXPECT_EQ(*entry->get("experimental_bearer_token")->as_string(), "nvx-test-client-key");
    EXPECT_EQ(*entry->get("wire_api")->as_string(), "responses");
    EXPECT_EQ(entry->get("requires_openai_auth")->as_bool(), false);
    EXPECT_EQ(entry->get("supports_websockets")->as_bool(), false);
    EXPECT_EQ(*doc->get({"model_provider"})->as_string(), kId);
    EXPECT_EQ(*doc->get({"model"})->as_string(), "m1");
    // auth.json comes back byte for byte; a missing one becomes {}.
    EXPECT_EQ((*result)[1], R"({"OPENAI_API_KEY": "sk-user"})");
}

TEST(CodexRenderer, DesktopYieldsTwoOrThreeTexts) {
    EXPECT_EQ(one("codex-desktop", {std::nullopt, std::nullopt}, provider())->size(), 2u);
    const Provider gateway = provider("openai", "https://api.norvex.dev/v1");
    const auto three = one("codex-desktop", {std::nullopt, std::nullopt, std::nullopt}, gateway);
    ASSERT_TRUE(three) << three.error();
    ASSERT_EQ(three->size(), 3u);
    const auto user_default = toml::Document::parse((*three)[2]);
    ASSERT_TRUE(user_default);
    EXPECT_EQ(*user_default->get({"model_provider"})->as_string(), "norvex-desktop");
}

// ---- Gemini CLI ----------------------------------------------------------------------------------------------

TEST(GeminiRenderer, NoFilesYieldTheTwoPathsAndThreeAssignments) {
    const auto result = one("gemini-cli", {std::nullopt, std::nullopt},
                            provider("gemini", "https://api.norvex.dev/gemini"));
    ASSERT_TRUE(result) << result.error();
    ASSERT_EQ(result->size(), 2u);
    EXPECT_EQ(*formats::parse_jsonc((*result)[0]),
              json::parse(R"({"security": {"auth": {"selectedType": "gemini-api-key"}}, "model": {"name": "m1"}})"));
    EXPECT_EQ((*result)[1],
              "GEMINI_API_KEY='nvx-test-client-key'\nGOOGLE_GEMINI_BASE_URL='https://api.norvex.dev/gemini'\n"
              "GEMINI_MODEL='m1'\n");
}

TEST(GeminiRenderer, EditsInPlaceAndRefusesThroughTheDotenvMerge) {
    const std::string settings = "{\n  // theme\n  \"ui\": {\"theme\": \"dark\"},\n  \"model\": {\"name\": \"old\"}\n}\n";
    const auto result = one("gemini-cli", {settings, "OTHER=1\n"}, provider("gemini"));
    ASSERT_TRUE(result) << result.error();
    EXPECT_NE((*result)[0].find("// theme"), std::string::npos);
    EXPECT_NE((*result)[0].find("\"model\": {\"name\": \"m1\"}"), std::string::npos);
    EXPECT_EQ((*result)[1].rfind("OTHER=1\n", 0), 0u);

    EXPECT_EQ(error_of(one("gemini-cli", {std::nullopt, "GOOGLE_GENAI_USE_VERTEXAI=true\n"}, provider("gemini"))),
              "Gemini dotenv selects Vertex/Google authentication; resolve before switching");
    Provider dollar = provider("gemini");
    dollar.api_key = "key$HOME";
    EXPECT_FALSE(one("gemini-cli", {std::nullopt, std::nullopt}, dollar));
}

// ---- OpenCode ------------------------------------------------------------------------------------------------

TEST(OpenCodeRenderer, VersionGate) {
    const std::string kVersion = "Automatic configuration supports OpenCode v2 only; detect or upgrade first";
    for (const char* ok : {"2.1.0", "2", "+2.0", "002.3"})
        EXPECT_TRUE(one("opencode", {std::nullopt}, provider(), "m1", ok)) << ok;
    for (const char* bad : {"1.9.3", "v2.0", "20.1", "", ".2", "+", "2a.0"})
        EXPECT_EQ(error_of(one("opencode", {std::nullopt}, provider(), "m1", bad)), kVersion) << bad;
    EXPECT_EQ(error_of(one("opencode", {std::nullopt}, provider(), "m1", std::nullopt)), kVersion);
}

TEST(OpenCodeRenderer, RefusalsTable) {
    const std::pair<const char*, const char*> cases[] = {
        {R"({"provider": {}, "providers": {}})", "OpenCode v1 provider schema found; automatic migration is disabled"},
        {R"({"enabled_providers": []})", "OpenCode provider restrictions/policies require manual review before switching"},
        {R"({"disabled_providers": []})", "OpenCode provider restrictions/policies require manual review before switching"},
        {R"({"policies": null})", "OpenCode provider restrictions/policies require manual review before switching"},
        {R"({"experimental": {"policies": {}}})",
         "OpenCode provider restrictions/policies require manual review before switching"},
        {R"({"providers": {"norvex-6465736b746f70": {"headers": {}}}})",
         "Existing Norvex provider/model has custom routing or authentication; resolve before switching"},
        {R"({"providers": {"norvex-6465736b746f70": {"settings": {"headers": {}}}}})",
         "Existing Norvex provider/model has custom routing or authentication; resolve before switching"},
        {R"({"providers": {"norvex-6465736b746f70": {"models": {"m1": {"modelID": "x"}}}}})",
         "Existing Norvex provider/model has custom routing or authentication; resolve before switching"},
        {R"({"providers": {"norvex-6465736b746f70": {"models": {"m1": {"disabled": true}}}}})",
         "Existing Norvex provider/model has custom routing or authentication; resolve before switching"},
        {R"({"providers": "x"})", "JSONC config member must be an object"},
    };
    for (const auto& [text, message] : cases)
        EXPECT_EQ(error_of(one("opencode", {text}, provider(), "m1", "2")), message) << text;
    EXPECT_TRUE(one("opencode", {R"({"experimental": {"x": 1}, "providers": {"norvex-6465736b746f70": {"models": {"m1": {"disabled": false}}}}})"},
                    provider(), "m1", "2"));
}

TEST(OpenCodeRenderer, PackageByProtocolAndUpdateInPlace) {
    const auto google = one("opencode", {std::nullopt}, provider("gemini"), "m1", "2");
    ASSERT_TRUE(google) << google.error();
    EXPECT_EQ(formats::parse_jsonc((*google)[0])->at("providers").at(kId).at("package"), "@opencode/ai/providers/google");
    const auto anthropic = one("opencode", {std::nullopt}, provider("anthropic"), "m1", "2");
    EXPECT_EQ(formats::parse_jsonc((*anthropic)[0])->at("providers").at(kId).at("package"),
              "@opencode/ai/providers/anthropic");

    const std::string start =
        "{\n  \"providers\": {\n    \"norvex-6465736b746f70\": {\n      // keep me\n      \"settings\": "
        "{\"baseURL\": \"https://old\", \"apiKey\": \"old\"}\n    }\n  }\n}\n";
    const auto updated = one("opencode", {start}, provider(), "m1", "2");
    ASSERT_TRUE(updated) << updated.error();
    EXPECT_NE((*updated)[0].find("// keep me"), std::string::npos);
    const json config = *formats::parse_jsonc((*updated)[0]);
    EXPECT_EQ(config.at("providers").at(kId).at("settings"),
              json::parse(R"({"baseURL": "https://api.norvex.dev/v1", "apiKey": "nvx-test-client-key"})"));
    EXPECT_EQ(config.at("model"), std::string(kId) + "/m1");
}

TEST(OpenCodeRenderer, GatewayBaseUrlCarriesTheVersionPathOfItsPackage) {
    const std::string origin = "https://api.norvex.dev";
    struct Case {
        std::string protocol, base_url, type, written;
    } cases[] = {
        {"anthropic", origin, "opencode", origin + "/v1"},
        {"gemini", origin, "opencode-desktop", origin + "/v1beta"},
        {"openai", origin + "/v1", "opencode-desktop", origin + "/v1"},
        // Only the gateway's bare origin is completed; any other provider's URL is written as given.
        {"anthropic", "https://gw.example.com", "opencode", "https://gw.example.com"},
        {"gemini", origin + "/", "opencode", origin + "/"},
    };
    for (const auto& c : cases) {
        const auto result = one(c.type, {std::nullopt}, provider(c.protocol, c.base_url), "m1", "2");
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ(formats::parse_jsonc((*result)[0])->at("providers").at(kId).at("settings").at("baseURL"), c.written)
            << c.protocol << " " << c.base_url;
    }
    // A gateway with another origin (a test or staging build) is completed the same way.
    const auto other = render_models("opencode", "2", {std::nullopt}, provider("anthropic", "https://127.0.0.1:9"),
                                     {model("m1")}, "https://127.0.0.1:9");
    ASSERT_TRUE(other) << other.error();
    EXPECT_EQ(formats::parse_jsonc((*other)[0])->at("providers").at(kId).at("settings").at("baseURL"),
              "https://127.0.0.1:9/v1");
}

// ---- Cursor, Windsurf, Antigravity, DeepSeek -----------------------------------------------------------------

TEST(EditorRenderer, ReplacesTheManagedMemberAndKeepsTheRest) {
    const auto result = one("cursor", {R"({"editor.fontSize": 14, "norvex-6465736b746f70": {"extra": 1, "model": "x"}})"},
                            provider());
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ((*result)[0],
              "{\n  \"editor.fontSize\": 14,\n  \"norvex-6465736b746f70\": {\n    \"apiKey\": \"nvx-test-client-key\",\n"
              "    \"baseURL\": \"https://api.norvex.dev/v1\",\n    \"model\": \"m1\"\n  }\n}");
    EXPECT_EQ(error_of(one("windsurf", {"{\n// comment\n}"}, provider())),
              "Invalid JSON configuration; original preserved");
}

TEST(ProvidersObjectRenderer, AddsProvidersAndDefault) {
    const auto result = one("deepseek", {R"({"theme": "dark"})"}, provider("anthropic", "https://api.norvex.dev"));
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(json::parse((*result)[0]), json::parse(R"({"theme": "dark", "defaultProvider": "norvex-6465736b746f70",
        "providers": {"norvex-6465736b746f70": {"apiKey": "nvx-test-client-key", "baseURL": "https://api.norvex.dev",
        "model": "m1", "name": "Norvex", "type": "anthropic"}}})"));
    EXPECT_EQ(error_of(one("deepseek", {R"({"providers": []})"}, provider())), "providers must be an object");
    EXPECT_EQ(error_of(one("antigravity", {R"({"providers": null})"}, provider())), "providers must be an object");
}

// ---- Kimi Code -----------------------------------------------------------------------------------------------

Provider gateway() { return provider("anthropic", "https://api.norvex.dev"); }

Outcome<NewTexts> kimi(std::optional<std::string> text, std::vector<Model> selection = models({"a"}),
                       std::optional<std::string> version = "2.0.1", Provider p = gateway()) {
    return render_models("kimi-cli", version, {std::move(text)}, p, selection);
}

TEST(KimiRenderer, VersionProviderAndSelection) {
    for (const char* bad : {"2", "20.1", "1.9.0", ""})
        EXPECT_EQ(error_of(kimi(std::nullopt, models({"a"}), bad)), "需要 Kimi Code CLI 2.x，未修改配置。") << bad;
    EXPECT_EQ(error_of(kimi(std::nullopt, models({"a"}), std::nullopt)), "需要 Kimi Code CLI 2.x，未修改配置。");
    const std::string kGateway = "Kimi requires the authorized Norvex Anthropic Messages gateway";
    Provider slash = gateway();
    slash.base_url += "/";
    Provider other_id = gateway();
    other_id.id = "other";
    Provider blank_key = gateway();
    blank_key.api_key = " ";
    for (const Provider& p : {slash, other_id, blank_key, provider("openai", "https://api.norvex.dev")})
        EXPECT_EQ(error_of(kimi(std::nullopt, models({"a"}), "2.0.1", p)), kGateway);
    EXPECT_EQ(error_of(kimi(std::nullopt, {model("a", 0)})), "Invalid Kimi model selection");
    EXPECT_EQ(error_of(kimi(std::nullopt, {model("a b")})), "Invalid Kimi model selection");
}

TEST(KimiRenderer, MissingFileYieldsDefaultProviderAndAliases) {
    const auto result = kimi(std::nullopt, {model("a"), model("b", 200000)});
    ASSERT_TRUE(result) << result.error();
    const auto doc = toml::Document::parse((*result)[0]);
    ASSERT_TRUE(doc) << (*result)[0];
    EXPECT_EQ(*doc->get({"default_model"})->as_string(), "norvex/a");
    const toml::Item* provider_entry = doc->get({"providers", "norvex-desktop"});
    ASSERT_TRUE(provider_entry);
    EXPECT_EQ(provider_entry->size(), 3u);
    EXPECT_EQ(*provider_entry->get("base_url")->as_string(), "https://api.norvex.dev");
    EXPECT_EQ(doc->get({"models", "norvex/a", "max_context_size"})->as_integer(), 32768);
    EXPECT_EQ(doc->get({"models", "norvex/b", "max_context_size"})->as_integer(), 200000);
    EXPECT_EQ(*doc->get({"models", "norvex/b", "provider"})->as_string(), "norvex-desktop");
}

TEST(KimiRenderer, RefusalsTable) {
    const std::pair<const char*, const char*> cases[] = {
        {"x = ", "Invalid Kimi TOML; original preserved"},
        {"default_model = 1\n", "Invalid Kimi default model; original preserved"},
        {"providers = { a = 1 }\n", "Unsupported Kimi configuration table; original preserved"},
        {"models = []\n", "Unsupported Kimi configuration table; original preserved"},
        {"[providers]\nnorvex-desktop = \"x\"\n", "Kimi provider ID is already occupied"},
        {"[providers.norvex-desktop]\ntype = \"anthropic\"\nbase_url = \"https://api.norvex.dev\"\napi_key = \"k\"\n"
         "api_key_env = \"K\"\n",
         "Kimi provider ID is already occupied; original preserved"},
        {"[models]\n\"norvex/a\" = 1\n", "Kimi model alias is already occupied"},
        {"[models.\"norvex/a\"]\nprovider = \"other\"\nmodel = \"a\"\nmax_context_size = 1\n",
         "Kimi model alias is already occupied; original preserved"},
    };
    for (const auto& [text, message] : cases) EXPECT_EQ(error_of(kimi(std::string(text))), message) << text;
}

TEST(KimiRenderer, OverwritesItsOwnEntriesAndKeepsTheRest) {
    const std::string start =
        "# my kimi\n"
        "default_model = \"mine\"\n\n"
        "[providers.norvex-desktop]\ntype = \"anthropic\"\nbase_url = \"https://api.norvex.dev\"\napi_key = \"older\"\n\n"
        "[models.mine]\nprovider = \"moonshot\"\nmodel = \"kimi-k2\"\nmax_context_size = 131072 # big\n";
    const auto result = kimi(start, models({"a", "b"}));
    ASSERT_TRUE(result) << result.error();
    const std::string& text = (*result)[0];
    EXPECT_NE(text.find("# my kimi\n"), std::string::npos);
    EXPECT_NE(text.find("max_context_size = 131072 # big\n"), std::string::npos);
    const auto doc = toml::Document::parse(text);
    ASSERT_TRUE(doc);
    EXPECT_EQ(*doc->get({"default_model"})->as_string(), "norvex/a");
    EXPECT_EQ(*doc->get({"providers", "norvex-desktop", "api_key"})->as_string(), "nvx-test-client-key");
    EXPECT_TRUE(doc->get({"models", "norvex/b"}));
    EXPECT_EQ(*doc->get({"models", "mine", "model"})->as_string(), "kimi-k2");
    // A model selected twice is written once.
    EXPECT_TRUE(kimi(std::nullopt, models({"a", "a"})));
}

}  // namespace
}  // namespace norvex::adapters
