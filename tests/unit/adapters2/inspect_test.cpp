// Connection inspection: the per-client readers and the common completion.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "adapters/inspect.hpp"
#include "support.hpp"
#include "support/private_dir.hpp"
#include "config/config_paths.hpp"

namespace norvex::adapters {

// Failures show the connection as the interface would see it.
void PrintTo(const ClientConnection& connection, std::ostream* out) {
    // Defined in `norvex::adapters` rather than the unnamed namespace, so googletest finds it by
    // argument-dependent lookup when printing a `ClientConnection`.
    Json json;
    to_json(json, connection);
    *out << json.dump();
}

namespace {

using nlohmann::json;

// Summaries expected for a configured and an unconfigured result, compared byte for byte.
constexpr std::string_view kConfigured =
    "已发现用户级配置及凭据字段，但尚未验证上游连接。项目配置、环境变量、启动参数或组织管理设置可能优先于此配置。";
constexpr std::string_view kNotConfigured =
    "用户级文件中未发现完整且受支持的 API Key 接入配置。不检查 OAuth 登录、外部环境变量或客户端系统钥匙串凭据。";

// The display name is "Provider " followed by the id, which the expected results repeat.
Provider row(std::string id, std::string protocol, std::string base_url) {
    Provider p;
    p.id = id;
    p.name = "Provider " + id;
    p.protocol = std::move(protocol);
    p.base_url = std::move(base_url);
    return p;
}

// "nv" carries an explicit :443 and a trailing slash that matching must see through. "d1" and "d2"
// differ only by a trailing slash, so an endpoint matching one matches both. "an" shares nv's host
// under another protocol.
const std::vector<Provider> kProviders = {
    row("oa", "openai", "https://api.openai.com/v1/"),
    row("nv", "openai", "https://gw.example.com:443/v1/"),
    row("an", "anthropic", "https://gw.example.com"),
    row("ge", "gemini", "https://gemini.example.com/v1beta"),
    row("d1", "openai", "https://dup.example.com/v1"),
    row("d2", "openai", "https://dup.example.com/v1/"),
};

// On failure this records a non-fatal failure and returns an empty connection, so the calling test
// keeps going.
ClientConnection inspected(std::string_view type, CurrentTexts contents,
                           const std::vector<Provider>& providers = kProviders) {
    auto result = inspect_contents(type, contents, providers);
    EXPECT_TRUE(result) << type << ": " << (result ? "" : result.error());
    return result ? *result : ClientConnection{};
}

// A success returns a marker text, so comparing it with an expected error message prints something
// readable.
std::string failure(std::string_view type, CurrentTexts contents) {
    const auto result = inspect_contents(type, contents, kProviders);
    return result ? std::string("<inspected>") : result.error();
}

// ---- configured / not configured / ambiguous -----------------------------------------------------------------

TEST(Inspect, ConfiguredNotConfiguredAndAmbiguous) {
    // The file's URL has no port and no trailing slash, yet it still matches "nv". The model name
    // is kept untrimmed as " m ".
    const auto configured = inspected("cursor", {R"({"norvex-6465736b746f70":
        {"apiKey": "k", "baseURL": "https://gw.example.com/v1", "model": " m "}})"});
    EXPECT_EQ(configured, (ClientConnection{true, "nv", "Provider nv", " m ", std::string(kConfigured)}));

    // Without a key the endpoint still names the provider, but the result is not configured.
    const auto no_key = inspected("cursor", {R"({"norvex-1": {"baseURL": "https://gw.example.com/v1", "model": "m"}})"});
    EXPECT_EQ(no_key, (ClientConnection{false, "nv", "Provider nv", "m", std::string(kNotConfigured)}));

    // Doubled trailing slashes still match both duplicates. With two candidates, id and name stay
    // empty while configured holds.
    const auto ambiguous = inspected("windsurf", {R"({"norvex-1":
        {"apiKey": "k", "baseURL": "https://dup.example.com/v1//", "model": "m"}})"});
    EXPECT_EQ(ambiguous, (ClientConnection{true, std::nullopt, std::nullopt, "m", std::string(kConfigured)}));

    // An absent file gives an all-empty, unconfigured result.
    const auto nothing = inspected("cursor", {std::nullopt});
    EXPECT_EQ(nothing, (ClientConnection{false, std::nullopt, std::nullopt, std::nullopt, std::string(kNotConfigured)}));

    Json out;
    to_json(out, ambiguous);
    // Empty optionals serialize as null, and the fields appear in this order.
    EXPECT_EQ(out.dump(), std::string(R"({"configured":true,"provider_id":null,"provider_name":null,"model_name":"m","summary":")") +
                              std::string(kConfigured) + "\"}");
}

TEST(Inspect, UnusableEndpointsMatchButAreNotConfigured) {
    struct Case {
        const char* base;
        bool configured;
        std::optional<std::string> provider;
    };
    // Query, fragment or credentials in the URL still match "nv" but block configuration. Case and
    // a default port do not matter. "ftp" and a scheme-less URL neither match nor configure.
    // "http" configures but matches no https row.
    const Case cases[] = {
        {"https://gw.example.com/v1?x=1", false, "nv"},
        {"https://gw.example.com/v1#f", false, "nv"},
        {"https://u:p@gw.example.com/v1", false, "nv"},
        {"https://GW.example.com:443/v1/", true, "nv"},
        {"ftp://gw.example.com/v1", false, std::nullopt},
        {"http://gw.example.com/v1", true, std::nullopt},
        {"gw.example.com/v1", false, std::nullopt},
    };
    for (const auto& c : cases) {
        json settings = {{"norvex-1", {{"apiKey", "k"}, {"baseURL", c.base}, {"model", "m"}}}};
        const auto result = inspected("cursor", {settings.dump()});
        EXPECT_EQ(result.configured, c.configured) << c.base;
        EXPECT_EQ(result.provider_id, c.provider) << c.base;
    }
}

TEST(Inspect, TypesWithoutAReader) {
    // An empty type and "Claude-code" are refused too, so type lookup is exact and case-sensitive.
    for (const char* type : {"copilot-cli", "cursor-desktop", "", "Claude-code"})
        EXPECT_EQ(failure(type, {std::nullopt}), "Only detection and backups supported") << type;
}

// ---- Codex ---------------------------------------------------------------------------------------------------

TEST(Inspect, CodexReader) {
    const std::string plain = "model = \"gpt-5\"\n";
    const std::string key = R"({"OPENAI_API_KEY": "sk-user"})";
    // Only a model and the key file are given. With no endpoint in the file, the result matches
    // the row at the OpenAI API address.
    auto r = inspected("codex", {plain, key});
    EXPECT_TRUE(r.configured);
    EXPECT_EQ(r.provider_id, "oa");
    EXPECT_EQ(r.model_name, "gpt-5");
    // With no provider rows, no id can be named.
    EXPECT_FALSE(inspected("codex", {plain, key}, {}).provider_id);
    // "keyring" and "chatgpt" turn configuration off, while "file" and "api" keep it on.
    EXPECT_FALSE(inspected("codex", {plain + "cli_auth_credentials_store = \"keyring\"\n", key}).configured);
    EXPECT_TRUE(inspected("codex", {plain + "cli_auth_credentials_store = \"file\"\n", key}).configured);
    EXPECT_FALSE(inspected("codex", {plain + "forced_login_method = \"chatgpt\"\n", key}).configured);
    EXPECT_TRUE(inspected("codex", {plain + "forced_login_method = \"api\"\n", key}).configured);
    EXPECT_FALSE(inspected("codex", {plain, "{}"}).configured);
    // An empty endpoint override also counts as unconfigured.
    EXPECT_FALSE(inspected("codex", {plain + "openai_base_url = \"\"\n", key}).configured);

    // A provider table of the file's own, with a bearer token and no second file, is configured by
    // itself.
    const std::string entry = "model = \"m\"\nmodel_provider = \"nv\"\n[model_providers.nv]\n"
                              "base_url = \"https://gw.example.com/v1\"\nexperimental_bearer_token = \"t\"\n";
    r = inspected("codex", {entry, std::nullopt});
    EXPECT_TRUE(r.configured);
    EXPECT_EQ(r.provider_id, "nv");
    // Only the "chat" wire protocol is rejected. "responses" stays configured.
    EXPECT_FALSE(inspected("codex", {entry + "wire_api = \"chat\"\n", std::nullopt}).configured);
    EXPECT_TRUE(inspected("codex", {entry + "wire_api = \"responses\"\n", std::nullopt}).configured);
    // Another provider without a bearer token does not read OPENAI_API_KEY unless it asks for OpenAI auth.
    const std::string other = "model = \"m\"\nmodel_provider = \"x\"\n[model_providers.x]\nbase_url = \"https://gw.example.com/v1\"\n";
    EXPECT_FALSE(inspected("codex", {other, key}).configured);
    EXPECT_TRUE(inspected("codex", {other + "requires_openai_auth = true\n", key}).configured);

    // Any profile key refuses inspection, even an empty one.
    EXPECT_EQ(failure("codex", {"profile = \"\"\n", std::nullopt}), "Profile overrides cannot be inferred");
    EXPECT_EQ(failure("codex", {"= 1", std::nullopt}), "Invalid TOML");
    EXPECT_EQ(failure("codex", {plain, "[]"}), "Configuration must be a JSON object");
}

TEST(Inspect, CodexDesktopReadsOnlyTheUsersDefaultConfiguration) {
    // A throwaway home directory, so the test never touches the real user's files.
    norvex::testing::PrivateDir home;
    std::filesystem::create_directories(home / ".codex");
    std::filesystem::create_directories(home / ".codex-norvex-desktop");
    {
        std::ofstream(home / ".codex/config.toml") << "model = \"gpt-5\"\n";
        std::ofstream(home / ".codex/auth.json") << R"({"OPENAI_API_KEY": "sk-user"})";
        std::ofstream(home / ".codex-norvex-desktop/config.toml") << "model = \"other\"\n";
        std::ofstream(home / ".codex-norvex-desktop/auth.json") << R"({"OPENAI_API_KEY": "sk-user"})";
    }
    Environment env;
    env.vars["HOME"] = home.path().string();
    Client client;
    client.id = "c";
    client.client_type = "codex-desktop";
    // The client points at the path the config module expects for "codex-desktop". The model still
    // reads "gpt-5" from the default directory, not "other", and the result is unconfigured.
    const auto path = config_file::expected_config_path(env, "codex-desktop");
    ASSERT_TRUE(path) << path.error();
    client.config_path = path->string();
    const auto result = inspect(env, client, kProviders);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->model_name, "gpt-5");
    EXPECT_FALSE(result->configured);
}

// ---- OpenCode ------------------------------------------------------------------------------------------------

TEST(Inspect, OpenCodeReader) {
    // The comment line checks that the JSONC reader accepts comments in the file.
    const std::string config = R"({
      // mine
      "model": "norvex-1/m",
      "providers": {"norvex-1": {"package": "@opencode/ai/providers/openai-compatible",
        "settings": {"baseURL": "https://gw.example.com/v1", "apiKey": "KEY"}, "models": {"m": {}}}}})";
    auto r = inspected("opencode", {config});
    EXPECT_TRUE(r.configured);
    EXPECT_EQ(r.provider_id, "nv");
    std::string env_key = config;
    // "\"KEY\"" is 5 characters. The key becomes an environment reference, which still names the
    // provider but is not configured.
    env_key.replace(env_key.find("\"KEY\""), 5, "\"{env:KEY}\"");
    r = inspected("opencode-desktop", {env_key});
    EXPECT_FALSE(r.configured);
    EXPECT_EQ(r.provider_id, "nv");
    std::string google = config;
    // "openai-compatible" is 17 characters. As a "google" package the entry is read under the
    // gemini protocol, and no gemini row shares its host.
    google.replace(google.find("openai-compatible"), 17, "google");
    EXPECT_FALSE(inspected("opencode", {google}).provider_id);
    // A model without a "provider/" prefix yields no model name.
    EXPECT_FALSE(inspected("opencode", {R"({"model": "m"})"}).model_name);
    // The singular "provider" key is refused outright.
    EXPECT_EQ(failure("opencode", {R"({"provider": {}})"}), "OpenCode v1 schema");
    EXPECT_EQ(failure("opencode", {"{"}), "Invalid JSON/JSONC; original preserved");
}

TEST(Inspect, OpenCodeGatewayReadsAsTheGatewayInBothForms) {
    const std::string origin = "https://api.norvex.dev";
    // The anthropic and gemini rows sit at the bare origin, and the openai row at origin + "/v1".
    const std::vector<Provider> gateway = {row("desktop", "anthropic", origin), row("g", "gemini", origin),
                                           row("o", "openai", origin + "/v1")};
    const auto file = [](std::string_view package, std::string_view base) {
        return R"({"model": "p/m", "providers": {"p": {"package": "@opencode/ai/providers/)" + std::string(package) +
               R"(", "settings": {"baseURL": ")" + std::string(base) + R"(", "apiKey": "KEY"}, "models": {"m": {}}}}})";
    };
    struct Case {
        std::string package, base;
        std::optional<std::string> provider_id;
    } cases[] = {
        {"anthropic", origin + "/v1", "desktop"},
        {"anthropic", origin, "desktop"},  // as earlier builds wrote it
        {"google", origin + "/v1beta", "g"},
        {"google", origin, "g"},
        {"openai-compatible", origin + "/v1", "o"},
        {"anthropic", origin + "/v1beta", std::nullopt},
        {"google", origin + "/v1", std::nullopt},
    };
    for (const auto& c : cases) {
        for (const char* type : {"opencode", "opencode-desktop"}) {
            const auto r = inspected(type, {file(c.package, c.base)}, gateway);
            EXPECT_TRUE(r.configured) << type << " " << c.package << " " << c.base;
            EXPECT_EQ(r.provider_id, c.provider_id) << type << " " << c.package << " " << c.base;
        }
    }
    const std::vector<Provider> staging = {row("desktop", "anthropic", "https://127.0.0.1:9")};
    // The last argument names the gateway origin, so a local address gets the same suffix handling
    // as the default one.
    const auto r = inspect_contents("opencode", {file("anthropic", "https://127.0.0.1:9/v1")}, staging,
                                    "https://127.0.0.1:9");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->provider_id, "desktop");
}

TEST(Inspect, OpenCodeVersionIsCheckedBeforeAnyFileIsRead) {
    Environment env;  // no home: reading the files would fail with another text
    Client client;
    client.client_type = "opencode";
    // Versions below 2, none at all, "20.1" and "v2" are all refused.
    for (std::optional<std::string> version : {std::optional<std::string>("1.9.0"), std::optional<std::string>(),
                                               std::optional<std::string>("20.1"), std::optional<std::string>("v2")}) {
        client.version = version;
        const auto result = inspect(env, client, kProviders);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), "Unsupported OpenCode version");
    }
    client.version = "2";
    // "2" passes the version check and then fails later for want of a home directory, with a
    // different message.
    const auto passes = inspect(env, client, kProviders);
    ASSERT_FALSE(passes);
    EXPECT_NE(passes.error(), "Unsupported OpenCode version");
}

// ---- Claude Code ---------------------------------------------------------------------------------------------

TEST(Inspect, ClaudeCodeReader) {
    // The top-level model wins over a blank ANTHROPIC_MODEL, and a Bedrock switch of "0" does not
    // block configuration.
    auto r = inspected("claude-code", {R"({"model": "top", "env": {"ANTHROPIC_BASE_URL": "https://gw.example.com",
        "ANTHROPIC_AUTH_TOKEN": "t", "ANTHROPIC_MODEL": "  ", "CLAUDE_CODE_USE_BEDROCK": "0"}})"});
    EXPECT_TRUE(r.configured);
    EXPECT_EQ(r.provider_id, "an");
    EXPECT_EQ(r.model_name, "top");
    EXPECT_FALSE(inspected("claude-code", {R"({"model": "m", "env": {"ANTHROPIC_BASE_URL": "https://gw.example.com",
        "ANTHROPIC_AUTH_TOKEN": "t", "CLAUDE_CODE_USE_BEDROCK": "1"}})"})
                     .configured);
    // Outside the official host the token variable is the one that counts.
    EXPECT_FALSE(inspected("claude-code", {R"({"model": "m", "env": {"ANTHROPIC_BASE_URL": "https://gw.example.com",
        "ANTHROPIC_API_KEY": "k"}})"})
                     .configured);
    // A plain API key with no endpoint override counts as configured.
    EXPECT_TRUE(inspected("claude-code", {R"({"model": "m", "env": {"ANTHROPIC_API_KEY": "k"}})"}).configured);
    // A credential helper, or an "env" that is not an object, refuses inspection.
    EXPECT_EQ(failure("claude-code", {R"({"apiKeyHelper": "x"})"}), "Unsupported credential source");
    EXPECT_EQ(failure("claude-code", {R"({"env": []})"}), "Unsupported credential source");
}

// ---- Gemini CLI ----------------------------------------------------------------------------------------------

TEST(Inspect, GeminiReader) {
    const std::string settings = R"({"security": {"auth": {"selectedType": "gemini-api-key"}}, "model": {"name": "s"}})";
    // The dotenv URL's trailing slash does not stop the match with "ge".
    auto r = inspected("gemini-cli", {settings, "GEMINI_API_KEY=k\nGOOGLE_GEMINI_BASE_URL=https://gemini.example.com/v1beta/\n"});
    EXPECT_TRUE(r.configured);
    EXPECT_EQ(r.provider_id, "ge");
    EXPECT_EQ(r.model_name, "s");
    // An empty GEMINI_MODEL overrides the settings' "s" with an empty name and leaves the result
    // unconfigured.
    EXPECT_EQ(inspected("gemini-cli", {settings, "GEMINI_API_KEY=k\nGEMINI_MODEL=\n"}).model_name, "");
    EXPECT_FALSE(inspected("gemini-cli", {settings, "GEMINI_API_KEY=k\nGEMINI_MODEL=\n"}).configured);
    // The dotenv reader refuses any sign-in switch that is not off before the reader sees it.
    EXPECT_EQ(failure("gemini-cli", {settings, "GEMINI_API_KEY=k\nGOOGLE_GENAI_USE_GCA=TRUE\n"}),
              "Gemini dotenv selects Vertex/Google authentication; resolve before switching");
    EXPECT_FALSE(inspected("gemini-cli", {settings, "GEMINI_API_KEY=\n"}).configured);
    EXPECT_EQ(failure("gemini-cli", {settings, "GOOGLE_GENAI_USE_VERTEXAI=true\n"}),
              "Gemini dotenv selects Vertex/Google authentication; resolve before switching");
}

// ---- DeepSeek, Antigravity, Kimi -----------------------------------------------------------------------------

TEST(Inspect, DefaultProviderReader) {
    // The default provider's own type and URL decide the match: anthropic at gw.example.com gives
    // "an".
    const auto r = inspected("deepseek", {R"({"defaultProvider": "p", "providers": {"p":
        {"apiKey": "k", "baseURL": "https://gw.example.com", "model": "m", "type": "anthropic"}}})"});
    EXPECT_TRUE(r.configured);
    EXPECT_EQ(r.provider_id, "an");
    // A blank default provider name gives the same empty result as no file at all.
    EXPECT_EQ(inspected("antigravity", {R"({"defaultProvider": " ", "providers": {" ": {"apiKey": "k"}}})"}),
              (ClientConnection{false, std::nullopt, std::nullopt, std::nullopt, std::string(kNotConfigured)}));
}

TEST(Inspect, KimiReader) {
    const std::string config =
        "default_model = \"norvex/m\"\n[providers.norvex-desktop]\ntype = \"anthropic\"\n"
        "base_url = \"https://gw.example.com\"\napi_key = \"k\"\n[models.\"norvex/m\"]\nprovider = \"norvex-desktop\"\n"
        "model = \"m\"\nmax_context_size = 1\n";
    auto r = inspected("kimi-cli", {config});
    EXPECT_TRUE(r.configured);
    EXPECT_EQ(r.provider_id, "an");
    // Adding an oauth subtable to the provider removes configuration.
    EXPECT_FALSE(inspected("kimi-cli", {config + "[providers.norvex-desktop.oauth]\n"}).configured);
    EXPECT_EQ(failure("kimi-cli", {"[a"}), "Invalid Kimi TOML");
    // An absent file is unconfigured, not an error.
    EXPECT_FALSE(inspected("kimi-cli", {std::nullopt}).configured);
}

}  // namespace
}  // namespace norvex::adapters
