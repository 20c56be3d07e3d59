/*
 * Renders and reads back two desktop clients whose configuration is plain JSON rewritten whole.
 * WorkBuddy has one file, whose models are a top-level array or an object's models array; Claude
 * Desktop has four files: main config, third-party config, library index and profile. Every text
 * is parsed strictly as JSON, with duplicate keys taking the last value and big integers refused;
 * an absent text reads as {}, and output goes through formats::pretty. Entries the program writes
 * carry norvexManaged: true, which is how render, selected_catalog and inspect tell them apart
 * from the user's own. endpoint normalises the provider URL for both clients and is shared by
 * rendering and inspection.
 */
#include "adapters/desktop_adapters.hpp"

#include <algorithm>
#include <array>

#include "adapters/json_members.hpp"
#include "utils/utf8.hpp"
#include "formats/url.hpp"
#include "config/config_paths.hpp"

namespace norvex::adapters::desktop_adapters {
namespace {

using nlohmann::json;

// Entries with kLegacyProfileId are checked like kProfileId in claude_files and are dropped from
// the index by render_claude_models.
constexpr std::string_view kProfileId = config_file::CLAUDE_DESKTOP_PROFILE_ID;
constexpr std::string_view kLegacyProfileId = "norvex";
// Profile keys that name another credential source. Any one of them blocks rendering and leaves
// credentials reported as not set.
constexpr std::array<std::string_view, 4> kForeignCredentials = {
    "inferenceCredentialHelper", "inferenceCredentialHelperWindows", "inferenceGatewayOidc", "inferenceIdpOidc"};

std::unexpected<std::string> fail(std::string_view text) { return std::unexpected(std::string(text)); }

// Both WorkBuddy editions share one layout and one name in messages.
std::string_view edition(std::string_view client_type) {
    return client_type == "workbuddy-ai" ? std::string_view("workbuddy") : client_type;
}

// The number of texts each client type expects: one for WorkBuddy, and four for Claude Desktop, in
// ClaudeFiles order.
Outcome<void> count(std::string_view client_type, std::size_t n) {
    if (client_type == "workbuddy") return exact_count(client_type, n, 1);
    if (client_type == "claude-desktop") return exact_count(client_type, n, 4);
    return fail("Unsupported desktop adapter");
}

Outcome<json> parse(const std::optional<std::string>& text) {
    // An absent text parses as "{}", so a missing file reads as an empty object.
    auto doc = formats::read_json(text ? std::string_view(*text) : std::string_view("{}"), formats::JsonSyntax::Json,
                                  formats::DuplicateKeys::LastWins, formats::BigIntegers::Refuse);
    if (!doc) return fail("Invalid desktop JSON; original preserved");
    return std::move(*doc);
}

Outcome<json> object(const std::optional<std::string>& text) {
    auto doc = parse(text);
    if (doc && !doc->is_object()) return fail("Desktop configuration must be an object");
    return doc;
}

Outcome<std::string> write(const json& doc) {
    auto out = formats::pretty(doc);
    if (!out) return fail("Cannot encode desktop configuration");
    return std::move(*out);
}

// A key or stored secret that is a literal, usable text.
bool literal_secret(std::string_view text) {
    // The text must be non-blank after Unicode trimming, have no control character and hold no ${
    // placeholder.
    return !formats::trim_unicode(text).empty() && !has_control(text) && text.find("${") == std::string_view::npos;
}

bool secret(const json* value) {
    return value && value->is_string() && literal_secret(value->get_ref<const std::string&>());
}

bool is_true(const json* value) { return value && value->is_boolean() && value->get<bool>(); }

// ---- WorkBuddy ---------------------------------------------------------------------------------------------

// The document, checked, with its model list reachable through `models_of`.
Outcome<json> workbuddy_file(const std::optional<std::string>& text) {
    auto doc = parse(text);
    if (!doc) return doc;
    if (doc->is_object()) {
        // An object without models gets an empty array, so an absent file becomes {"models": []}
        // and new entries have a place to go.
        if (!doc->contains("models")) (*doc)["models"] = json::array();
        // availableModels, when present, must be an array holding only strings; any other value
        // refuses the file.
        if (const json* available = member(*doc, "availableModels")) {
            const bool strings = available->is_array() &&
                                 std::all_of(available->begin(), available->end(), [](const json& e) { return e.is_string(); });
            if (!strings) return fail("WorkBuddy availableModels must be a string array");
        }
    }
    const json* list = doc->is_array() ? &*doc : member(*doc, "models");
    if (!list || !list->is_array())
        return fail("WorkBuddy configuration must be an object with models or a model array");
    std::vector<std::string_view> ids;
    // Every entry needs a non-empty string id. The ids are then sorted so duplicates sit side by
    // side, because render looks entries up by id and would only ever find the first.
    for (const json& entry : *list) {
        const json* id = member(entry, "id");
        if (!id || !id->is_string() || id->get_ref<const std::string&>().empty())
            return fail("Invalid WorkBuddy model entry");
        ids.push_back(id->get_ref<const std::string&>());
    }
    std::sort(ids.begin(), ids.end());
    if (std::adjacent_find(ids.begin(), ids.end()) != ids.end())
        return fail("Duplicate WorkBuddy model IDs; original preserved");
    return doc;
}

// Returns the model array in either layout; it is null only for a document that workbuddy_file
// would have refused.
json* models_of(json& doc) {
    if (doc.is_array()) return &doc;
    if (doc.is_object() && doc.contains("models") && doc["models"].is_array()) return &doc["models"];
    return nullptr;
}

// True when the entry's `url` leads to the same chat-completions endpoint.
bool same_endpoint(const json& entry, std::string_view wanted) {
    // A missing, non-string or unparseable url counts as a different endpoint.
    const json* url = member(entry, "url");
    if (!url || !url->is_string()) return false;
    auto derived = endpoint(url->get_ref<const std::string&>(), EndpointStyle::OpenAi);
    return derived && *derived == wanted;
}

Outcome<NewTexts> render_workbuddy(const CurrentTexts& texts, const Provider& provider, const Model& model,
                                   std::string_view api_origin) {
    if (auto r = count("workbuddy", texts.size()); !r) return std::unexpected(r.error());
    if (provider.protocol != "openai") return fail("workbuddy requires openai protocol");
    if (!literal_secret(provider.api_key)) return fail("A nonempty literal API key is required");
    const std::string& name = model.name;
    const std::string_view trimmed = formats::trim_unicode(name);
    // The model name must equal its trimmed form, so it has no surrounding white space, and it
    // must hold no control character.
    if (trimmed.empty() || trimmed.size() != name.size() || has_control(name) || model.provider_id != provider.id)
        return fail("Invalid model or mismatched provider");
    auto url = endpoint(provider.base_url, EndpointStyle::OpenAi);
    if (!url) return std::unexpected(std::move(url.error()));
    auto doc = workbuddy_file(texts[0]);
    if (!doc) return std::unexpected(std::move(doc.error()));
    json* list = models_of(*doc);
    if (!list) return fail("Invalid WorkBuddy models");

    auto entry = std::find_if(list->begin(), list->end(), [&](const json& e) { return is_string(member(e, "id"), name); });
    // An existing entry with this id is taken over in two cases. Either it is the program's own
    // (managed, with no url or a url leading to the same endpoint), or it is already the service's
    // Custom entry at the exact service URL while the provider also points at that URL. Any other
    // entry of the user's is refused.
    if (entry != list->end()) {
        const std::string service_url = std::string(api_origin) + "/v1/chat/completions";
        const bool ours = is_true(member(*entry, "norvexManaged")) &&
                          (!entry->contains("url") || same_endpoint(*entry, *url));
        const bool service = *url == service_url && is_string(member(*entry, "vendor"), "Custom") &&
                             is_string(member(*entry, "url"), service_url);
        if (!ours && !service)
            return fail("WorkBuddy 中的模型 " + name +
                        " 已被其他配置占用，未覆盖原配置。请在「自定义选择」中取消勾选该模型后重试。");
    } else {
        // A new entry starts with just its id and is appended; the fields below fill it in.
        list->push_back(json{{"id", name}});
        entry = std::prev(list->end());
    }
    // An existing api override other than openai-completions conflicts with the fields written
    // below.
    if (const json* api = member(*entry, "api"); api && !is_string(api, "openai-completions"))
        return fail("WorkBuddy model has an incompatible API override");
    (*entry)["name"] = name;
    (*entry)["vendor"] = "Custom";
    (*entry)["url"] = *url;
    (*entry)["apiKey"] = provider.api_key;
    (*entry)["supportsToolCall"] = true;
    (*entry)["useCustomProtocol"] = true;
    (*entry)["norvexManaged"] = true;
    if (doc->is_object()) {
        // operator[] inserts null when the key is absent, and erasing it keeps such a file without
        // availableModels. An empty list is left empty, which inspect_workbuddy reads as listing
        // every model, and a non-empty list gains the name once.
        json& available = (*doc)["availableModels"];
        if (available.is_null()) {
            doc->erase("availableModels");
        } else if (!available.empty() && std::find(available.begin(), available.end(), json(name)) == available.end()) {
            available.push_back(name);
        }
    }
    auto out = write(*doc);
    if (!out) return std::unexpected(std::move(out.error()));
    return NewTexts{std::move(*out)};
}

Outcome<ClientReading> inspect_workbuddy(const CurrentTexts& texts) {
    if (auto r = count("workbuddy", texts.size()); !r) return std::unexpected(r.error());
    auto doc = workbuddy_file(texts[0]);
    if (!doc) return std::unexpected(std::move(doc.error()));
    const json* list = models_of(*doc);
    if (!list) return fail("Invalid WorkBuddy models");
    std::vector<const json*> managed;
    // Only entries flagged norvexManaged count. With two or more of them the active model is
    // ambiguous, and the file is refused.
    for (const json& e : *list)
        if (is_true(member(e, "norvexManaged"))) managed.push_back(&e);
    if (managed.size() > 1) return fail("Multiple Norvex WorkBuddy models; active selection cannot be inferred");
    ClientReading reading{"openai", std::nullopt, std::nullopt, false};
    if (managed.empty()) return reading;
    const json& entry = *managed.front();
    const json* url = member(entry, "url");
    if (url && url->is_string()) reading.base_url = url->get<std::string>();
    reading.model = entry["id"].get<std::string>();
    const json* available = member(*doc, "availableModels");
    // An absent, empty or non-array availableModels counts as listing every model; otherwise the
    // id must appear in it.
    const bool listed = !available || !available->is_array() || available->empty() ||
                        std::find(available->begin(), available->end(), json(*reading.model)) != available->end();
    const json* api = member(entry, "api");
    reading.credentials = listed && secret(member(entry, "apiKey")) && is_true(member(entry, "supportsToolCall")) &&
                          is_true(member(entry, "useCustomProtocol")) && (!api || is_string(api, "openai-completions")) &&
                          reading.base_url && same_endpoint(entry, *reading.base_url);
    return reading;
}

// ---- Claude Desktop ----------------------------------------------------------------------------------------

struct ClaudeFiles {
    // The output comes in this order, so texts must arrive in the same order.
    std::array<json, 4> docs;  // main config, 3p config, library index, profile
    // True when the profile text was present; an absent profile skips the ownership check.
    bool profile_exists = false;
};

Outcome<ClaudeFiles> claude_files(const CurrentTexts& texts) {
    ClaudeFiles files;
    // Each of the four texts must be a JSON object; absent ones become empty objects.
    for (std::size_t i = 0; i < 4; ++i) {
        auto doc = object(texts[i]);
        if (!doc) return std::unexpected(std::move(doc.error()));
        files.docs[i] = std::move(*doc);
    }
    files.profile_exists = texts[3].has_value();
    const json& index = files.docs[2];
    // When the index has entries, each needs a string id. Each of the two program ids may appear
    // at most once, and only with the name Norvex.
    if (const json* entries = member(index, "entries")) {
        if (!entries->is_array()) return fail("Claude profile entries must be an array");
        for (const json& e : *entries) {
            const json* id = member(e, "id");
            if (!id || !id->is_string()) return fail("Invalid Claude profile entry");
        }
        for (const std::string_view id : {kProfileId, kLegacyProfileId}) {
            std::size_t seen = 0;
            for (const json& e : *entries) {
                if (!is_string(member(e, "id"), id)) continue;
                if (++seen > 1 || !is_string(member(e, "name"), "Norvex"))
                    return fail("Claude profile ID belongs to another configuration");
            }
        }
    }
    // An existing profile file must carry norvexManaged: true, so a profile of the user's at that
    // path is refused rather than overwritten.
    if (files.profile_exists && !is_true(member(files.docs[3], "norvexManaged")))
        return fail("Claude profile file is not owned by Norvex");
    return files;
}

bool foreign_credentials(const json& profile) {
    return std::any_of(kForeignCredentials.begin(), kForeignCredentials.end(),
                       [&](std::string_view key) { return profile.contains(key); });
}

// 1 to 200 entries, each a string or an object with a string name, all literal and distinct.
bool well_formed_models(const json* models) {
    if (!models || !models->is_array() || models->empty() || models->size() > 200) return false;
    std::vector<std::string> names;
    for (const json& e : *models) {
        const json* name = e.is_string() ? &e : member(e, "name");
        if (!name || !name->is_string() || !literal_model_id(name->get_ref<const std::string&>())) return false;
        // The duplicate search is linear, which stays bounded by the 200-entry cap checked above.
        if (std::find(names.begin(), names.end(), name->get<std::string>()) != names.end()) return false;
        names.push_back(name->get<std::string>());
    }
    return true;
}

Outcome<ClientReading> inspect_claude(const CurrentTexts& texts) {
    if (auto r = count("claude-desktop", texts.size()); !r) return std::unexpected(r.error());
    auto files = claude_files(texts);
    if (!files) return std::unexpected(std::move(files.error()));
    const auto& [main, third_party, index, profile] = files->docs;
    ClientReading reading{"anthropic", std::nullopt, std::nullopt, false};
    // The base URL and the first model are reported as found, whether or not the rest of the setup
    // is complete.
    if (const json* url = member(profile, "inferenceGatewayBaseUrl"); url && url->is_string())
        reading.base_url = url->get<std::string>();
    const json* models = member(profile, "inferenceModels");
    if (models && models->is_array() && !models->empty()) {
        const json& first = models->front();
        const json* name = first.is_string() ? &first : member(first, "name");
        if (name && name->is_string()) reading.model = name->get<std::string>();
    }
    const json* entries = member(index, "entries");
    // The profile counts as applied only when the index selects it, has no hybridPointer and lists
    // an entry with its id.
    const bool applied = is_string(member(index, "appliedId"), kProfileId) && !index.contains("hybridPointer") &&
                         entries && entries->is_array() &&
                         std::any_of(entries->begin(), entries->end(),
                                     [](const json& e) { return is_string(member(e, "id"), kProfileId); });
    const json* scheme = member(profile, "inferenceGatewayAuthScheme");
    const json* kind = member(profile, "inferenceCredentialKind");
    // Credentials require several things together. Both deployment modes must be 3p, and the
    // profile must be applied, managed and of the gateway kind. Its auth scheme must be bearer,
    // x-api-key or absent, and its credential kind static or absent. There must be no foreign
    // source, a base URL that endpoint accepts in Anthropic style, well-formed models and a
    // literal gateway key.
    reading.credentials = is_string(member(main, "deploymentMode"), "3p") &&
                          is_string(member(third_party, "deploymentMode"), "3p") && applied &&
                          is_true(member(profile, "norvexManaged")) &&
                          is_string(member(profile, "inferenceProvider"), "gateway") &&
                          (!scheme || is_string(scheme, "bearer") || is_string(scheme, "x-api-key")) &&
                          (!kind || is_string(kind, "static")) && !foreign_credentials(profile) &&
                          reading.base_url && endpoint(*reading.base_url, EndpointStyle::Anthropic).has_value() &&
                          well_formed_models(models) && secret(member(profile, "inferenceGatewayApiKey"));
    return reading;
}

}  // namespace

Outcome<std::string> endpoint(std::string_view base_url, EndpointStyle style) {
    // Surrounding white space and control characters are refused before parsing, not stripped.
    if (formats::trim_unicode(base_url).size() != base_url.size() || has_control(base_url))
        return fail("Invalid desktop endpoint");
    auto url = formats::parse_url(base_url);
    if (!url || (url->scheme != "http" && url->scheme != "https") || !url->host || url->host->empty() ||
        !url->username.empty() || !url->password.empty() || url->query || url->fragment)
        return fail("Use an HTTP(S) endpoint without credentials, query or fragment");
    // Trailing slashes are removed before the suffix tests, so /v1/ and /v1 behave alike.
    std::string path = url->pathname();
    while (path.ends_with('/')) path.pop_back();
    if (style == EndpointStyle::OpenAi) {
        if (!path.ends_with("/chat/completions")) path += path.ends_with("/v1") ? "/chat/completions" : "/v1/chat/completions";
    } else if (path.ends_with("/v1/messages")) {
        path.resize(path.size() - 12);
    } else if (path.ends_with("/v1")) {
        path.resize(path.size() - 3);
    }
    url->set_pathname(path);
    std::string out = url->href();
    while (out.ends_with('/')) out.pop_back();
    return out;
}

Outcome<NewTexts> render(std::string_view client_type, const CurrentTexts& texts, const Provider& provider,
                         const Model& model, std::string_view api_origin) {
    // workbuddy-ai is renamed to workbuddy first. Claude Desktop takes a single model as a
    // selection of one.
    client_type = edition(client_type);
    if (client_type == "claude-desktop") return render_claude_models(texts, provider, {model});
    if (client_type != "workbuddy") return fail("Unsupported desktop adapter");
    return render_workbuddy(texts, provider, model, api_origin);
}

Outcome<CurrentTexts> selected_catalog(const CurrentTexts& texts, const Provider& provider,
                                       const std::vector<Model>& selection) {
    if (auto r = count("workbuddy", texts.size()); !r) return std::unexpected(r.error());
    auto doc = workbuddy_file(texts[0]);
    if (!doc) return std::unexpected(std::move(doc.error()));
    auto url = endpoint(provider.base_url, EndpointStyle::OpenAi);
    if (!url) return std::unexpected(std::move(url.error()));
    json* list = models_of(*doc);
    if (!list) return fail("Invalid WorkBuddy models");
    // The selection is matched by model name only.
    const auto selected = [&](const std::string& id) {
        return std::any_of(selection.begin(), selection.end(), [&](const Model& m) { return m.name == id; });
    };
    std::vector<std::string> removed;
    json kept = json::array();
    for (json& entry : *list) {
        const std::string& id = entry["id"].get_ref<const std::string&>();
        // Only managed entries at this provider's endpoint that are no longer selected are
        // dropped; the user's entries and managed entries for other endpoints stay.
        if (is_true(member(entry, "norvexManaged")) && same_endpoint(entry, *url) && !selected(id)) {
            removed.push_back(id);
        } else {
            kept.push_back(std::move(entry));
        }
    }
    *list = std::move(kept);
    if (doc->is_object() && doc->contains("availableModels")) {
        json& available = (*doc)["availableModels"];
        // Removed ids leave availableModels. When the list had entries and the selection is not
        // empty, the selected names it lacks are appended: [a, b] with b removed and selection [c]
        // gives [a, c]. An empty list stays empty.
        const bool had_any = !available.empty();
        json remaining = json::array();
        for (json& name : available)
            if (std::find(removed.begin(), removed.end(), name.get<std::string>()) == removed.end())
                remaining.push_back(std::move(name));
        if (had_any && !selection.empty())
            for (const Model& m : selection)
                if (std::find(remaining.begin(), remaining.end(), json(m.name)) == remaining.end())
                    remaining.push_back(m.name);
        available = std::move(remaining);
    }
    auto out = write(*doc);
    if (!out) return std::unexpected(std::move(out.error()));
    return CurrentTexts{std::move(*out)};
}

Outcome<NewTexts> render_claude_models(const CurrentTexts& texts, const Provider& provider,
                                       const std::vector<Model>& selection) {
    if (auto r = count("claude-desktop", texts.size()); !r) return std::unexpected(r.error());
    if (provider.protocol != "anthropic") return fail("claude-desktop requires anthropic protocol");
    if (!literal_secret(provider.api_key)) return fail("A nonempty literal API key is required");
    if (selection.empty()) return fail("Claude Desktop requires at least one model");
    json models = json::array();
    std::vector<std::string> seen;
    for (const Model& m : selection) {
        // Every model is checked before any file is read. Duplicates are skipped, and the first
        // occurrence is kept.
        if (m.provider_id != provider.id || !m.is_active || !literal_model_id(m.name))
            return fail("Claude Desktop requires active literal model IDs from the selected provider");
        if (std::find(seen.begin(), seen.end(), m.name) != seen.end()) continue;
        seen.push_back(m.name);
        // Each model gets a Norvex prefix on its label in the client.
        models.push_back(json{{"labelOverride", "Norvex " + m.name}, {"name", m.name}});
    }
    // The 200 limit counts distinct names, matching well_formed_models in inspect_claude.
    if (seen.size() > 200) return fail("Claude Desktop accepts at most 200 distinct models");
    auto url = endpoint(provider.base_url, EndpointStyle::Anthropic);
    if (!url) return std::unexpected(std::move(url.error()));
    auto files = claude_files(texts);
    if (!files) return std::unexpected(std::move(files.error()));
    auto& [main, third_party, index, profile] = files->docs;
    const json* kind = member(profile, "inferenceCredentialKind");
    // Another credential source, or a credential kind other than static, blocks the write and
    // leaves all four files as they were.
    if (foreign_credentials(profile) || (kind && !is_string(kind, "static")))
        return fail("Claude profile has another credential source; original preserved");

    main["deploymentMode"] = "3p";
    third_party["deploymentMode"] = "3p";
    json& entries = index["entries"];
    if (entries.is_null()) entries = json::array();
    json kept = json::array();
    bool listed = false;
    // The kLegacyProfileId entry is dropped. The current entry is kept where it is, or appended
    // once with the name Norvex.
    for (json& e : entries) {
        if (is_string(member(e, "id"), kLegacyProfileId)) continue;
        listed = listed || is_string(member(e, "id"), kProfileId);
        kept.push_back(std::move(e));
    }
    if (!listed) kept.push_back(json{{"id", kProfileId}, {"name", "Norvex"}});
    entries = std::move(kept);
    index["appliedId"] = kProfileId;
    // hybridPointer is removed because inspect_claude treats its presence as not applied.
    index.erase("hybridPointer");
    // These fields are overwritten with the values inspect_claude checks for when it reports
    // credentials as set.
    profile["norvexManaged"] = true;
    profile["inferenceProvider"] = "gateway";
    profile["inferenceGatewayBaseUrl"] = *url;
    profile["inferenceGatewayAuthScheme"] = "bearer";
    profile["inferenceGatewayApiKey"] = provider.api_key;
    profile["inferenceCredentialKind"] = "static";
    profile["inferenceModels"] = std::move(models);

    NewTexts out;
    // All four files are rewritten in ClaudeFiles order, including any that were absent.
    for (const json& doc : files->docs) {
        auto text = write(doc);
        if (!text) return std::unexpected(std::move(text.error()));
        out.push_back(std::move(*text));
    }
    return out;
}

Outcome<ClientReading> inspect(std::string_view client_type, const CurrentTexts& texts) {
    // Both WorkBuddy editions are read the same way.
    client_type = edition(client_type);
    if (client_type == "claude-desktop") return inspect_claude(texts);
    if (client_type != "workbuddy") return fail("Unsupported desktop adapter");
    return inspect_workbuddy(texts);
}

}  // namespace norvex::adapters::desktop_adapters
