/*
 * Turns a client's current file texts, plus one provider and its model, into the complete new
 * texts for that client or into one refusal message. Each renderer parses the current text,
 * refuses first on settings it will not override, edits its own entries, then prints. Every edit
 * happens on a local copy, so a refusal returns nothing to write. JSON clients are either parsed
 * into an object and pretty-printed, or edited as JSONC text path by path. TOML clients go through
 * a document editor and are parsed once more after printing. Most entries are keyed by managed_id;
 * Kimi uses a fixed provider id and one alias per model.
 */
#include "adapters/builtin_renderers.hpp"

#include <array>
#include <utility>

#include <nlohmann/json.hpp>

#include "adapters/adapter_tables.hpp"
#include "adapters/claude_settings.hpp"
#include "adapters/codex_default.hpp"
#include "formats/dotenv.hpp"
#include "utils/utf8.hpp"
#include "formats/jsonc.hpp"
#include "formats/toml.hpp"

namespace norvex::adapters {
namespace {

using nlohmann::json;

// Builds the error side of an Outcome, so a renderer can return a fixed message directly.
std::unexpected<std::string> refuse(std::string_view message) { return std::unexpected(std::string(message)); }

// Shared by both Claude refusals: the credential helper and any active cloud switch.
constexpr std::string_view kClaudeOverride =
    "Claude has a credential helper or cloud provider override; resolve it before switching";

constexpr std::string_view kInvalidCodexToml = "Invalid Codex TOML; original preserved";

// The key of the Kimi provider table this renderer owns; each model alias written below points
// back at it.
constexpr std::string_view kKimiProviderId = "norvex-desktop";
// Written as max_context_size for a selected model that has no context window of its own.
constexpr std::int64_t kKimiDefaultContext = 32768;

// An absent file and a position past the end both give the fall-back text, for example "{}" for a
// missing JSON file.
std::string text_or(const CurrentTexts& current, std::size_t index, std::string_view absent) {
    return std::string(current_text(current, index).value_or(absent));
}

// Null-safe. True only for a string item exactly equal to value, never for another TOML kind.
bool is_string(const toml::Item* item, std::string_view value) {
    return item && item->as_string() && *item->as_string() == value;
}

// The printed document must read back before it leaves the editor: a cheap net under every splice.
Outcome<NewTexts> printed(const toml::Document& doc, std::string_view invalid) {
    // The result starts as the single printed document; callers append the other files of the set
    // after it.
    if (!toml::Document::parse(doc.text())) return refuse(invalid);
    return std::vector<std::string>{doc.text()};
}

}  // namespace

// The view points into current, so it must not outlive that list.
std::optional<std::string_view> current_text(const CurrentTexts& current, std::size_t index) {
    if (index >= current.size() || !current[index]) return std::nullopt;
    return std::string_view(*current[index]);
}

bool blank(std::string_view text) { return formats::trim_unicode(text).empty(); }

// ---- Claude Code ---------------------------------------------------------------------------------------------

Outcome<NewTexts> render_claude_code(const CurrentTexts& current, const Provider& provider, const Model& model) {
    // A missing file reads as an empty object. Text that is not strict JSON is refused with the
    // parser's message.
    auto settings = formats::object(current_text(current, 0));
    if (!settings) return std::unexpected(std::move(settings.error()));
    // Both override checks run before any edit, so a refusal has changed nothing.
    if (settings->contains("apiKeyHelper")) return refuse(kClaudeOverride);
    if (const auto env = settings->find("env"); env != settings->end() && claude_cloud_provider(*env))
        return refuse(kClaudeOverride);
    if (auto updated = update_claude_config(*settings, provider, model); !updated)
        return std::unexpected(std::move(updated.error()));
    auto text = formats::pretty(*settings);
    if (!text) return std::unexpected(std::move(text.error()));
    return std::vector<std::string>{std::move(*text)};
}

// ---- Codex ---------------------------------------------------------------------------------------------------

Outcome<NewTexts> render_codex(bool desktop, const CurrentTexts& current, const Provider& provider, const Model& model,
                               std::string_view api_origin) {
    // A missing first file parses as empty text.
    auto parsed = toml::Document::parse(current_text(current, 0).value_or(""));
    if (!parsed) return refuse(kInvalidCodexToml);
    toml::Document doc = std::move(*parsed);
    const toml::Item& root = doc.root();
    // A root profile key refuses, whatever its value.
    if (root.contains("profile"))
        return refuse("Codex selects a profile that can override the connection; resolve it before switching");
    // A login method of "api", or a non-string value, lets the switch go on; any other string
    // refuses.
    if (const auto* login = root.get("forced_login_method"); login && login->as_string() && *login->as_string() != "api")
        return refuse("Codex enforces another login method; original preserved");

    const std::string id = managed_id(provider);
    // Runs the edits in order and stops at the first failing step. doc is a local copy, so a
    // failure here discards every edit already made.
    const auto edited = [&]() -> std::expected<void, std::string> {
        const auto ok = [](const Result<void>& r) -> std::expected<void, std::string> {
            if (!r) return std::unexpected(r.error().text());
            return {};
        };
        // The providers table must exist before the entry is addressed below. A value that is not
        // a table is refused rather than replaced.
        if (const auto* providers = root.get("model_providers")) {
            if (!providers->is_table()) return std::unexpected("Codex model_providers must be a TOML table");
        } else if (auto r = ok(doc.create_table({"model_providers"}, toml::TableStyle::Implicit)); !r) {
            return r;
        }
        // The root keys select the model and point model_provider at the managed entry.
        if (auto r = ok(doc.set({"model"}, toml::Value::string(model.name))); !r) return r;
        if (auto r = ok(doc.set({"model_provider"}, toml::Value::string(id))); !r) return r;

        // Looked up after the root edits, from the same document.
        const toml::Item* entry = doc.get({"model_providers", id});
        if (entry && !entry->is_table()) return std::unexpected("Norvex provider must be a table");
        if (entry) {
            for (const char* key : {"env_key", "auth", "gateway_oauth", "http_headers", "env_http_headers"})
                if (entry->contains(key))
                    return std::unexpected("Existing Norvex provider has custom authentication; resolve before switching");
            // A bearer token is this renderer's to replace only when the entry's name already
            // equals this provider's name. Otherwise it counts as the user's own authentication.
            if (entry->contains("experimental_bearer_token") && !is_string(entry->get("name"), provider.name))
                return std::unexpected("Existing Norvex provider has custom authentication; resolve before switching");
        }
        // The entry uses the responses wire API with its own bearer token, and turns off OpenAI
        // sign-in and websockets.
        const std::vector<std::pair<std::string, toml::Value>> keys = {
            {"name", toml::Value::string(provider.name)},
            {"base_url", toml::Value::string(provider.base_url)},
            {"wire_api", toml::Value::string("responses")},
            {"requires_openai_auth", toml::Value::boolean(false)},
            {"experimental_bearer_token", toml::Value::string(provider.api_key)},
            {"supports_websockets", toml::Value::boolean(false)},
        };
        // A missing entry is written as a whole new table.
        if (!entry) return ok(doc.set_table({"model_providers", id}, keys));
        // An entry of the user's keeps its other keys, comments and layout.
        for (const auto& [key, value] : keys)
            if (auto r = ok(doc.set({"model_providers", id, key}, value)); !r) return r;
        return {};
    }();
    if (!edited) return std::unexpected(edited.error());

    // Refusing here keeps an edit that printed unreadable TOML from being returned.
    auto texts = printed(doc, kInvalidCodexToml);
    if (!texts) return texts;
    // The second file is passed on unchanged, or as "{}" when absent, so every render returns a
    // text for it.
    texts->push_back(text_or(current, 1, "{}"));
    // Only Codex Desktop with a third slot in current gets a third text. current[2] is passed as
    // it is, including when it is none.
    if (desktop && current.size() >= 3) {
        auto user_default = codex_default::render(current[2], provider.base_url, provider.api_key, model.name,
                                                  api_origin);
        if (!user_default) return std::unexpected(std::move(user_default.error()));
        texts->push_back(std::move(*user_default));
    }
    return texts;
}

// ---- Gemini CLI ----------------------------------------------------------------------------------------------

Outcome<NewTexts> render_gemini_cli(const CurrentTexts& current, const Provider& provider, const Model& model) {
    // An absent settings file starts as "{}".
    std::string settings = text_or(current, 0, "{}");
    // Parsed only to refuse invalid JSONC up front; the edits below work on the text.
    if (auto parsed = formats::parse_jsonc(settings); !parsed) return std::unexpected(std::move(parsed.error()));
    // Each set_jsonc takes the previous step's text, so the two edits build on each other.
    auto step = formats::set_jsonc(settings, {"security", "auth", "selectedType"}, "gemini-api-key");
    if (!step) return std::unexpected(std::move(step.error()));
    step = formats::set_jsonc(*step, {"model", "name"}, model.name);
    if (!step) return std::unexpected(std::move(step.error()));
    // An absent .env merges into empty text, and the three variables are set together.
    auto env = formats::merge_env(current_text(current, 1).value_or(""), {
                                                                             {"GEMINI_API_KEY", provider.api_key},
                                                                             {"GOOGLE_GEMINI_BASE_URL", provider.base_url},
                                                                             {"GEMINI_MODEL", model.name},
                                                                         });
    if (!env) return std::unexpected(std::move(env.error()));
    // Settings first and .env second, in file-set order.
    return std::vector<std::string>{std::move(*step), std::move(*env)};
}

// ---- OpenCode ------------------------------------------------------------------------------------------------

namespace {

// The major part (before the first full stop) reads as an unsigned decimal equal to 2.
bool opencode_v2(const std::optional<std::string>& version) {
    // Without a detected version nothing is written.
    if (!version) return false;
    std::string_view major = *version;
    // Example: "2.4.1" keeps "2"; "2" with no full stop keeps itself; "20.1" keeps "20" and fails
    // below.
    major = major.substr(0, major.find('.'));
    if (!major.empty() && major.front() == '+') major.remove_prefix(1);
    if (major.empty()) return false;
    for (const char c : major)
        if (c < '0' || c > '9') return false;
    // Strips leading zeros: "+02.0" gives "2" and passes, while "000" strips to empty and fails.
    major.remove_prefix(std::min(major.find_first_not_of('0'), major.size()));
    return major == "2";
}

// Null for a non-object value or a missing key, so lookups chain without type checks.
const json* member(const json& value, std::string_view key) {
    if (!value.is_object()) return nullptr;
    const auto it = value.find(key);
    return it == value.end() ? nullptr : &*it;
}

// Any protocol other than anthropic or gemini gets the OpenAI-compatible package.
std::string_view opencode_package(std::string_view protocol) {
    if (protocol == "anthropic") return "@opencode/ai/providers/anthropic";
    if (protocol == "gemini") return "@opencode/ai/providers/google";
    return "@opencode/ai/providers/openai-compatible";
}

// True when the user has routing this renderer would not carry over. At entry level that is
// headers, body, env or settings.headers. For this model it is its own modelID, package or
// settings, or disabled set to true.
bool custom_routing(const json& entry, const std::string& model_name) {
    for (const char* key : {"headers", "body", "env"})
        if (member(entry, key)) return true;
    if (const json* settings = member(entry, "settings"); settings && member(*settings, "headers")) return true;
    const json* models = member(entry, "models");
    const json* own = models ? member(*models, model_name) : nullptr;
    if (!own) return false;
    for (const char* key : {"modelID", "package", "settings"})
        if (member(*own, key)) return true;
    const json* disabled = member(*own, "disabled");
    // A disabled of false, or a non-boolean value, does not count.
    return disabled && disabled->is_boolean() && disabled->get<bool>();
}

}  // namespace

std::string opencode_base_url(std::string_view protocol, const std::string& base_url, std::string_view api_origin) {
    // Exact text comparison, so an origin written with a trailing slash or a path is returned
    // unchanged. Example: anthropic with the bare origin gives the origin plus "/v1".
    if (base_url != api_origin) return base_url;
    if (protocol == "anthropic") return base_url + "/v1";
    if (protocol == "gemini") return base_url + "/v1beta";
    return base_url;
}

Outcome<NewTexts> render_opencode(const std::optional<std::string>& version, const CurrentTexts& current, const Provider& provider,
                         const Model& model, std::string_view api_origin) {
    // Checked before the file is read, so an unsupported version refuses even when the text is
    // invalid.
    if (!opencode_v2(version)) return refuse("Automatic configuration supports OpenCode v2 only; detect or upgrade first");
    std::string text = text_or(current, 0, "{}");
    auto parsed = formats::parse_jsonc(text);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    // Checked after parsing, so a broken file refuses with the parse error first.
    if (model.name.find('#') != std::string::npos)
        return refuse("OpenCode model IDs containing # conflict with variant syntax");
    // A top-level provider key marks the v1 schema; v2 entries live under providers.
    if (member(*parsed, "provider")) return refuse("OpenCode v1 provider schema found; automatic migration is disabled");
    const json* experimental = member(*parsed, "experimental");
    if (member(*parsed, "enabled_providers") || member(*parsed, "disabled_providers") || member(*parsed, "policies") ||
        (experimental && member(*experimental, "policies")))
        return refuse("OpenCode provider restrictions/policies require manual review before switching");

    const std::string id = managed_id(provider);
    const json* providers = member(*parsed, "providers");
    // Only an existing entry can carry custom routing; a new id goes straight to the edits.
    if (const json* entry = providers ? member(*providers, id) : nullptr; entry && custom_routing(*entry, model.name))
        return refuse("Existing Norvex provider/model has custom routing or authentication; resolve before switching");

    // The edits are applied in this order. The top-level model joins the managed id and the model
    // name with a slash, "<id>/<model name>".
    const std::vector<std::pair<std::vector<std::string>, json>> edits = {
        {{"providers", id, "name"}, provider.name},
        {{"providers", id, "package"}, opencode_package(provider.protocol)},
        {{"providers", id, "settings", "baseURL"}, opencode_base_url(provider.protocol, provider.base_url, api_origin)},
        {{"providers", id, "settings", "apiKey"}, provider.api_key},
        {{"providers", id, "models", model.name, "name"}, model.name},
        {{"model"}, id + "/" + model.name},
    };
    // Each edit reads the previous edit's text, and the first failure ends the render with nothing
    // returned.
    for (const auto& [path, value] : edits) {
        auto next = formats::set_jsonc(text, path, value);
        if (!next) return std::unexpected(std::move(next.error()));
        text = std::move(*next);
    }
    // A final parse checks the whole edited text.
    if (auto check = formats::parse_jsonc(text); !check) return std::unexpected(std::move(check.error()));
    return std::vector<std::string>{std::move(text)};
}

// ---- Cursor, Windsurf ----------------------------------------------------------------------------------------

Outcome<NewTexts> render_root_entry(const CurrentTexts& current, const Provider& provider, const Model& model) {
    // Absent text reads as an empty object. The managed entry is replaced whole, so keys a user
    // added to it are dropped; other top-level members stay.
    auto settings = formats::object(current_text(current, 0));
    if (!settings) return std::unexpected(std::move(settings.error()));
    (*settings)[managed_id(provider)] =
        json{{"apiKey", provider.api_key}, {"baseURL", provider.base_url}, {"model", model.name}};
    auto text = formats::pretty(*settings);
    if (!text) return std::unexpected(std::move(text.error()));
    return std::vector<std::string>{std::move(*text)};
}

// ---- Antigravity, DeepSeek -----------------------------------------------------------------------------------

Outcome<NewTexts> render_providers_object(const CurrentTexts& current, const Provider& provider, const Model& model) {
    auto config = formats::object(current_text(current, 0));
    if (!config) return std::unexpected(std::move(config.error()));
    // A missing providers object is created; one of another type is refused rather than
    // overwritten.
    auto providers = config->find("providers");
    if (providers == config->end())
        providers = config->emplace("providers", json::object()).first;
    else if (!providers->is_object())
        return refuse("providers must be an object");
    // The entry is replaced whole, and defaultProvider is set to its id.
    const std::string id = managed_id(provider);
    (*providers)[id] = json{{"apiKey", provider.api_key},
                            {"baseURL", provider.base_url},
                            {"model", model.name},
                            {"name", provider.name},
                            {"type", provider.protocol}};
    (*config)["defaultProvider"] = id;
    auto text = formats::pretty(*config);
    if (!text) return std::unexpected(std::move(text.error()));
    return std::vector<std::string>{std::move(*text)};
}

// ---- Kimi Code -----------------------------------------------------------------------------------------------

namespace {

// Recognises only the exact entry this renderer writes: three keys, type anthropic, the service
// origin as base_url and a string key. One extra key makes the entry the user's.
bool kimi_own_provider(const toml::Item& entry, std::string_view api_origin) {
    return entry.size() == 3 && is_string(entry.get("type"), "anthropic") &&
           is_string(entry.get("base_url"), api_origin) && entry.get("api_key") &&
           entry.get("api_key")->as_string();
}

// The same test for a model alias: three keys, the managed provider id, this model's name and an
// integer context size.
bool kimi_own_alias(const toml::Item& entry, const std::string& model_name) {
    return entry.size() == 3 && is_string(entry.get("provider"), kKimiProviderId) &&
           is_string(entry.get("model"), model_name) && entry.get("max_context_size") &&
           entry.get("max_context_size")->kind() == toml::Kind::Integer;
}

}  // namespace

Outcome<NewTexts> render_kimi(const std::optional<std::string>& version, const CurrentTexts& current, const Provider& provider,
                     const std::vector<Model>& models, std::string_view api_origin) {
    // Only versions starting with "2." pass; "2" alone and "20.1" both refuse.
    if (!version || version->size() < 2 || !version->starts_with("2."))
        return refuse("需要 Kimi Code CLI 2.x，未修改配置。");
    // Kimi is pinned to one provider row: id desktop, active, anthropic protocol, base URL exactly
    // the service origin, and a non-blank key.
    if (provider.id != "desktop" || !provider.is_active || provider.protocol != "anthropic" ||
        provider.base_url != api_origin || blank(provider.api_key))
        return refuse("Kimi requires the authorized Norvex Anthropic Messages gateway");
    if (!valid_kimi_selection(provider, models)) return refuse("Invalid Kimi model selection");

    constexpr std::string_view kInvalid = "Invalid Kimi TOML; original preserved";
    auto parsed = toml::Document::parse(current_text(current, 0).value_or(""));
    if (!parsed) return refuse(kInvalid);
    toml::Document doc = std::move(*parsed);
    // A non-string default_model refuses. A string one is replaced below only when models is not
    // empty.
    if (const auto* chosen = doc.root().get("default_model"); chosen && !chosen->as_string())
        return refuse("Invalid Kimi default model; original preserved");
    const auto editor = [](const Result<void>& r) -> std::expected<void, std::string> {
        if (!r) return std::unexpected(r.error().text());
        return {};
    };
    // Both tables must exist before their entries are addressed. Missing ones are created
    // implicit, and other kinds are refused.
    for (const char* table : {"providers", "models"}) {
        const auto* item = doc.root().get(table);
        if (!item) {
            if (auto r = editor(doc.create_table({table}, toml::TableStyle::Implicit)); !r)
                return std::unexpected(r.error());
        } else if (!item->is_table()) {
            return refuse("Unsupported Kimi configuration table; original preserved");
        }
    }
    const std::string provider_key(kKimiProviderId);
    // The provider slot is checked before any alias is written. A refusal anywhere below discards
    // the local doc.
    if (const auto* entry = doc.get({"providers", provider_key})) {
        if (!entry->is_table()) return refuse("Kimi provider ID is already occupied");
        if (!kimi_own_provider(*entry, api_origin)) return refuse("Kimi provider ID is already occupied; original preserved");
    }
    for (const Model& model : models) {
        const std::string alias = "norvex/" + model.name;
        // Each model gets the alias "norvex/<name>". An alias already holding something else
        // refuses the whole render.
        if (const auto* entry = doc.get({"models", alias})) {
            if (!entry->is_table()) return refuse("Kimi model alias is already occupied");
            if (!kimi_own_alias(*entry, model.name)) return refuse("Kimi model alias is already occupied; original preserved");
        }
        // Written whole, replacing an alias that passed the ownership check. Example: a model
        // without a context window gets 32768.
        const auto r = editor(doc.set_table(
            {"models", alias},
            {{"provider", toml::Value::string(kKimiProviderId)},
             {"model", toml::Value::string(model.name)},
             {"max_context_size", toml::Value::integer(model.context_window.value_or(kKimiDefaultContext))}}));
        if (!r) return std::unexpected(r.error());
    }
    // The provider table is rewritten with the current key, even when the existing one already
    // passed as this renderer's.
    if (auto r = editor(doc.set_table({"providers", provider_key}, {{"type", toml::Value::string("anthropic")},
                                                                      {"base_url", toml::Value::string(api_origin)},
                                                                      {"api_key", toml::Value::string(provider.api_key)}}));
        !r)
        return std::unexpected(r.error());
    // The first selected model becomes the default. An empty selection leaves default_model as it
    // was.
    if (!models.empty())
        if (auto r = editor(doc.set({"default_model"}, toml::Value::string("norvex/" + models.front().name))); !r)
            return std::unexpected(r.error());
    // Returns a single text, the printed TOML, after the read-back check.
    return printed(doc, kInvalid);
}

}  // namespace norvex::adapters
