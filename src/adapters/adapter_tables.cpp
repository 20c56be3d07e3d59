/*
 * Reads what a client's own files select (model names, base URLs, sign-in and cloud switches) and
 * matches a base URL against stored providers by endpoint. The readers take JSON, TOML or dotenv
 * values that are already parsed, and answer none or false where a value is missing.
 * prepare_changes is the only function here that touches the file system. Its list lines up index
 * by index with the paths it was given, so renderers can address each file by position.
 */
#include "adapters/adapter_tables.hpp"

#include <algorithm>

#include "adapters/json_members.hpp"
#include "utils/utf8.hpp"
#include "formats/url.hpp"

namespace norvex::adapters {
namespace {

// Null-safe: an absent member, a non-string, or a text of only Unicode white space all count as no
// content.
bool has_content(const nlohmann::json* value) {
    return value && value->is_string() && !formats::trim_unicode(value->get_ref<const std::string&>()).empty();
}

// Strips every trailing slash, so "/v1/", "/v1//" and "/v1" compare equal, and a bare "/" becomes
// empty.
std::string trimmed_path(const formats::Url& url) {
    std::string path = url.pathname();
    while (path.ends_with('/')) path.pop_back();
    return path;
}

std::optional<std::uint16_t> effective_port(const formats::Url& url) {
    return url.port ? url.port : formats::default_port(url.scheme);
}

}  // namespace

bool claude_cloud_provider(const nlohmann::json& env) {
    return std::any_of(CLAUDE_CLOUD_SWITCHES.begin(), CLAUDE_CLOUD_SWITCHES.end(), [&](std::string_view name) {
        const nlohmann::json* value = member(env, name);
        // Only the JSON strings "0" and "false" count as off. Any other value that is present
        // counts as on, a boolean false or a number 0 included.
        return value && *value != nlohmann::json("0") && *value != nlohmann::json("false");
    });
}

bool gemini_alternative_sign_in(const std::map<std::string, std::string>& variables) {
    return std::any_of(GEMINI_SIGN_IN_SWITCHES.begin(), GEMINI_SIGN_IN_SWITCHES.end(), [&](std::string_view name) {
        const auto it = variables.find(std::string(name));
        // The comparison is case-sensitive, so "TRUE" or "1" do not count.
        return it != variables.end() && it->second == "true";
    });
}

std::optional<std::string> claude_code_model(const nlohmann::json& settings) {
    const nlohmann::json* env = member(settings, "env");
    // Without an env member, the top-level model is the only source.
    if (const nlohmann::json* model = env ? member(*env, "ANTHROPIC_MODEL") : nullptr; has_content(model))
        return model->get<std::string>();
    if (const nlohmann::json* model = member(settings, "model"); has_content(model)) return model->get<std::string>();
    return std::nullopt;
}

std::optional<std::string> gemini_cli_model(const std::map<std::string, std::string>& variables,
                                            const nlohmann::json& settings) {
    // Found means returned, even when the value is empty: GEMINI_MODEL= yields "" and the settings
    // are not consulted.
    if (const auto it = variables.find("GEMINI_MODEL"); it != variables.end()) return it->second;
    const nlohmann::json* model = member(settings, "model");
    if (const nlohmann::json* name = model ? member(*model, "name") : nullptr; has_content(name))
        return name->get<std::string>();
    return std::nullopt;
}

std::optional<std::string> codex_base_url(const toml::Document& config) {
    const toml::Item* selected = config.root().get("model_provider");
    // With no string model_provider, the built-in provider is the one selected.
    const std::string id = selected && selected->as_string() ? *selected->as_string() : std::string(CODEX_BUILTIN_PROVIDER);
    const toml::Item* providers = config.root().get("model_providers");
    const toml::Item* entry = providers && providers->is_table_like() ? providers->get(id) : nullptr;
    const toml::Item* base_url = entry && entry->is_table_like() ? entry->get("base_url") : nullptr;
    if (base_url && base_url->as_string()) return *base_url->as_string();
    // A selected custom provider without a string base_url has no known endpoint. The fall-backs
    // below apply to the built-in id only.
    if (id != CODEX_BUILTIN_PROVIDER) return std::nullopt;
    if (const toml::Item* own = config.root().get("openai_base_url"); own && own->as_string()) return *own->as_string();
    // Example: an empty configuration selects "openai", finds no entry and no openai_base_url, and
    // so returns the default endpoint.
    return std::string(OPENAI_API_ENDPOINT);
}

std::vector<Provider> matching_providers(std::string_view protocol, const std::optional<std::string>& base_url,
                                         const std::vector<Provider>& providers) {
    std::vector<Provider> kept;
    // No base URL, or one that does not parse, matches nothing.
    if (!base_url) return kept;
    const auto client = formats::parse_url(*base_url);
    if (!client) return kept;
    for (const Provider& provider : providers) {
        if (provider.protocol != protocol) continue;
        const auto url = formats::parse_url(provider.base_url);
        if (!url || url->scheme != client->scheme || url->host != client->host ||
            effective_port(*url) != effective_port(*client) || trimmed_path(*url) != trimmed_path(*client))
            continue;
        kept.push_back(provider);
    }
    return kept;
}

bool valid_kimi_selection(const Provider& provider, const std::vector<Model>& models) {
    // An empty selection passes, since all_of holds over nothing. A model without a context window
    // passes the size test.
    return std::all_of(models.begin(), models.end(), [&](const Model& m) {
        return m.is_active && m.provider_id == provider.id && literal_model_id(m.name) &&
               (!m.context_window || *m.context_window > 0);
    });
}

bool selected_model(std::string_view id, const std::vector<Model>& models) {
    // An empty list never matches.
    return std::any_of(models.begin(), models.end(), [&](const Model& m) { return m.name == id; });
}

config_file::ConfigResult<CurrentTexts> prepare_changes(const std::vector<std::filesystem::path>& paths) {
    CurrentTexts texts;
    texts.reserve(paths.size());
    // An absent file becomes an empty entry rather than an error, so the texts keep one slot per
    // path.
    for (const auto& path : paths) {
        auto text = config_file::read_optional(path);
        if (!text) return std::unexpected(std::move(text.error()));
        texts.push_back(std::move(*text));
    }
    return texts;
}

}  // namespace norvex::adapters
