/*
 * Reads Codex configuration in two ways. connection checks that the Codex Desktop config names a
 * program-written provider and returns its model, model list and bearer token. provider_overrides
 * collects every custom provider from the system file and the user's config.toml and builds one
 * inline TOML table that redirects each of them to a given base URL with credentials blanked.
 * providers_match later checks a JSON config against that same neutralised shape. A provider that
 * cannot be neutralised refuses everything with one route message.
 */
#include "runtime/codex_connection.hpp"

#include <algorithm>
#include <tuple>

#include "adapters/adapter_support.hpp"
#include "formats/toml.hpp"
#include "config/config_file.hpp"
#include "config/config_paths.hpp"

namespace norvex::runtime {

namespace {

using nlohmann::json;

// Returns true on empty text; connection rules that out by requiring a character after the prefix.
bool hex_digits(std::string_view s) {
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
    return true;
}

// Control characters and Unicode white space, which no bearer token may hold.
bool forbidden_code_point(char32_t c) {
    return c <= 0x20 || (c >= 0x7F && c <= 0xA0) || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 ||
           c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The text is valid UTF-8 (a TOML string); only the code points are looked at.
bool token_shape(std::string_view s) {
    // The bounds count bytes, not code points.
    if (s.size() < 16 || s.size() > 8192) return false;
    for (std::size_t i = 0; i < s.size();) {
        auto b = static_cast<unsigned char>(s[i]);
        // The length comes from the lead byte alone; for example E3 80 80 gives 3 bits, then 0xC0,
        // then 0x3000, which is forbidden.
        int len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        char32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
        // The bound on i + k stops a sequence cut short at the end from reading past the text.
        for (int k = 1; k < len && i + k < s.size(); ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        if (forbidden_code_point(c)) return false;
        i += static_cast<std::size_t>(len);
    }
    return true;
}

bool is_string(const toml::Item* item, std::string_view want) {
    return item && item->as_string() && *item->as_string() == want;
}

// An empty key, or one with any character outside A–Z, a–z, 0–9, _ and -, is written quoted.
std::string toml_key(std::string_view key) {
    bool bare = !key.empty();
    for (char c : key)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
            bare = false;
    return bare ? std::string(key) : toml_string(key);
}

// Values are inserted as given and must already be TOML text; for example ("a","1"),("b","2")
// gives "{ a = 1, b = 2 }".
std::string inline_table(const std::vector<std::pair<std::string, std::string>>& entries) {
    if (entries.empty()) return "{}";
    std::string out = "{";
    for (std::size_t i = 0; i < entries.size(); ++i) {
        out += i ? ", " : " ";
        out += toml_key(entries[i].first) + " = " + entries[i].second;
    }
    return out + " }";
}

std::string header_table(const std::set<std::string>& names, std::string_view value) {
    std::vector<std::pair<std::string, std::string>> entries;
    for (const auto& name : names) entries.emplace_back(name, toml_string(value));
    return inline_table(entries);
}

std::unexpected<std::string> refuse() { return std::unexpected(std::string(kRouteMessage)); }

const json* member(const json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

bool absent_or_null(const json& entry, const char* key) {
    const json* v = member(entry, key);
    return !v || v->is_null();
}

bool string_member(const json& entry, const char* key, std::string_view want) {
    const json* v = member(entry, key);
    return v && v->is_string() && v->get_ref<const std::string&>() == want;
}

bool false_member(const json& entry, const char* key) {
    const json* v = member(entry, key);
    return v && v->is_boolean() && !v->get<bool>();
}

bool all_values(const json& entry, const char* key, std::string_view want) {
    const json* v = member(entry, key);
    if (!v || v->is_null()) return true;
    if (!v->is_object()) return false;
    for (const auto& [name, value] : v->items())
        if (!value.is_string() || value.get_ref<const std::string&>() != want) return false;
    return true;
}

// A provider entry holding any of these keys is refused when read, and a matching entry must have
// each of them absent or null.
constexpr const char* kUnneutralisable[] = {"auth",     "gateway_oauth",   "aws", "project_id",
                                            "location", "credential_file", "model_catalog_url"};
// A user entry under any of these ids is refused rather than overridden.
constexpr const char* kBuiltins[] = {"ollama", "lmstudio", "amazon-bedrock", "amazon-bedrock-runtime", "gcp"};

// Reads one Codex configuration file into the custom-provider records.
Outcome<void> collect(const std::filesystem::path& path, std::map<std::string, ProviderHeaders>& records) {
    auto text = config_file::read_optional(path);
    if (!text) return refuse();
    if (!*text) return {};
    auto doc = toml::Document::parse(**text);
    if (!doc) return refuse();
    const toml::Item& root = doc->root();
    if (root.contains("profile")) return refuse();
    const toml::Item* providers = root.get("model_providers");
    if (!providers) return {};
    if (!providers->is_table_like()) return refuse();
    for (const auto& [id, entry] : providers->members()) {
        if (!entry->is_table_like()) return refuse();
        // The openai entry passes only when it is empty, and any setting under it refuses the
        // configuration.
        if (id == "openai") {
            if (entry->size() != 0) return refuse();
            continue;
        }
        for (const char* builtin : kBuiltins)
            if (id == builtin) return refuse();
        for (const char* key : kUnneutralisable)
            if (entry->contains(key)) return refuse();
        // The record is created on first sight and kept across both files, so names from the
        // system file and the user file add up into one record.
        ProviderHeaders& record = records[id];
        for (auto [key, names] : {std::pair{"query_params", &record.query_params},
                                  std::pair{"http_headers", &record.http_headers},
                                  std::pair{"env_http_headers", &record.env_http_headers}}) {
            const toml::Item* table = entry->get(key);
            if (!table) continue;
            if (!table->is_table_like()) return refuse();
            // An empty table still engages the optional, so the override writes {} for it instead
            // of leaving the key out.
            if (!*names) names->emplace();
            for (const auto& [name, value] : table->members()) (*names)->insert(name);
        }
    }
    return {};
}

}  // namespace

std::string toml_string(std::string_view text) { return toml::Value::string(text).repr(); }

Outcome<Connection> connection(const CodexPaths& paths) {
    auto path = config_file::expected_config_path(*paths.env, "codex-desktop");
    if (!path) return std::unexpected(path.error());
    auto text = config_file::read_optional(*path);
    if (!text) return std::unexpected(text.error());
    if (!*text) return std::unexpected(std::string(kConnectFirst));
    const auto invalid = [] { return std::unexpected(std::string(kInvalidConnection)); };

    auto doc = toml::Document::parse(**text);
    if (!doc) return invalid();
    const toml::Item& root = doc->root();
    const toml::Item* model = root.get("model");
    const toml::Item* provider_id = root.get("model_provider");
    if (!model || !model->as_string() || !provider_id || !provider_id->as_string()) return invalid();
    const std::string& id = *provider_id->as_string();
    // For example "norvex-1a2b" passes, while "norvex-" alone fails the length check and
    // "norvex-xyz" fails the hex check.
    if (id.size() < 8 || !id.starts_with("norvex-") || !hex_digits(std::string_view(id).substr(7)) ||
        !adapters::literal_model_id(*model->as_string()))
        return invalid();
    const toml::Item* providers = root.get("model_providers");
    const toml::Item* entry = providers && providers->is_table_like() ? providers->get(id) : nullptr;
    if (!entry || !entry->is_table_like()) return invalid();
    const toml::Item* auth = entry->get("requires_openai_auth");
    const toml::Item* token = entry->get("experimental_bearer_token");
    // requires_openai_auth must be the boolean false, so a missing or non-boolean value fails;
    // base_url must equal the expected API URL exactly.
    if (!is_string(entry->get("base_url"), paths.api_base_url) || !is_string(entry->get("wire_api"), "responses") ||
        !auth || auth->as_bool() != std::optional<bool>(false) || !token || !token->as_string() ||
        !token_shape(*token->as_string()))
        return invalid();

    // The configured model is always the first id, and norvex_model_ids can only add to the list.
    Connection out{*model->as_string(), {*model->as_string()}, *token->as_string()};
    if (const toml::Item* ids = entry->get("norvex_model_ids")) {
        // When present, it must be an array of 1 to 100 literal ids; a repeat, including the
        // configured model, is kept once, in first-seen order.
        if (ids->kind() != toml::Kind::Array || ids->size() < 1 || ids->size() > 100) return invalid();
        for (std::size_t i = 0; i < ids->size(); ++i) {
            const std::string* text_id = ids->at(i).as_string();
            if (!text_id || !adapters::literal_model_id(*text_id)) return invalid();
            if (std::find(out.model_ids.begin(), out.model_ids.end(), *text_id) == out.model_ids.end())
                out.model_ids.push_back(*text_id);
        }
    }
    return out;
}

Outcome<ProviderOverrides> provider_overrides(const CodexPaths& paths, std::string_view base_url) {
    std::filesystem::path codex_home;
    // A non-empty CODEX_HOME takes precedence over ~/.codex, and a relative result is refused.
    if (auto set = paths.env->get_nonempty("CODEX_HOME")) {
        codex_home = *set;
    } else if (auto home = paths.env->home()) {
        codex_home = *home / ".codex";
    } else {
        return refuse();
    }
    if (!codex_home.is_absolute()) return refuse();

    ProviderOverrides out;
    // The system file is read first, then the user's; a missing file is skipped, and a refusal in
    // either file stops the whole build.
    for (const auto& file : {paths.system_config, codex_home / "config.toml"})
        if (auto read = collect(file, out.providers); !read) return std::unexpected(read.error());

    std::vector<std::pair<std::string, std::string>> entries;
    for (const auto& [id, headers] : out.providers) {
        // Every provider gets the same keys. The raw "false" is already TOML, so it is not quoted.
        std::vector<std::pair<std::string, std::string>> keys = {
            {"name", toml_string("Norvex")},
            {"base_url", toml_string(base_url)},
            {"env_key", toml_string(kLoopbackTokenVar)},
            {"experimental_bearer_token", toml_string("")},
            {"wire_api", toml_string("responses")},
            {"requires_openai_auth", "false"},
            {"supports_websockets", "false"},
            {"supports_standalone_web_search", "false"},
        };
        // A header table is written only for the kinds the provider configured: env headers point
        // at the disabled-header variable, and plain headers and query parameters become empty
        // strings.
        for (auto [key, names, value] : {std::tuple{"env_http_headers", &headers.env_http_headers, kDisabledHeaderVar},
                                         std::tuple{"http_headers", &headers.http_headers, std::string_view()},
                                         std::tuple{"query_params", &headers.query_params, std::string_view()}})
            if (*names) keys.emplace_back(key, header_table(**names, value));
        entries.emplace_back(id, inline_table(keys));
    }
    // For example, a single provider x yields "{ x = { name = …, … } }", and no custom providers
    // yields "{}".
    out.toml = inline_table(entries);
    return out;
}

}  // namespace norvex::runtime

namespace norvex::runtime {

bool providers_match(const nlohmann::json& config, std::string_view base_url, const ProviderOverrides& table) {
    const json* providers = member(config, "model_providers");
    // With no provider object, only an empty table matches, and only when the key is absent or
    // null; a string or array there never matches.
    if (!providers || !providers->is_object())
        return table.providers.empty() && (!providers || providers->is_null());
    // Because JSON keys are unique, equal sizes plus every id being in the table means the two id
    // sets are identical.
    if (providers->size() != table.providers.size()) return false;
    for (const auto& [id, entry] : providers->items()) {
        if (!table.providers.contains(id)) return false;
        if (!string_member(entry, "base_url", base_url) || !string_member(entry, "env_key", kLoopbackTokenVar) ||
            !string_member(entry, "experimental_bearer_token", "") || !string_member(entry, "wire_api", "responses") ||
            !false_member(entry, "requires_openai_auth") || !false_member(entry, "supports_websockets") ||
            !false_member(entry, "supports_standalone_web_search"))
            return false;
        for (const char* key : kUnneutralisable)
            if (!absent_or_null(entry, key)) return false;
        // Only the values are compared with what the overrides write; an absent table passes.
        if (!all_values(entry, "query_params", "") || !all_values(entry, "http_headers", "") ||
            !all_values(entry, "env_http_headers", kDisabledHeaderVar))
            return false;
    }
    return true;
}

// openai needs no record, because collect refuses any configuration in which openai carries
// settings.
bool provider_allowed(std::string_view id, const ProviderOverrides& table) {
    return id == "openai" || table.providers.contains(std::string(id));
}

// Both reads run only for their errors, so the placeholder base URL is enough, since the built
// table is discarded.
Outcome<void> validate_connection(const CodexPaths& paths) {
    if (auto c = connection(paths); !c) return std::unexpected(c.error());
    if (auto t = provider_overrides(paths, kPlaceholderBaseUrl); !t) return std::unexpected(t.error());
    return {};
}

}  // namespace norvex::runtime
