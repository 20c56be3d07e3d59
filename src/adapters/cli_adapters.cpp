/*
 * Renders, prunes and inspects configuration texts for four CLI clients: a JSONC file, a YAML file
 * paired with a dotenv file, a JSON5 file and a TOML file. The public entry points render,
 * selected_catalog and inspect first check the text count for the client type and then dispatch to
 * per-client helpers. Each helper parses the current text and refuses shapes it cannot edit
 * without loss, such as wrong member types, foreign overrides, references or duplicate keys. It
 * then either writes a managed provider entry pointing at the canonical endpoint or reports what
 * is currently selected. Failures return an error text and never touch the caller's texts. The
 * endpoint canonicalisation and plain() checks are shared, so inspect claims credentials only for
 * values that render would have produced.
 */
#include "adapters/cli_adapters.hpp"

#include <algorithm>
#include <array>
#include <initializer_list>

#include "adapters/json_members.hpp"
#include "formats/hermes_dotenv.hpp"
#include "utils/utf8.hpp"
#include "formats/jsonc.hpp"
#include "formats/toml.hpp"
#include "formats/unique.hpp"
#include "formats/url.hpp"
#include "formats/yaml_writer.hpp"

namespace norvex::adapters::cli_adapters {
namespace {

using nlohmann::json;
using Keys = std::initializer_list<std::string_view>;

// Shared error for any member that exists but is not an object, or is required and absent.
constexpr std::string_view kMustBeObject = "CLI configuration member must be an object; original preserved";
constexpr std::string_view kOverrides = "Existing managed entry has unsupported overrides; original preserved";
// Used twice: as the only provider protocol render accepts, and as the protocol reported by every
// reading.
constexpr std::string_view kOpenAi = "openai";

// Builds the error once so it converts into any Outcome<T> return type.
std::unexpected<std::string> fail(std::string_view text) { return std::unexpected(std::string(text)); }

// ---- value helpers -----------------------------------------------------------------------------------------

std::optional<std::string> text(const json& value, std::string_view key) {
    // Values that are missing, not strings, or fail plain() (empty, padded, holding placeholders
    // or control characters) all read as absent rather than as errors.
    const json* m = member(value, key);
    if (!m || !m->is_string() || !plain(m->get_ref<const std::string&>())) return std::nullopt;
    return m->get<std::string>();
}

// Unlike branch, absence fails here, so callers use it where the member must exist.
Outcome<void> object(const json* value) {
    if (!value || !value->is_object()) return fail(kMustBeObject);
    return {};
}

// A missing member anywhere on the path means there is nothing to check and passes. A non-object
// on the way or at the end fails. Example: with {"agents": 3} and path agents/defaults, the second
// step sees 3 and fails.
Outcome<void> branch(const json& value, Keys path) {
    const json* at = &value;
    for (const std::string_view key : path) {
        if (!at->is_object()) return fail(kMustBeObject);
        at = member(*at, key);
        if (!at) return {};
    }
    return object(at);
}

// Fails when the value is missing or not an object, or when it has any key outside `allowed`; an
// empty object passes. Used to prove that an entry holds nothing except what the adapters write
// themselves.
Outcome<void> conflict(const json* value, Keys allowed) {
    if (!value || !value->is_object()) return fail(kMustBeObject);
    for (const auto& [key, _] : value->items())
        if (std::find(allowed.begin(), allowed.end(), key) == allowed.end()) return fail(kOverrides);
    return {};
}

// Sets the member at `path`, creating missing objects; callers have checked that what exists is an object.
void put(json& value, const std::vector<std::string>& path, json item) {
    // Intermediate keys are reached with operator[], which creates missing members as objects.
    // `path` must hold at least one key because back() is used for the last step.
    json* at = &value;
    for (std::size_t i = 0; i + 1 < path.size(); ++i) at = &(*at)[path[i]];
    (*at)[path.back()] = std::move(item);
}

// Turns a formatter failure into this module's error text.
Outcome<std::string> encode(const json& value) {
    auto out = formats::pretty(value);
    if (!out) return fail("Cannot encode CLI configuration");
    return std::move(*out);
}

// A value that is not an array counts as not containing `wanted`, which makes a malformed allow
// list block the managed ID.
bool has_string_element(const json& array, std::string_view wanted) {
    if (!array.is_array()) return false;
    return std::any_of(array.begin(), array.end(),
                       [&](const json& e) { return e.is_string() && e.get_ref<const std::string&>() == wanted; });
}

// ---- common steps ------------------------------------------------------------------------------------------

Outcome<void> count(std::string_view client_type, std::size_t n) {
    // The YAML client takes two texts, its YAML config and a dotenv file, while the others take
    // one. Any other client type fails here, which is why the dispatchers below can end with the
    // TOML client as their final branch.
    if (client_type == "kilo" || client_type == "openclaw" || client_type == "grok-build")
        return exact_count(client_type, n, 1);
    if (client_type == "hermes") return exact_count(client_type, n, 2);
    return fail("Unsupported CLI adapter");
}

// Follows `path` with no type checks of its own and returns null as soon as a key is missing; an
// empty path returns `doc` itself.
const json* pointer(const json& doc, Keys path) {
    const json* at = &doc;
    for (const std::string_view key : path) {
        at = member(*at, key);
        if (!at) return nullptr;
    }
    return at;
}

// The default model reference, a string or the `primary` of an object, split into provider key and model at its
// first "/"; none unless the key is one of ours.
std::optional<std::pair<std::string, std::string>> selected_reference(const json* selected) {
    // A non-string selection is replaced by its `primary` member, so both the string form and the
    // object form of the default are accepted.
    if (selected && !selected->is_string()) selected = member(*selected, "primary");
    if (!selected || !selected->is_string()) return std::nullopt;
    const std::string& reference = selected->get_ref<const std::string&>();
    // The split is at the first slash only. Example: "norvex-ab/x/y" gives key "norvex-ab" and
    // model "x/y".
    const std::size_t slash = reference.find('/');
    if (slash == std::string::npos) return std::nullopt;
    std::string key = reference.substr(0, slash);
    // Only keys with the seven-character managed prefix count; any other reference reads as not
    // configured, not as an error.
    if (key.size() < 7 || !key.starts_with("norvex-")) return std::nullopt;
    return std::pair{std::move(key), reference.substr(slash + 1)};
}

// Every inspector starts from this value and fills in fields, so any early return means no URL, no
// model and no credentials.
ClientReading not_configured() { return ClientReading{std::string(kOpenAi), std::nullopt, std::nullopt, false}; }

// Built once by render after validation. It holds references to the caller's provider and model,
// which must outlive the render call.
struct Inputs {
    const Provider& provider;
    const Model& model;
    // Already canonical, as returned by endpoint().
    std::string endpoint;
    // The provider key every client configuration files the managed entry under.
    std::string managed;
};

// ---- Kilo --------------------------------------------------------------------------------------------------

Outcome<json> kilo(const std::optional<std::string>& file) {
    // A missing file is treated as an empty object, so a first render creates the file content.
    const std::string_view source = file ? std::string_view(*file) : std::string_view("{}");
    auto doc = formats::parse_jsonc(source);
    if (!doc) return std::unexpected(std::move(doc.error()));
    // Edited member by member, so a number of any size stays as written: only repeated keys are refused.
    if (!formats::read_json(source, formats::JsonSyntax::Json5, formats::DuplicateKeys::Reject))
        return fail("Invalid or duplicate-key Kilo JSONC; original preserved");
    // The root and `provider` must be objects, because the existence checks that follow would
    // otherwise be meaningless.
    if (!doc->is_object()) return fail(kMustBeObject);
    if (const json* p = member(*doc, "provider"); p && !p->is_object()) return fail(kMustBeObject);
    // The presence of either old-style member is refused outright rather than being mixed with the
    // new provider map.
    if (member(*doc, "providers") || member(*doc, "defaultProvider"))
        return fail("Legacy Kilo provider schema requires migration before switching");
    return std::move(*doc);
}

// Validates an existing managed entry, merges the selected model into its catalog and applies two
// text edits to the original source.
Outcome<NewTexts> render_kilo(const CurrentTexts& texts, const Inputs& in) {
    auto doc = kilo(texts[0]);
    if (!doc) return std::unexpected(std::move(doc.error()));
    // An enable list must name the managed ID; a disable list must be an array that does not.
    // Example: enabled_providers ["other"] fails, and so does disabled_providers "x", because it
    // is not an array.
    const json* enabled = member(*doc, "enabled_providers");
    const json* disabled = member(*doc, "disabled_providers");
    if ((enabled && !has_string_element(*enabled, in.managed)) ||
        (disabled && (!disabled->is_array() || has_string_element(*disabled, in.managed))))
        return fail("Kilo provider filters block Norvex; original preserved");

    const std::string& name = in.model.name;
    json models = json::object();
    // An existing entry must look exactly like one render wrote: only the four keys, the fixed
    // name and npm values, options limited to baseURL and apiKey, no references and an object
    // catalog. Its other models are kept so the catalog grows rather than being replaced.
    if (const json* entry = pointer(*doc, {"provider", in.managed})) {
        if (auto r = conflict(entry, {"name", "npm", "options", "models"}); !r) return std::unexpected(r.error());
        if (!is_string(member(*entry, "name"), "Norvex") || !is_string(member(*entry, "npm"), "@ai-sdk/openai-compatible"))
            return fail("Kilo provider ID is already occupied");
        if (auto r = conflict(member(*entry, "options"), {"baseURL", "apiKey"}); !r) return std::unexpected(r.error());
        if (references(*entry)) return fail("Kilo managed authentication requires manual resolution");
        const json* existing = member(*entry, "models");
        if (auto r = object(existing); !r) return std::unexpected(r.error());
        // The selected model's current entry may carry only `name`, so overwriting it below loses
        // nothing.
        if (const json* current = member(*existing, name))
            if (auto r = conflict(current, {"name"}); !r) return std::unexpected(r.error());
        models = *existing;
    }
    // The minimal {"name": name} shape is what prune_kilo treats as removable.
    models[name] = json{{"name", name}};
    const json entry = {{"name", "Norvex"},
                        {"npm", "@ai-sdk/openai-compatible"},
                        {"options", {{"apiKey", in.provider.api_key}, {"baseURL", in.endpoint}}},
                        {"models", std::move(models)}};
    // Edits are applied to the source text with set_jsonc instead of encoding `doc`; the second
    // edit works on the output of the first.
    const std::string source = texts[0].value_or("{}");
    auto step = formats::set_jsonc(source, {"provider", in.managed}, entry);
    if (!step) return std::unexpected(std::move(step.error()));
    // The top-level default becomes "managed/name", which selected_reference splits back apart
    // when inspecting.
    auto done = formats::set_jsonc(*step, {"model"}, json(in.managed + "/" + name));
    if (!done) return std::unexpected(std::move(done.error()));
    return NewTexts{std::move(*done)};
}

// Removes catalog models that are not in `selection`, but only when they hold nothing beyond what
// render writes.
Outcome<CurrentTexts> prune_kilo(const CurrentTexts& texts, const std::string& managed,
                                 const std::vector<Model>& selection) {
    auto doc = kilo(texts[0]);
    if (!doc) return std::unexpected(std::move(doc.error()));
    const json* entry = pointer(*doc, {"provider", managed});
    // No managed entry means nothing to prune, and the texts come back unchanged.
    if (!entry) return texts;
    json models = json::object();
    // An entry without a catalog must still be an object, and it then gets an empty catalog
    // written.
    if (const json* existing = member(*entry, "models")) {
        if (auto r = object(existing); !r) return std::unexpected(r.error());
        models = *existing;
    } else if (!entry->is_object()) {
        return fail(kMustBeObject);
    }
    const auto stale = [&](const std::string& key) {
        return std::none_of(selection.begin(), selection.end(), [&](const Model& m) { return m.name == key; });
    };
    // This check runs over every model before anything is kept, so one customised stale model
    // fails the whole prune. Example: with selection [a] and catalog {a: {...}, b: {"name": "b"}},
    // only a is kept; if b were {"name": "B"}, the prune fails.
    for (const auto& [key, value] : models.items())
        if (stale(key) && value != json{{"name", key}})
            return fail("Stale Norvex Kilo model has custom settings; original preserved");
    json kept = json::object();
    for (const auto& [key, value] : models.items())
        if (!stale(key)) kept[key] = value;
    // The catalog is written even when nothing was dropped.
    auto out = formats::set_jsonc(texts[0].value_or("{}"), {"provider", managed, "models"}, kept);
    if (!out) return std::unexpected(std::move(out.error()));
    return CurrentTexts{std::move(*out)};
}

// Follows the top-level model reference to its provider entry; missing pieces mean not configured,
// while unexpected keys are errors.
Outcome<ClientReading> inspect_kilo(const CurrentTexts& texts) {
    auto doc = kilo(texts[0]);
    if (!doc) return std::unexpected(std::move(doc.error()));
    auto split = selected_reference(member(*doc, "model"));
    if (!split) return not_configured();
    const auto& [key, model] = *split;
    const json* entry = pointer(*doc, {"provider", key});
    if (!entry || !entry->is_object()) return not_configured();
    if (auto r = conflict(entry, {"name", "npm", "options", "models"}); !r) return std::unexpected(r.error());
    const json* options = member(*entry, "options");
    if (!options || !options->is_object()) return not_configured();
    if (auto r = conflict(options, {"baseURL", "apiKey"}); !r) return std::unexpected(r.error());
    const json* enabled = member(*doc, "enabled_providers");
    const json* disabled = member(*doc, "disabled_providers");
    // Applies the same filter rules as render_kilo, but to the key taken from the reference.
    const bool allowed = (!enabled || has_string_element(*enabled, key)) &&
                         (!disabled || (disabled->is_array() && !has_string_element(*disabled, key)));
    ClientReading reading = not_configured();
    // The URL and model are reported even when credentials are false; inspect() then validates
    // both.
    reading.base_url = text(*options, "baseURL");
    reading.model = model;
    reading.credentials = allowed && is_string(member(*entry, "name"), "Norvex") &&
                          is_string(member(*entry, "npm"), "@ai-sdk/openai-compatible") &&
                          text(*options, "apiKey").has_value();
    return reading;
}

// ---- Hermes ------------------------------------------------------------------------------------------------

constexpr std::string_view kChatCompletions = "chat_completions";

// A per-line lexical scan that refuses YAML features the re-encoding in render_hermes could not
// reproduce. Quote state is tracked within one line only.
Outcome<void> scan_yaml_line(std::string_view line) {
    // Document markers and directives are matched on the trimmed line.
    const std::string_view trimmed = formats::trim_unicode(line);
    if (trimmed == "---" || trimmed == "..." || trimmed.starts_with('%'))
        return fail("Multi-document or directive YAML is not safely editable");
    char32_t previous = ' ';
    char32_t quote = 0;
    std::size_t i = 0;
    while (i < line.size()) {
        char32_t c;
        std::size_t n = formats::utf8_decode(line, i, c);
        // An undecodable byte is treated as the replacement character U+FFFD, one byte wide, so
        // scanning continues.
        if (n == 0) {
            c = 0xFFFD;
            n = 1;
        }
        i += n;
        if (quote == '"') {
            // A backslash inside double quotes consumes the next code point, and `c` becomes a
            // neutral character so that an escaped quote neither closes the string nor becomes
            // `previous`. Example: "a\"b" stays open until its final quote.
            if (c == '\\') {
                if (i < line.size()) {
                    char32_t skipped;
                    const std::size_t m = formats::utf8_decode(line, i, skipped);
                    i += m == 0 ? 1 : m;
                }
                c = 'x';
            } else if (c == '"') {
                quote = 0;
            }
        } else if (quote == '\'') {
            // A doubled '' escape works out: the first quote closes the string and the second
            // reopens it.
            if (c == '\'') quote = 0;
        } else {
            // `previous` starts as a space, so the start of a line counts as following whitespace.
            const bool after_space = formats::unicode_space(previous);
            if (c == '\'' || c == '"') {
                quote = c;
            } else if (c == '#' && after_space) {
                // A comment ends the scan, so quotes or indicators after it are ignored.
                return {};
            } else if ((c == '!' || c == '&' || c == '*') &&
                       (after_space || previous == ',' || previous == ':' || previous == '[' || previous == '{')) {
                return fail("YAML anchors, aliases and tags are not safely editable");
            } else if ((c == '|' || c == '>') && after_space) {
                return fail("YAML block scalars are not safely editable");
            }
        }
        previous = c;
    }
    // A quote still open at the end of the line means the scalar spans more than one line.
    if (quote) return fail("Multiline YAML scalars are not safely editable");
    return {};
}

// Scans every line before parsing, then checks the sections render_hermes edits.
Outcome<json> hermes_yaml(const std::optional<std::string>& file) {
    const std::string_view source = file ? std::string_view(*file) : std::string_view("{}");
    std::size_t start = 0;
    // Using <= lets an empty source, or the text after a final newline, be scanned as one empty
    // line. Example: for "a\n", "a" is scanned, then the empty remainder, then the loop stops.
    while (start <= source.size()) {
        std::size_t end = source.find('\n', start);
        if (end == std::string_view::npos) end = source.size();
        std::string_view line = source.substr(start, end - start);
        // A carriage return is stripped only when a newline follows it; a final lone carriage
        // return stays in the scanned line.
        if (line.ends_with('\r') && end < source.size()) line.remove_suffix(1);
        if (auto r = scan_yaml_line(line); !r) return std::unexpected(r.error());
        if (end == source.size()) break;
        start = end + 1;
    }
    auto doc = formats::read_unique_yaml(source);
    if (!doc) return fail("Invalid or duplicate-key Hermes YAML; original preserved");
    // A null root is treated as an empty mapping.
    if (doc->is_null()) *doc = json::object();
    if (!doc->is_object()) return fail(kMustBeObject);
    for (const std::string_view key : {"providers", "model"})
        if (const json* m = member(*doc, key); m && !m->is_object()) return fail(kMustBeObject);
    if (const json* legacy = member(*doc, "custom_providers"); legacy && !legacy->is_array())
        return fail("Hermes legacy providers must be an array");
    return std::move(*doc);
}

// Returns false when the legacy list is absent or not an array, and true when any element's name
// equals `name`.
bool same_name_legacy(const json& doc, std::string_view name) {
    const json* legacy = member(doc, "custom_providers");
    if (!legacy || !legacy->is_array()) return false;
    return std::any_of(legacy->begin(), legacy->end(), [&](const json& e) { return is_string(member(e, "name"), name); });
}

// Rewrites the managed provider and the model section in the YAML, and stores the API key in the
// dotenv text under a derived variable name.
Outcome<NewTexts> render_hermes(const CurrentTexts& texts, const Inputs& in) {
    auto doc = hermes_yaml(texts[0]);
    if (!doc) return std::unexpected(std::move(doc.error()));
    // Route overrides in the model section would sit beside the new route, so their presence fails
    // instead of being dropped.
    if (const json* section = member(*doc, "model"))
        for (const std::string_view key : {"extra_headers", "extra_body", "headers", "transport", "fallbacks"})
            if (member(*section, key)) return fail("Hermes model has custom route overrides; original preserved");
    if (same_name_legacy(*doc, in.managed))
        return fail("Hermes has a same-name legacy provider; resolve before switching");
    const std::string key_name = env_key(in.managed);
    const std::string& name = in.model.name;
    json models = json::object();
    // An existing entry must use only the keys render writes, with its name equal to the managed
    // ID and key_env equal to the derived variable; the selected model may carry only
    // context_length.
    if (const json* entry = pointer(*doc, {"providers", in.managed})) {
        if (auto r = conflict(entry, {"name", "api", "transport", "key_env", "default_model", "models"}); !r)
            return std::unexpected(r.error());
        if (!is_string(member(*entry, "name"), in.managed) || !is_string(member(*entry, "key_env"), key_name))
            return fail("Hermes provider ID is already occupied");
        const json* existing = member(*entry, "models");
        if (auto r = object(existing); !r) return std::unexpected(r.error());
        if (const json* current = member(*existing, name))
            if (auto r = conflict(current, {"context_length"}); !r) return std::unexpected(r.error());
        models = *existing;
    }
    json model_entry = json::object();
    // Without a known window the model entry is an empty mapping, which drops any earlier
    // context_length.
    if (in.model.context_window) model_entry["context_length"] = *in.model.context_window;
    models[name] = std::move(model_entry);
    // The whole provider entry is replaced; only the merged catalog carries over.
    put(*doc, {"providers", in.managed},
        json{{"name", in.managed},
             {"api", in.endpoint},
             {"transport", kChatCompletions},
             {"key_env", key_name},
             {"default_model", name},
             {"models", std::move(models)}});
    // contains() is checked first because operator[] would otherwise create the section. Both
    // spellings of each credential and route key are erased so none of them remains beside the
    // values set below; erasing an absent key does nothing.
    if (json* section = doc->contains("model") ? &(*doc)["model"] : nullptr)
        for (const char* key : {"api_key", "api", "key_env", "api_key_env", "key_cmd", "context_length", "apiMode",
                                "baseUrl", "apiKey", "keyEnv", "apiKeyEnv", "url"})
            section->erase(key);
    put(*doc, {"model", "default"}, name);
    // The route is the "custom:" prefix plus the managed ID; inspect_hermes recovers the ID by
    // dropping those seven characters.
    put(*doc, {"model", "provider"}, "custom:" + in.managed);
    put(*doc, {"model", "base_url"}, in.endpoint);
    put(*doc, {"model", "api_mode"}, kChatCompletions);
    // The YAML is re-encoded from the parsed tree, which is why hermes_yaml refuses features the
    // tree cannot carry.
    auto yaml = formats::write_yaml(*doc);
    if (!yaml) return fail("Cannot encode Hermes YAML");
    // A missing dotenv file starts from empty text.
    auto env = formats::env_write(texts[1].value_or(""), key_name, in.provider.api_key);
    if (!env) return std::unexpected(std::move(env.error()));
    return NewTexts{std::move(*yaml), std::move(*env)};
}

// Reads the route from the model section and requires it to agree with the provider entry, the
// dotenv key and the catalog before claiming credentials.
Outcome<ClientReading> inspect_hermes(const CurrentTexts& texts) {
    auto doc = hermes_yaml(texts[0]);
    if (!doc) return std::unexpected(std::move(doc.error()));
    // Static, so `section` can be a reference even when the model section is missing.
    static const json kEmpty = json::object();
    const json* section_or = member(*doc, "model");
    const json& section = section_or ? *section_or : kEmpty;
    const json* provider = member(section, "provider");
    if (!provider || !provider->is_string()) return not_configured();
    const std::string& route = provider->get_ref<const std::string&>();
    // 14 is the length of "custom:norvex-". The check requires that prefix, and substr(7) keeps
    // everything after "custom:".
    if (route.size() < 14 || !route.starts_with("custom:norvex-")) return not_configured();
    const std::string key = route.substr(7);
    const json* entry = pointer(*doc, {"providers", key});
    if (!entry || !entry->is_object()) return not_configured();
    if (auto r = conflict(entry, {"name", "api", "transport", "key_env", "default_model", "models"}); !r)
        return std::unexpected(r.error());
    if (same_name_legacy(*doc, key)) return fail("Hermes has a same-name legacy provider");
    const std::string key_name = env_key(key);
    // A dotenv read error propagates. An absent or non-plain value only clears credentials.
    auto stored = formats::env_value(texts[1].value_or(""), key_name);
    if (!stored) return std::unexpected(std::move(stored.error()));
    const bool key_counts = *stored && plain(**stored);

    ClientReading reading = not_configured();
    reading.base_url = text(*entry, "api");
    reading.model = text(section, "default");
    bool overridden = false;
    // Any credential or route override left in the model section makes the reading not count, even
    // when everything else matches.
    for (const std::string_view k : {"api_key", "api", "key_env", "api_key_env", "key_cmd", "apiKey", "keyEnv",
                                     "apiKeyEnv", "extra_headers", "headers", "transport"})
        overridden = overridden || member(section, k) != nullptr;
    const json* models = member(*entry, "models");
    // The model section's base_url must equal the provider's api value, and the default model must
    // be listed in the provider's catalog.
    reading.credentials = is_string(member(*entry, "name"), key) &&
                          is_string(member(*entry, "transport"), kChatCompletions) &&
                          is_string(member(*entry, "key_env"), key_name) &&
                          is_string(member(section, "api_mode"), kChatCompletions) &&
                          text(section, "base_url") == reading.base_url && key_counts && !overridden &&
                          reading.model && models && models->is_object() && models->contains(*reading.model);
    return reading;
}

// ---- OpenClaw ----------------------------------------------------------------------------------------------

constexpr std::string_view kCompletionsApi = "openai-completions";
// Display names with this prefix mark catalog entries as written by this adapter.
constexpr std::string_view kNamePrefix = "Norvex: ";

// Missing files parse as "{}". References are searched across the whole document, not only in the
// managed entry.
Outcome<json> openclaw(const std::optional<std::string>& file) {
    auto doc = formats::read_unique_json5(file ? std::string_view(*file) : std::string_view("{}"));
    if (!doc) return fail("Invalid OpenClaw JSON5; original preserved");
    if (!doc->is_object()) return fail(kMustBeObject);
    if (references(*doc))
        return fail("OpenClaw includes or secret references require manual resolution; original preserved");
    // Each of these sections, when present, must be an object so that put() can descend through
    // it.
    for (const Keys path : {Keys{"models", "providers"}, Keys{"agents", "defaults"}, Keys{"modelPolicy"}})
        if (auto r = branch(*doc, path); !r) return std::unexpected(r.error());
    // The default model may be a string or an object; either form is handled by render_openclaw
    // and selected_reference.
    if (const json* m = pointer(*doc, {"agents", "defaults", "model"}); m && !m->is_string() && !m->is_object())
        return fail("Unsupported OpenClaw default model shape");
    return std::move(*doc);
}

// Requires the completions API and a prefixed display name on every model. An empty catalog
// therefore counts as owned.
bool owned_openclaw_entry(const json& entry) {
    const json* models = member(entry, "models");
    if (!is_string(member(entry, "api"), kCompletionsApi) || !models || !models->is_array()) return false;
    return std::all_of(models->begin(), models->end(), [](const json& e) {
        const json* name = member(e, "name");
        return name && name->is_string() && name->get_ref<const std::string&>().starts_with(kNamePrefix);
    });
}

// Merges the selected model into the managed entry, checks the policy lists and points the default
// at "managed/name", then re-encodes the whole document.
Outcome<NewTexts> render_openclaw(const CurrentTexts& texts, const Inputs& in) {
    auto doc = openclaw(texts[0]);
    if (!doc) return std::unexpected(std::move(doc.error()));
    const std::string& name = in.model.name;
    const std::string reference = in.managed + "/" + name;
    json models = json::array();
    if (const json* entry = pointer(*doc, {"models", "providers", in.managed})) {
        if (auto r = conflict(entry, {"baseUrl", "api", "apiKey", "models"}); !r) return std::unexpected(r.error());
        if (!owned_openclaw_entry(*entry)) return fail("OpenClaw provider ID is already occupied");
        // owned_openclaw_entry has already proved that `models` exists and is an array. Duplicate
        // IDs fail, and the one matching model may hold only the three written keys.
        const json& existing = (*entry)["models"];
        std::vector<const json*> same;
        for (const json& e : existing)
            if (is_string(member(e, "id"), name)) same.push_back(&e);
        if (same.size() > 1) return fail("Duplicate OpenClaw model IDs");
        if (same.size() == 1)
            if (auto r = conflict(same.front(), {"id", "name", "contextWindow"}); !r) return std::unexpected(r.error());
        models = existing;
    }
    // An allow list, when present, must contain the full reference; a non-array list fails as
    // well.
    if (const json* allow = pointer(*doc, {"modelPolicy", "allow"}); allow && !has_string_element(*allow, reference))
        return fail("OpenClaw model policy blocks Norvex");
    if (const json* allowed = pointer(*doc, {"agents", "defaults", "models"}); allowed && !allowed->is_object())
        return fail("Unsupported OpenClaw model settings");

    json model_entry = {{"id", name}, {"name", std::string(kNamePrefix) + name}};
    if (in.model.context_window) model_entry["contextWindow"] = *in.model.context_window;
    // A model with the same ID is replaced in place, keeping catalog order; otherwise the new
    // model is appended.
    const auto same = std::find_if(models.begin(), models.end(), [&](const json& e) { return is_string(member(e, "id"), name); });
    if (same != models.end()) {
        *same = std::move(model_entry);
    } else {
        models.push_back(std::move(model_entry));
    }
    put(*doc, {"models", "providers", in.managed},
        json{{"baseUrl", in.endpoint}, {"api", kCompletionsApi}, {"apiKey", in.provider.api_key}, {"models", std::move(models)}});
    // A string default is replaced by {"primary": reference}. An object default keeps its other
    // members and only has `primary` set.
    if (const json* current = pointer(*doc, {"agents", "defaults", "model"}); current && current->is_string()) {
        put(*doc, {"agents", "defaults", "model"}, json{{"primary", reference}});
    } else {
        // Here the default is an object or missing; when missing, put() creates it.
        if (auto r = branch(*doc, {"agents", "defaults", "model"}); !r) return std::unexpected(r.error());
        put(*doc, {"agents", "defaults", "model", "primary"}, reference);
    }
    auto out = encode(*doc);
    if (!out) return std::unexpected(std::move(out.error()));
    return NewTexts{std::move(*out)};
}

// Removes unselected models from the managed catalog and keeps the agent model map in step, adding
// empty settings for selected models.
Outcome<CurrentTexts> prune_openclaw(const CurrentTexts& texts, const std::string& managed,
                                     const std::vector<Model>& selection) {
    auto doc = openclaw(texts[0]);
    if (!doc) return std::unexpected(std::move(doc.error()));
    const json* entry = pointer(*doc, {"models", "providers", managed});
    if (entry && !entry->is_object()) return fail(kMustBeObject);
    json models = json::array();
    // A missing entry gives an empty catalog, so nothing is dropped and the entry is not written.
    if (const json* existing = entry ? member(*entry, "models") : nullptr) models = *existing;
    if (!models.is_array()) return fail("OpenClaw models must be an array");
    const auto selected = [&](const std::string& id) {
        return std::any_of(selection.begin(), selection.end(), [&](const Model& m) { return m.name == id; });
    };
    std::vector<std::string> seen;
    std::vector<std::string> stale;
    json kept = json::array();
    for (const json& element : models) {
        const json* id_value = member(element, "id");
        // Every model needs a string ID and IDs must be unique, because stale references are built
        // from them.
        if (!id_value || !id_value->is_string()) return fail("Invalid OpenClaw model ID");
        const std::string& id = id_value->get_ref<const std::string&>();
        if (std::find(seen.begin(), seen.end(), id) != seen.end()) return fail("Duplicate OpenClaw model IDs");
        seen.push_back(id);
        if (selected(id)) {
            kept.push_back(element);
            continue;
        }
        // An unselected model must hold only the written keys and a display name of exactly prefix
        // plus ID; otherwise the prune fails before anything is written.
        if (!conflict(&element, {"id", "name", "contextWindow"}) ||
            !is_string(member(element, "name"), std::string(kNamePrefix) + id))
            return fail("Stale OpenClaw model is not owned by Norvex");
        stale.push_back(managed + "/" + id);
    }
    if (entry) put(*doc, {"models", "providers", managed, "models"}, std::move(kept));
    // The agent model map is only edited when it exists; it is never created here.
    if (const json* allowed_or = pointer(*doc, {"agents", "defaults", "models"})) {
        if (!allowed_or->is_object()) return fail("Unsupported OpenClaw model settings");
        // The path was just proven to exist as an object, so operator[] only reaches existing
        // members.
        json& allowed = (*doc)["agents"]["defaults"]["models"];
        for (const std::string& reference : stale) {
            const json* value = member(allowed, reference);
            if (!value) continue;
            // Only an empty settings object may be removed; any content fails the prune.
            if (*value != json::object())
                return fail("Stale Norvex OpenClaw model has custom agent settings; original preserved");
            allowed.erase(reference);
        }
        for (const Model& m : selection) {
            const std::string reference = managed + "/" + m.name;
            // Existing settings for selected models are left as they are.
            if (!allowed.contains(reference)) allowed[reference] = json::object();
        }
    }
    auto out = encode(*doc);
    if (!out) return std::unexpected(std::move(out.error()));
    return CurrentTexts{std::move(*out)};
}

// Follows the default model reference to its provider entry, and requires a policy allowance and a
// prefixed catalog listing before claiming credentials.
Outcome<ClientReading> inspect_openclaw(const CurrentTexts& texts) {
    auto doc = openclaw(texts[0]);
    if (!doc) return std::unexpected(std::move(doc.error()));
    auto split = selected_reference(pointer(*doc, {"agents", "defaults", "model"}));
    if (!split) return not_configured();
    const auto& [key, model] = *split;
    const std::string reference = key + "/" + model;
    const json* entry = pointer(*doc, {"models", "providers", key});
    if (!entry || !entry->is_object()) return not_configured();
    if (auto r = conflict(entry, {"baseUrl", "api", "apiKey", "models"}); !r) return std::unexpected(r.error());
    const json* allow = pointer(*doc, {"modelPolicy", "allow"});
    const bool allowed = !allow || has_string_element(*allow, reference);
    const json* models = member(*entry, "models");
    // The model counts as listed only when an entry has its ID and a prefixed display name.
    const bool listed = models && models->is_array() && std::any_of(models->begin(), models->end(), [&](const json& e) {
        const json* name = member(e, "name");
        return is_string(member(e, "id"), model) && name && name->is_string() &&
               name->get_ref<const std::string&>().starts_with(kNamePrefix);
    });
    ClientReading reading = not_configured();
    reading.base_url = text(*entry, "baseUrl");
    reading.model = model;
    reading.credentials =
        allowed && is_string(member(*entry, "api"), kCompletionsApi) && text(*entry, "apiKey").has_value() && listed;
    return reading;
}

// ---- Grok Build --------------------------------------------------------------------------------------------

constexpr std::array<std::string_view, 6> kGrokKeys = {"name",    "model",       "base_url",
                                                       "api_key", "api_backend", "context_window"};

// A missing file parses as empty TOML. A profile, or a model discovery URL under endpoints, is
// refused because either would bypass the written model table.
Outcome<toml::Document> grok(const std::optional<std::string>& file) {
    auto doc = toml::Document::parse(file ? std::string_view(*file) : std::string_view());
    if (!doc) return fail("Invalid Grok TOML; original preserved");
    for (const std::string_view key : {"models", "model"})
        if (const toml::Item* item = doc->root().get(key); item && !item->is_table())
            return fail("Grok model sections must be TOML tables");
    const toml::Item* endpoints = doc->root().get("endpoints");
    if (doc->root().contains("profile") ||
        (endpoints && endpoints->is_table_like() && endpoints->contains("models_base_url")))
        return fail("Grok profile or model discovery override requires manual resolution");
    return std::move(*doc);
}

// True when every member name of `table` is in `allowed`; an empty table passes.
bool only_keys(const toml::Item& table, const std::array<std::string_view, 6>& allowed) {
    return std::all_of(table.members().begin(), table.members().end(), [&](const auto& m) {
        return std::find(allowed.begin(), allowed.end(), m.first) != allowed.end();
    });
}

// Writes a model.<managed> table and points models.default at it; a context window is mandatory
// for this client.
Outcome<NewTexts> render_grok(const CurrentTexts& texts, const Inputs& in) {
    if (!in.model.context_window) return fail("Grok requires verified model context-window capability");
    auto doc = grok(texts[0]);
    if (!doc) return std::unexpected(std::move(doc.error()));
    const toml::Path table = {"model", in.managed};
    // An existing table must have the fixed name and only the six known keys, or it is treated as
    // someone else's.
    if (const toml::Item* existing = doc->get(table)) {
        if (!existing->is_table()) return fail("Grok managed model must be a table");
        const toml::Item* name = existing->get("name");
        if (!name || !name->as_string() || *name->as_string() != "Norvex" || !only_keys(*existing, kGrokKeys))
            return fail("Grok model ID is occupied or has custom overrides");
    }
    // Converts the TOML document's Result into this module's Outcome text error.
    const auto edit = [](Result<void> r) -> Outcome<void> {
        if (!r) return fail(r.error().text());
        return {};
    };
    // The parent tables and the managed table are created as header tables when absent, before any
    // key is set under them.
    for (const toml::Path& path : {toml::Path{"model"}, toml::Path{"models"}, table})
        if (!doc->get(path))
            if (auto r = edit(doc->create_table(path, toml::TableStyle::Header)); !r) return std::unexpected(r.error());
    const std::pair<std::string_view, toml::Value> keys[] = {
        {"name", toml::Value::string("Norvex")},
        {"model", toml::Value::string(in.model.name)},
        {"base_url", toml::Value::string(in.endpoint)},
        {"api_key", toml::Value::string(in.provider.api_key)},
        {"api_backend", toml::Value::string(kChatCompletions)},
        {"context_window", toml::Value::integer(*in.model.context_window)},
    };
    for (const auto& [key, value] : keys)
        if (auto r = edit(doc->set({"model", in.managed, std::string(key)}, value)); !r) return std::unexpected(r.error());
    if (auto r = edit(doc->set({"models", "default"}, toml::Value::string(in.managed))); !r)
        return std::unexpected(r.error());
    // The output is the document's own text after the edits.
    return NewTexts{doc->text()};
}

// Mirrors render_grok: the default ID must carry the managed prefix and its table must hold the
// fixed name, backend, key, a positive window and no foreign keys.
Outcome<ClientReading> inspect_grok(const CurrentTexts& texts) {
    auto doc = grok(texts[0]);
    if (!doc) return std::unexpected(std::move(doc.error()));
    const toml::Item* selected = doc->get({"models", "default"});
    const std::string* id = selected ? selected->as_string() : nullptr;
    if (!id || id->size() <= 6 || !id->starts_with("norvex-")) return not_configured();
    const toml::Item* table = doc->get({"model", *id});
    if (!table || !table->is_table()) return not_configured();
    const auto text_at = [&](std::string_view key) -> std::optional<std::string> {
        const toml::Item* item = table->get(key);
        const std::string* s = item ? item->as_string() : nullptr;
        if (!s || !plain(*s)) return std::nullopt;
        return *s;
    };
    // A non-integer window reads as absent, which clears credentials.
    const toml::Item* window = table->get("context_window");
    const auto window_value = window ? window->as_integer() : std::nullopt;
    ClientReading reading = not_configured();
    reading.base_url = text_at("base_url");
    reading.model = text_at("model");
    reading.credentials = text_at("name") == "Norvex" && text_at("api_backend") == kChatCompletions &&
                          text_at("api_key").has_value() && window_value && *window_value >= 1 &&
                          only_keys(*table, kGrokKeys);
    return reading;
}

}  // namespace

// ---- public entry points -----------------------------------------------------------------------------------

bool plain(std::string_view text) {
    // Rejects empty text, surrounding whitespace, placeholder syntax, invalid UTF-8, and C0, DEL
    // or C1 control characters. Examples: " key" and "a${X}" both fail.
    if (text.empty() || formats::trim_unicode(text).size() != text.size()) return false;
    if (text.find("${") != std::string_view::npos || text.find("{env:") != std::string_view::npos ||
        text.find("{file:") != std::string_view::npos)
        return false;
    std::size_t i = 0;
    while (i < text.size()) {
        char32_t c;
        const std::size_t n = formats::utf8_decode(text, i, c);
        if (n == 0) return false;
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return false;
        i += n;
    }
    return true;
}

// Recurses through arrays and objects. A string counts when it holds placeholder syntax, and an
// object counts when it has an include or ref key or a `source` of env, file or exec.
bool references(const json& value) {
    if (value.is_string()) {
        const auto& s = value.get_ref<const std::string&>();
        return s.find("${") != std::string::npos || s.find("{env:") != std::string::npos ||
               s.find("{file:") != std::string::npos;
    }
    if (value.is_array()) return std::any_of(value.begin(), value.end(), [](const json& e) { return references(e); });
    if (!value.is_object()) return false;
    if (value.contains("$include") || value.contains("$ref")) return true;
    if (const json* source = member(value, "source"); source && source->is_string()) {
        const auto& s = source->get_ref<const std::string&>();
        if (s == "env" || s == "file" || s == "exec") return true;
    }
    return std::any_of(value.begin(), value.end(), [](const json& e) { return references(e); });
}

Outcome<std::string> endpoint(std::string_view base_url) {
    if (formats::trim_unicode(base_url).size() != base_url.size() || has_control(base_url))
        return fail("Invalid CLI endpoint");
    auto url = formats::parse_url(base_url);
    if (!url) return fail("Invalid CLI endpoint");
    if ((url->scheme != "http" && url->scheme != "https") || !url->host || url->host->empty() ||
        !url->username.empty() || !url->password.empty() || url->query || url->fragment)
        return fail("CLI endpoint must be HTTP(S) without credentials, query or fragment");
    std::string path = url->pathname();
    while (path.ends_with('/')) path.pop_back();
    for (const std::string_view request : {"/chat/completions", "/responses", "/messages", "/models"})
        if (path.ends_with(request)) return fail("Use an API base URL, not a request endpoint");
    if (!path.ends_with("/v1")) path += "/v1";
    url->set_pathname(path);
    std::string out = url->href();
    while (out.ends_with('/')) out.pop_back();
    return out;
}

// Strips every leading "norvex-" prefix and uppercases ASCII lowercase letters only. Example:
// "norvex-ab-1" gives "NORVEX_HERMES_AB-1_API_KEY".
std::string env_key(std::string_view managed) {
    while (managed.starts_with("norvex-")) managed.remove_prefix(7);
    std::string out = "NORVEX_HERMES_";
    for (const char c : managed) out += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    return out + "_API_KEY";
}

// Validates the shared inputs once, canonicalises the endpoint, then dispatches on client type.
Outcome<NewTexts> render(std::string_view client_type, const CurrentTexts& texts, const Provider& provider,
                         const Model& model) {
    if (auto r = count(client_type, texts.size()); !r) return std::unexpected(r.error());
    if (provider.protocol != kOpenAi) return fail("CLI adapter currently requires OpenAI-compatible protocol");
    if (!plain(provider.api_key) || !plain(model.name) || provider.id.empty())
        return fail("A valid provider, model and API key are required");
    // Zero or a negative window is refused; an absent window is allowed here, although render_grok
    // then refuses it.
    if (model.context_window && *model.context_window < 1)
        return fail("Model context window must be positive when supplied");
    auto url = endpoint(provider.base_url);
    if (!url) return std::unexpected(std::move(url.error()));
    const Inputs in{provider, model, std::move(*url), managed_id(provider)};
    if (client_type == "kilo") return render_kilo(texts, in);
    if (client_type == "hermes") return render_hermes(texts, in);
    if (client_type == "openclaw") return render_openclaw(texts, in);
    // Reaching this line means the type is the TOML client, because count() rejected every unknown
    // type.
    return render_grok(texts, in);
}

// Only the JSONC and JSON5 clients hold multi-model catalogs; the other two types pass count() but
// fail here.
Outcome<CurrentTexts> selected_catalog(std::string_view client_type, const CurrentTexts& texts,
                                       const Provider& provider, const std::vector<Model>& selection) {
    if (auto r = count(client_type, texts.size()); !r) return std::unexpected(r.error());
    const std::string managed = managed_id(provider);
    if (client_type == "kilo") return prune_kilo(texts, managed, selection);
    if (client_type == "openclaw") return prune_openclaw(texts, managed, selection);
    return fail("Unsupported multi-model CLI catalog");
}

// Dispatches to the per-client inspector, then drops values that render could not have produced.
Outcome<ClientReading> inspect(std::string_view client_type, const CurrentTexts& texts) {
    if (auto r = count(client_type, texts.size()); !r) return std::unexpected(r.error());
    Outcome<ClientReading> reading = client_type == "kilo"       ? inspect_kilo(texts)
                                     : client_type == "hermes"   ? inspect_hermes(texts)
                                     : client_type == "openclaw" ? inspect_openclaw(texts)
                                                                 : inspect_grok(texts);
    if (!reading) return reading;
    if (reading->base_url) {
        auto canonical = endpoint(*reading->base_url);
        if (!canonical || *canonical != *reading->base_url) reading->base_url.reset();
    }
    if (reading->model && !plain(*reading->model)) reading->model.reset();
    // Credentials survive only when both the URL and the model survived the checks above.
    reading->credentials = reading->credentials && reading->base_url && reading->model;
    return reading;
}

}  // namespace norvex::adapters::cli_adapters
