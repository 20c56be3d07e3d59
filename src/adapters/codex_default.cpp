/*
 * Installs, recognises and removes the program's provider entry in the user's Codex TOML through
 * the in-place TOML editor. render adds an entry under PROVIDER_ID in model_providers and points
 * model_provider and model at it. matches compares the current file with the applied text, and
 * restore puts back the baseline's values for exactly those keys. Any parse failure or editor
 * refusal becomes the same conflict message, so a file in an unexpected state is left as it was.
 */
#include "adapters/codex_default.hpp"

#include <algorithm>
#include <array>

#include "utils/utf8.hpp"

namespace norvex::adapters::codex_default {
namespace {

constexpr std::string_view kConflict = "Codex 默认配置存在冲突，已保留原配置。";
constexpr std::array<std::string_view, 6> kEntryKeys = {"name",                 "base_url",
                                                        "wire_api",             "requires_openai_auth",
                                                        "experimental_bearer_token", "supports_websockets"};
// Paths of the provider table and of the program's own entry inside it.
const toml::Path kProviders = {"model_providers"};
const toml::Path kEntry = {"model_providers", std::string(PROVIDER_ID)};

std::unexpected<std::string> fail(std::string_view text) { return std::unexpected(std::string(text)); }

bool string_is(const toml::Item* item, std::string_view expected) {
    return item && item->as_string() && *item->as_string() == expected;
}

// The entry counts as the program's own only with its name, the exact endpoint and no key outside
// kEntryKeys. A single key added by the user makes it foreign, and render then refuses.
bool own_entry(const toml::Item& entry, std::string_view endpoint) {
    return entry.is_table() && string_is(entry.get("name"), "Norvex Desktop") &&
           string_is(entry.get("base_url"), endpoint) &&
           std::all_of(entry.members().begin(), entry.members().end(), [](const auto& m) {
               return std::find(kEntryKeys.begin(), kEntryKeys.end(), m.first) != kEntryKeys.end();
           });
}

// Any refusal of the editor leaves the file as it was, like every other conflict.
Outcome<void> edited(const Result<void>& result) {
    if (!result) return fail(kConflict);
    return {};
}

}  // namespace

std::string service_endpoint(std::string_view api_origin) { return std::string(api_origin) + "/v1"; }

Outcome<toml::Document> parse(const std::optional<std::string>& text) {
    // An absent file parses as an empty document.
    auto doc = toml::Document::parse(text ? std::string_view(*text) : std::string_view());
    if (!doc) return fail(kConflict);
    return std::move(*doc);
}

Outcome<std::string> render(const std::optional<std::string>& current, std::string_view base_url,
                            std::string_view key, std::string_view model, std::string_view api_origin) {
    auto doc = parse(current);
    if (!doc) return std::unexpected(std::move(doc.error()));
    const std::string endpoint = service_endpoint(api_origin);
    // The base URL must equal the service endpoint exactly, and the key must be non-blank after
    // Unicode trimming.
    if (base_url != endpoint || formats::trim_unicode(key).empty())
        return fail("Codex Desktop 需要 Norvex 专属网关和桌面密钥。");
    const toml::Item* login = doc->root().get("forced_login_method");
    // A profile key, or a forced login method other than "api", means Codex may start from some
    // other setup, so the file is refused.
    if (doc->root().contains("profile") || (login && !string_is(login, "api")))
        return fail("Codex 指定了独立配置或登录方式，请先确认启动配置。");
    const toml::Item* providers = doc->get(kProviders);
    // A foreign entry under the program's id is refused before any edit is made.
    if (const toml::Item* entry = doc->get(kEntry); entry && !own_entry(*entry, endpoint)) return fail(kConflict);
    if (!providers) {
        // model_providers is created as an implicit table when it is missing; a non-table value
        // there is a conflict.
        if (auto r = edited(doc->create_table(kProviders, toml::TableStyle::Implicit)); !r)
            return std::unexpected(r.error());
    } else if (!providers->is_table()) {
        return fail(kConflict);
    }
    const std::vector<std::pair<std::string, toml::Value>> entry = {
        {"name", toml::Value::string("Norvex Desktop")},
        {"base_url", toml::Value::string(endpoint)},
        {"wire_api", toml::Value::string("responses")},
        {"requires_openai_auth", toml::Value::boolean(false)},
        {"experimental_bearer_token", toml::Value::string(key)},
        {"supports_websockets", toml::Value::boolean(false)},
    };
    // The entry is written whole, then model_provider, then model. A refusal at any step returns
    // the conflict message, and no text is produced.
    if (auto r = edited(doc->set_table(kEntry, entry)); !r) return std::unexpected(r.error());
    if (auto r = edited(doc->set({"model_provider"}, toml::Value::string(PROVIDER_ID))); !r)
        return std::unexpected(r.error());
    if (auto r = edited(doc->set({"model"}, toml::Value::string(model))); !r) return std::unexpected(r.error());
    return doc->text();
}

bool matches_applied(const toml::Document& current, const toml::Document& applied) {
    // The file must still select the program's provider. The printed forms of the four root keys
    // and of the entry must then equal those of the applied text, so any user edit to them counts
    // as a mismatch.
    if (!string_is(current.root().get("model_provider"), PROVIDER_ID)) return false;
    for (const std::string_view key : {"model_provider", "model", "profile", "forced_login_method"})
        if (current.print({std::string(key)}) != applied.print({std::string(key)})) return false;
    if (!current.get(kEntry)) return false;
    return current.print(kEntry) == applied.print(kEntry);
}

bool matches(const std::optional<std::string>& current, const std::optional<std::string>& applied) {
    auto now = parse(current);
    auto then = parse(applied);
    return now && then && matches_applied(*now, *then);
}

Outcome<std::optional<std::string>> restore(const std::optional<std::string>& current,
                                            const std::optional<std::string>& baseline,
                                            const std::optional<std::string>& applied,
                                            std::string_view api_origin) {
    auto doc = parse(current);
    auto before = parse(baseline);
    auto after = parse(applied);
    // Restoring goes ahead only while the file still holds exactly what was applied.
    if (!doc || !before || !after || !matches_applied(*doc, *after)) return fail(kConflict);

    const toml::Item* model = after->root().get("model");
    const toml::Item* token = after->get({"model_providers", std::string(PROVIDER_ID), "experimental_bearer_token"});
    // Re-rendering the baseline with the applied model and token may reproduce the current text
    // exactly. In that case nothing else changed, and the baseline itself is returned, absent
    // included.
    if (model && model->as_string() && token && token->as_string()) {
        auto again = render(baseline, service_endpoint(api_origin), *token->as_string(), *model->as_string(), api_origin);
        if (again && current && *again == *current) return baseline;
    }

    // Otherwise each root key is copied back from the baseline, or removed when the baseline
    // lacked it; a failed removal is a conflict.
    for (const std::string_view name : {"model_provider", "model"}) {
        const toml::Path key = {std::string(name)};
        if (before->get(key)) {
            if (auto r = edited(doc->copy_from(*before, key)); !r) return std::unexpected(r.error());
        } else if (!doc->remove(key)) {
            return fail(kConflict);
        }
    }
    if (const toml::Item* providers = doc->get(kProviders); !providers) {
        if (auto r = edited(doc->create_table(kProviders, toml::TableStyle::Implicit)); !r)
            return std::unexpected(r.error());
    } else if (!providers->is_table()) {
        return fail(kConflict);
    }
    // The entry likewise goes back to the baseline's entry, or is removed when the baseline had
    // none.
    if (before->get(kEntry)) {
        if (auto r = edited(doc->copy_from(*before, kEntry)); !r) return std::unexpected(r.error());
    } else if (!doc->remove(kEntry)) {
        return fail(kConflict);
    }
    // A model_providers table left empty is removed only when the baseline had no such key, so an
    // empty table of the user's own survives.
    if (doc->get(kProviders)->size() == 0 && !before->root().contains("model_providers"))
        if (!doc->remove(kProviders)) return fail(kConflict);
    // Without keys a document holds only white space and comments; the user's comments keep the file.
    if (!baseline && doc->empty() && doc->text().find('#') == std::string::npos) return std::optional<std::string>();
    return std::optional<std::string>(doc->text());
}

}  // namespace norvex::adapters::codex_default
