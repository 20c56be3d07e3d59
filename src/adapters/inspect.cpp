/*
 * Reads a client's own configuration texts and works out which stored provider it points at and
 * whether it looks fully set up. inspect_contents calls read, which picks a reader by client type,
 * either a local one or one in the cli, desktop or provider-config adapters. The reader parses the
 * texts into a ClientReading holding a protocol, base URL, model and credentials flag. That
 * protocol and base URL are then matched against the provider list, and the reading is turned into
 * a ClientConnection that to_json serialises.
 */
#include "adapters/inspect.hpp"

#include <map>
#include <utility>

#include <nlohmann/json.hpp>

#include "adapters/adapter_tables.hpp"
#include "adapters/builtin_renderers.hpp"
#include "adapters/claude_settings.hpp"
#include "adapters/cli_adapters.hpp"
#include "adapters/desktop_adapters.hpp"
#include "adapters/provider_config_adapters.hpp"
#include "formats/dotenv.hpp"
#include "formats/jsonc.hpp"
#include "formats/toml.hpp"
#include "formats/url.hpp"

namespace norvex::adapters {
namespace {

using nlohmann::json;

// Endpoints a client uses when its file names none.
constexpr std::string_view kAnthropicEndpoint = "https://api.anthropic.com";
constexpr std::string_view kGeminiEndpoint = "https://generativelanguage.googleapis.com";

// The first summary is used whenever the connection counts as configured, the second otherwise.
constexpr std::string_view kConfiguredSummary =
    "已发现用户级配置及凭据字段，但尚未验证上游连接。项目配置、环境变量、启动参数或组织管理设置可能优先于此配置。";
constexpr std::string_view kNotConfiguredSummary =
    "用户级文件中未发现完整且受支持的 API Key 接入配置。不检查 OAuth 登录、外部环境变量或客户端系统钥匙串凭据。";

// Builds the error branch of an Outcome so readers can return a refusal directly.
std::unexpected<std::string> refuse(std::string_view message) { return std::unexpected(std::string(message)); }

// Gives null for a null input, a non-object or a missing key, so lookups can be chained as
// member(member(x, "a"), "b") without checking each level.
const json* member(const json* value, std::string_view key) {
    if (!value || !value->is_object()) return nullptr;
    const auto it = value->find(key);
    return it == value->end() ? nullptr : &*it;
}

// A null input gives nullopt; otherwise the result comes from formats::text.
std::optional<std::string> text_of(const json* value, std::string_view key) {
    return value ? formats::text(*value, key) : std::nullopt;
}

// TOML members: a table written either way (header, dotted keys or inline) can be read.
const toml::Item* toml_member(const toml::Item* table, std::string_view key) {
    // Like member for JSON, a null or non-table input gives null, so TOML lookups can be chained
    // too.
    if (!table || !table->is_table_like()) return nullptr;
    return table->get(key);
}

const std::string* toml_string(const toml::Item* table, std::string_view key) {
    const toml::Item* item = toml_member(table, key);
    return item ? item->as_string() : nullptr;
}

// A string (or absent, or of another kind) that leaves the default in place.
bool absent_or_not_string_or(const toml::Item* table, std::string_view key, std::string_view value) {
    // True when the key is missing, is not a string, or equals `value`. Only a different string
    // counts as an override: cli_auth_credentials_store = "keyring" gives false, while = 3 gives
    // true.
    const toml::Item* item = toml_member(table, key);
    return !item || !item->as_string() || *item->as_string() == value;
}

// Texts are read by position, and a missing one is read as `absent`. For example, "{}" lets an
// absent JSONC file parse as an empty object.
std::string_view text_at(const CurrentTexts& contents, std::size_t index, std::string_view absent) {
    return current_text(contents, index).value_or(absent);
}

// Codex: text 0 is the TOML config and text 1 is the auth JSON.
Outcome<ClientReading> read_codex(const CurrentTexts& contents) {
    const auto doc = toml::Document::parse(text_at(contents, 0, ""));
    if (!doc) return refuse("Invalid TOML");
    const toml::Item* root = &doc->root();
    // A top-level `profile` member can change the active provider, so the file is refused rather
    // than guessed at.
    if (root->contains("profile")) return refuse("Profile overrides cannot be inferred");
    const std::string* selected = toml_string(root, "model_provider");
    // Without model_provider, the built-in provider's key is looked up.
    const std::string key = selected ? *selected : std::string(CODEX_BUILTIN_PROVIDER);
    const toml::Item* entry = toml_member(toml_member(root, "model_providers"), key);
    // A non-table entry is treated as no entry, so every later lookup on it yields null.
    if (entry && !entry->is_table_like()) entry = nullptr;

    auto auth = formats::object(current_text(contents, 1));
    if (!auth) return std::unexpected(std::move(auth.error()));

    ClientReading reading{.protocol = "openai", .base_url = codex_base_url(*doc)};
    const toml::Item* openai_auth = toml_member(entry, "requires_openai_auth");
    // The built-in provider always uses the auth file. Any other provider uses it only when
    // requires_openai_auth is literally true.
    const bool uses_openai_auth =
        key == CODEX_BUILTIN_PROVIDER || (openai_auth && openai_auth->as_bool() == std::optional<bool>(true));
    const bool file_store = absent_or_not_string_or(root, "cli_auth_credentials_store", "file");
    const std::string* bearer = toml_string(entry, "experimental_bearer_token");
    const bool bearer_set = bearer && !blank(*bearer);
    // A stored key needs the auth file in use, a credential store that is absent or "file", an
    // OPENAI_API_KEY text, and forced_login_method absent or "api".
    const bool stored_key = uses_openai_auth && file_store && formats::text(*auth, "OPENAI_API_KEY") &&
                            absent_or_not_string_or(root, "forced_login_method", "api");
    // With no entry, wire_api is not checked. Otherwise it must be absent or "responses", or
    // credentials stay false even with a key.
    const bool responses = !entry || absent_or_not_string_or(entry, "wire_api", "responses");
    reading.credentials = (bearer_set || stored_key) && responses;
    if (const std::string* model = toml_string(root, "model")) reading.model = *model;
    return reading;
}

Outcome<ClientReading> read_opencode(const CurrentTexts& contents) {
    auto config = formats::parse_jsonc(text_at(contents, 0, "{}"));
    if (!config) return std::unexpected(std::move(config.error()));
    // A top-level `provider` member marks the v1 schema, which is refused.
    if (member(&*config, "provider")) return refuse("OpenCode v1 schema");
    std::string provider_key, model_id;
    // "acme/gpt-x" splits at the first slash into provider "acme" and model "gpt-x". Without a
    // slash both stay empty and no model is set.
    if (const auto model = formats::text(*config, "model")) {
        if (const auto slash = model->find('/'); slash != std::string::npos) {
            provider_key = model->substr(0, slash);
            model_id = model->substr(slash + 1);
        }
    }
    const json* entry = member(member(&*config, "providers"), provider_key);
    // The protocol stays "unsupported" unless the package is one of the names listed below.
    ClientReading reading{.protocol = "unsupported"};
    if (const json* package = member(entry, "package"); package && package->is_string()) {
        const auto& name = package->get_ref<const std::string&>();
        if (name == "@opencode/ai/providers/openai-compatible" || name == "@opencode/ai/providers/openai")
            reading.protocol = "openai";
        else if (name == "@opencode/ai/providers/anthropic")
            reading.protocol = "anthropic";
        else if (name == "@opencode/ai/providers/google")
            reading.protocol = "gemini";
    }
    const json* settings = member(entry, "settings");
    const json* key = member(settings, "apiKey");
    // Only a literal key counts: a non-empty string with no {env: or {file: placeholder in it.
    const bool literal_key = key && key->is_string() && !key->get_ref<const std::string&>().empty() &&
                             key->get_ref<const std::string&>().find("{env:") == std::string::npos &&
                             key->get_ref<const std::string&>().find("{file:") == std::string::npos;
    // The model id must also appear under the entry's `models` for credentials to count.
    reading.credentials = literal_key && member(member(entry, "models"), model_id);
    reading.base_url = text_of(settings, "baseURL");
    if (!model_id.empty()) reading.model = model_id;
    return reading;
}

Outcome<ClientReading> read_claude_code(const CurrentTexts& contents) {
    auto settings = formats::object(current_text(contents, 0));
    if (!settings) return std::unexpected(std::move(settings.error()));
    const json empty = json::object();
    const json* env = member(&*settings, "env");
    // A missing env is read as an empty object. An env that is present but not an object, or any
    // apiKeyHelper, is refused.
    if (!env) env = &empty;
    if (!env->is_object() || member(&*settings, "apiKeyHelper")) return refuse("Unsupported credential source");
    ClientReading reading{.protocol = "anthropic"};
    reading.base_url = text_of(env, "ANTHROPIC_BASE_URL").value_or(std::string(kAnthropicEndpoint));
    const auto url = formats::parse_url(*reading.base_url);
    const bool official = url && url->host == std::optional<std::string>(std::string(ANTHROPIC_API_HOST));
    // The official host takes ANTHROPIC_API_KEY. Any other host, or a URL that fails to parse,
    // takes ANTHROPIC_AUTH_TOKEN.
    const auto credential = official ? "ANTHROPIC_API_KEY" : "ANTHROPIC_AUTH_TOKEN";
    reading.model = claude_code_model(*settings);
    // A cloud provider selected in env makes credentials false even when the variable is set.
    reading.credentials = text_of(env, credential) && !claude_cloud_provider(*env);
    return reading;
}

// Gemini: text 0 is the settings JSONC and text 1 is the .env file.
Outcome<ClientReading> read_gemini(const CurrentTexts& contents) {
    auto settings = formats::parse_jsonc(text_at(contents, 0, "{}"));
    if (!settings) return std::unexpected(std::move(settings.error()));
    auto variables = formats::dotenv_values(text_at(contents, 1, ""));
    if (!variables) return std::unexpected(std::move(variables.error()));
    ClientReading reading{.protocol = "gemini"};
    reading.model = gemini_cli_model(*variables, *settings);
    const json* selected = member(member(member(&*settings, "security"), "auth"), "selectedType");
    const auto key = variables->find("GEMINI_API_KEY");
    // Credentials need selectedType "gemini-api-key", a non-empty GEMINI_API_KEY in the .env, and
    // no alternative sign-in.
    reading.credentials = selected && *selected == "gemini-api-key" && key != variables->end() &&
                          !key->second.empty() && !gemini_alternative_sign_in(*variables);
    const auto base = variables->find("GOOGLE_GEMINI_BASE_URL");
    // The base URL comes only from the .env file, falling back to the Google endpoint.
    reading.base_url = base != variables->end() ? base->second : std::string(kGeminiEndpoint);
    return reading;
}

// Cursor and Windsurf keep the program's provider under a top-level `norvex-…` member.
Outcome<ClientReading> read_editor_settings(const CurrentTexts& contents) {
    auto settings = formats::object(current_text(contents, 0));
    if (!settings) return std::unexpected(std::move(settings.error()));
    ClientReading reading{.protocol = "openai"};
    const json* entry = nullptr;
    // The first such key in the object's iteration order is used. With none, entry stays null and
    // base URL, model and credentials all stay absent.
    for (const auto& [key, value] : settings->items()) {
        if (key.starts_with("norvex-")) {
            entry = &value;
            break;
        }
    }
    reading.base_url = text_of(entry, "baseURL");
    // Credentials here depend only on whether an apiKey text is present.
    reading.credentials = text_of(entry, "apiKey").has_value();
    reading.model = text_of(entry, "model");
    return reading;
}

// DeepSeek and Antigravity name their provider in `defaultProvider`.
Outcome<ClientReading> read_default_provider(const CurrentTexts& contents) {
    auto config = formats::object(current_text(contents, 0));
    if (!config) return std::unexpected(std::move(config.error()));
    ClientReading reading{.protocol = "openai"};
    const auto chosen = formats::text(*config, "defaultProvider");
    const json* entry = chosen ? member(member(&*config, "providers"), *chosen) : nullptr;
    // With no defaultProvider, or no matching entry, only the protocol is set, so the connection
    // will not count as configured.
    if (!entry) return reading;
    reading.base_url = text_of(entry, "baseURL");
    reading.credentials = text_of(entry, "apiKey").has_value();
    reading.model = text_of(entry, "model");
    // The entry's `type` replaces the protocol, falling back to "openai" when it has none.
    reading.protocol = text_of(entry, "type").value_or("openai");
    return reading;
}

// The chain is default_model, then the `models` table, then that model's provider key, then the
// `providers` table. Each missing link returns what has been read so far.
Outcome<ClientReading> read_kimi(const CurrentTexts& contents) {
    const auto doc = toml::Document::parse(text_at(contents, 0, ""));
    if (!doc) return refuse("Invalid Kimi TOML");
    const toml::Item* root = &doc->root();
    ClientReading reading{.protocol = "anthropic"};
    const std::string* chosen = toml_string(root, "default_model");
    const toml::Item* model = chosen ? toml_member(toml_member(root, "models"), *chosen) : nullptr;
    if (!model) return reading;
    if (const std::string* name = toml_string(model, "model")) reading.model = *name;
    const std::string* provider_key = toml_string(model, "provider");
    const toml::Item* provider = provider_key ? toml_member(toml_member(root, "providers"), *provider_key) : nullptr;
    if (!provider) return reading;
    if (const std::string* base = toml_string(provider, "base_url")) reading.base_url = *base;
    const std::string* type = toml_string(provider, "type");
    const std::string* key = toml_string(provider, "api_key");
    // Credentials count only for type "anthropic" with a non-blank api_key, and neither
    // api_key_env nor oauth set on the provider.
    reading.credentials = type && *type == "anthropic" && key && !blank(*key) &&
                          !toml_member(provider, "api_key_env") && !toml_member(provider, "oauth");
    return reading;
}

bool one_of(std::string_view type, std::initializer_list<std::string_view> types) {
    for (const auto t : types)
        if (t == type) return true;
    return false;
}

// Both WorkBuddy editions are read as "workbuddy". Any type not listed here is refused.
Outcome<ClientReading> read(std::string_view type, const CurrentTexts& contents, std::string_view api_origin) {
    if (type == "codex" || type == "codex-desktop") return read_codex(contents);
    if (type == "opencode" || type == "opencode-desktop") return read_opencode(contents);
    if (type == "claude-code") return read_claude_code(contents);
    if (type == "gemini-cli") return read_gemini(contents);
    if (type == "cursor" || type == "windsurf") return read_editor_settings(contents);
    if (type == "deepseek" || type == "antigravity") return read_default_provider(contents);
    if (type == "kimi-cli") return read_kimi(contents);
    if (one_of(type, {"kilo", "hermes", "grok-build", "openclaw"})) return cli_adapters::inspect(type, contents);
    if (one_of(type, {"workbuddy", "workbuddy-ai"})) return desktop_adapters::inspect("workbuddy", contents);
    if (type == "claude-desktop") return desktop_adapters::inspect(type, contents);
    if (one_of(type, {"antigravity-cli", "deepseek-harness"}))
        return provider_config_adapters::inspect(type, contents, api_origin);
    return refuse("Only detection and backups supported");
}

// A base URL a client can really call: absolute http(s) with a host, and nothing that would be dropped or
// sent elsewhere (credentials, query, fragment).
bool usable_endpoint(const std::optional<std::string>& base_url) {
    if (!base_url) return false;
    const auto url = formats::parse_url(*base_url);
    return url && (url->scheme == "http" || url->scheme == "https") && url->host && !url->host->empty() &&
           url->username.empty() && url->password.empty() && !url->query && !url->fragment;
}

}  // namespace

// Absent optionals become JSON null rather than being left out.
void to_json(Json& out, const ClientConnection& connection) {
    out = Json::object();
    out["configured"] = connection.configured;
    out["provider_id"] = connection.provider_id ? Json(*connection.provider_id) : Json(nullptr);
    out["provider_name"] = connection.provider_name ? Json(*connection.provider_name) : Json(nullptr);
    out["model_name"] = connection.model_name ? Json(*connection.model_name) : Json(nullptr);
    out["summary"] = connection.summary;
}

Outcome<ClientConnection> inspect_contents(std::string_view client_type, const CurrentTexts& contents,
                                           const std::vector<Provider>& providers, std::string_view api_origin) {
    auto reading = read(client_type, contents, api_origin);
    if (!reading) return std::unexpected(std::move(reading.error()));
    ClientConnection connection;
    // Matching uses only the protocol and base URL the reader produced.
    auto matches = matching_providers(reading->protocol, reading->base_url, providers);
    // The gateway's versioned URL that OpenCode is given reads as the gateway (earlier builds wrote the bare
    // origin, which matches as it is).
    const std::string gateway(api_origin);
    // The fallback runs only for OpenCode, when nothing matched and the URL read equals the
    // versioned gateway URL but not the bare gateway origin. The match is then retried with the
    // bare origin.
    if (matches.empty() && (client_type == "opencode" || client_type == "opencode-desktop") && reading->base_url &&
        *reading->base_url != gateway && *reading->base_url == opencode_base_url(reading->protocol, gateway, api_origin))
        matches = matching_providers(reading->protocol, gateway, providers);
    // Zero matches, or more than one, leave the provider id and name unset.
    if (matches.size() == 1) {
        connection.provider_id = matches.front().id;
        connection.provider_name = matches.front().name;
    }
    // Configured needs all of credentials, a usable endpoint and a non-blank model. A provider
    // match is not required.
    connection.configured = reading->credentials && usable_endpoint(reading->base_url) && reading->model &&
                            !blank(*reading->model);
    // The model name is reported even when the connection is not configured.
    connection.model_name = std::move(reading->model);
    connection.summary = connection.configured ? kConfiguredSummary : kNotConfiguredSummary;
    return connection;
}

}  // namespace norvex::adapters
