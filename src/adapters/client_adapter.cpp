/*
 * Turns a provider and a selection of models into new text for each file of a client, choosing a
 * strategy by client type. Built-in types are checked against their fixed protocol and their key
 * before their own renderer runs. The CLI, desktop and provider-config families go to their
 * namespace renderers. For a selection, render_models first checks every model and renders each
 * one alone as a trial. It then either hands the whole list to a renderer that takes one, or
 * prunes the program's stale catalogue entries and chains single-model renders so the first model
 * ends up as the default.
 */
#include "adapters/client_adapter.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "adapters/adapter_tables.hpp"
#include "adapters/builtin_renderers.hpp"
#include "adapters/cli_adapters.hpp"
#include "adapters/desktop_adapters.hpp"
#include "adapters/provider_config_adapters.hpp"
#include "formats/jsonc.hpp"
#include "formats/toml.hpp"

namespace norvex::adapters {
namespace {

using nlohmann::json;

std::unexpected<std::string> refuse(std::string_view message) { return std::unexpected(std::string(message)); }

bool one_of(std::string_view type, std::initializer_list<std::string_view> types) {
    return std::find(types.begin(), types.end(), type) != types.end();
}

bool known_protocol(std::string_view protocol) {
    return protocol == "anthropic" || protocol == "openai" || protocol == "gemini";
}

// The protocol a built-in client type speaks; none where it follows the provider's own.
std::optional<std::string_view> fixed_protocol(std::string_view type) {
    if (type == "claude-code") return "anthropic";
    if (type == "codex" || type == "codex-desktop") return "openai";
    if (type == "gemini-cli") return "gemini";
    return std::nullopt;
}

bool built_in(std::string_view type) {
    return one_of(type, {"claude-code", "codex", "codex-desktop", "gemini-cli", "opencode", "opencode-desktop",
                         "cursor", "windsurf", "antigravity", "deepseek"});
}

Outcome<NewTexts> render_built_in(std::string_view type, const std::optional<std::string>& version,
                                  const CurrentTexts& current, const Provider& provider, const Model& model,
                                  std::string_view api_origin) {
    // A fixed type must be given exactly its own protocol, while an open type takes the provider's
    // protocol, which still has to be one of the three known ones. Example: claude-code with an
    // openai provider fails with "claude-code requires anthropic-compatible protocol".
    const auto fixed = fixed_protocol(type);
    const std::string_view required = fixed.value_or(provider.protocol);
    if (!known_protocol(required) || (fixed && provider.protocol != required))
        return std::unexpected(std::string(type) + " requires " + std::string(required) + "-compatible protocol");
    // Only plain opencode may go without a key; opencode-desktop and every other built-in type
    // need a non-blank one.
    if (type != "opencode" && blank(provider.api_key)) return refuse("An API key is required for this client");

    if (type == "claude-code") return render_claude_code(current, provider, model);
    if (type == "codex" || type == "codex-desktop")
        return render_codex(type == "codex-desktop", current, provider, model, api_origin);
    if (type == "gemini-cli") return render_gemini_cli(current, provider, model);
    if (type == "opencode" || type == "opencode-desktop")
        return render_opencode(version, current, provider, model, api_origin);
    if (type == "cursor" || type == "windsurf") return render_root_entry(current, provider, model);
    // The types still left at this point, antigravity and deepseek, are written as a providers
    // object.
    return render_providers_object(current, provider, model);
}

// The models one by one over the texts, the first one last so it ends up the client's default.
Outcome<NewTexts> chain(std::string_view type, const std::optional<std::string>& version, CurrentTexts state,
                        const Provider& provider, const std::vector<Model>& models, std::string_view api_origin) {
    NewTexts last;
    // Steps run from 1 to n and index step % n, so three models render in the order models[1],
    // models[2], models[0], and a single model renders only models[0]. Each step reads the
    // previous step's output, so entries accumulate and the last write, which is the first model,
    // sets the default.
    for (std::size_t step = 1; step <= models.size(); ++step) {
        const Model& model = models[step % models.size()];
        auto next = render(type, version, state, provider, model, api_origin);
        // The first failing step ends the chain with its error, and the texts from earlier steps
        // are discarded.
        if (!next) return next;
        last = std::move(*next);
        state = as_current(last);
    }
    return last;
}

// Drops the program's own OpenCode models that are no longer selected, when they still have the shape the
// program writes; anything the user added to such a model keeps the file as it is.
Outcome<CurrentTexts> prune_opencode(const CurrentTexts& current, const Provider& provider,
                                     const std::vector<Model>& models) {
    // An absent file is read as an empty object, so the unchanged text returned for it is "{}"
    // rather than absent.
    std::string text = std::string(current_text(current, 0).value_or("{}"));
    auto parsed = formats::parse_jsonc(text);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    const std::string id = managed_id(provider);
    const json* entry = nullptr;
    if (parsed->is_object()) {
        const auto providers = parsed->find("providers");
        if (providers != parsed->end() && providers->is_object()) {
            const auto found = providers->find(id);
            if (found != providers->end() && found->is_object()) entry = &*found;
        }
    }
    const auto listed = entry ? entry->find("models") : json::const_iterator();
    // Without the program's provider entry, or without models in it, there is nothing to prune and
    // the text passes through.
    if (!entry || listed == entry->end()) return CurrentTexts{std::move(text)};
    if (!listed->is_object()) return refuse("OpenCode models must be an object");

    json kept = json::object();
    bool removed = false;
    for (const auto& [name, value] : listed->items()) {
        if (selected_model(name, models)) {
            kept[name] = value;
        } else if (value == json{{"name", name}}) {
            removed = true;
        } else {
            return refuse("Stale Norvex OpenCode model has custom settings; original preserved");
        }
    }
    // When nothing was dropped, the original text is returned and no edit is made.
    if (!removed) return CurrentTexts{std::move(text)};
    auto pruned = formats::set_jsonc(text, {"providers", id, "models"}, kept);
    if (!pruned) return std::unexpected(std::move(pruned.error()));
    return CurrentTexts{std::move(*pruned)};
}

// Codex Desktop lists every selected model on the program's provider entry.
Outcome<NewTexts> with_codex_model_ids(NewTexts texts, const Provider& provider, const std::vector<Model>& models) {
    constexpr std::string_view kInvalid = "Invalid Codex TOML; original preserved";
    // An empty view is parsed when there are no texts, so the call stays valid; the check that
    // follows still refuses, because the Codex file must be the first text.
    auto doc = toml::Document::parse(texts.empty() ? std::string_view() : std::string_view(texts.front()));
    if (!doc || texts.empty()) return refuse(kInvalid);
    std::vector<std::string> names;
    // Names are de-duplicated in first-seen order, so the first selected model leads the id list.
    for (const Model& model : models)
        if (std::find(names.begin(), names.end(), model.name) == names.end()) names.push_back(model.name);
    std::vector<toml::Value> ids;
    for (const auto& name : names) ids.push_back(toml::Value::string(name));
    if (auto set = doc->set({"model_providers", managed_id(provider), "norvex_model_ids"}, toml::Value::array(ids));
        !set)
        return std::unexpected(set.error().text());
    // The edited text is parsed again, and it is refused if it no longer parses.
    if (!toml::Document::parse(doc->text())) return refuse(kInvalid);
    texts.front() = doc->text();
    return texts;
}

}  // namespace

// Dispatches by client type. workbuddy-ai shares the workbuddy renderer under that name, and
// unknown types are refused.
Outcome<NewTexts> render(std::string_view client_type, const std::optional<std::string>& version,
                         const CurrentTexts& current, const Provider& provider, const Model& model,
                         std::string_view api_origin) {
    if (built_in(client_type)) return render_built_in(client_type, version, current, provider, model, api_origin);
    if (one_of(client_type, {"kilo", "hermes", "openclaw", "grok-build"}))
        return cli_adapters::render(client_type, current, provider, model);
    if (one_of(client_type, {"workbuddy", "workbuddy-ai"}))
        return desktop_adapters::render("workbuddy", current, provider, model, api_origin);
    if (client_type == "claude-desktop") return desktop_adapters::render(client_type, current, provider, model, api_origin);
    // These take the whole selection; a single model is a selection of one.
    if (client_type == "kimi-cli") return render_kimi(version, current, provider, {model}, api_origin);
    if (one_of(client_type, {"antigravity-cli", "deepseek-harness"}))
        return provider_config_adapters::render(client_type, version, current, provider, {model}, api_origin);
    return refuse("This client supports detection and backups only");
}

Outcome<NewTexts> render_models(std::string_view client_type, const std::optional<std::string>& version,
                                const CurrentTexts& current, const Provider& provider, const std::vector<Model>& models,
                                std::string_view api_origin) {
    // An empty selection is refused before any dispatch, including for the renderers that take the
    // whole list.
    if (models.empty()) return refuse("Select at least one model");
    // Kimi and the provider-config types get the whole list before the selection rules below are
    // applied, so those rules are not checked for them here.
    if (client_type == "kimi-cli") return render_kimi(version, current, provider, models, api_origin);
    if (one_of(client_type, {"antigravity-cli", "deepseek-harness"}))
        return provider_config_adapters::render(client_type, version, current, provider, models, api_origin);

    if (!provider.is_active || provider.id.empty()) return refuse("An active provider is required");
    // Each model must be active, belong to this provider and have a literal ID. When a context
    // window is set, it must be positive: zero or a negative value is refused.
    for (const Model& model : models)
        if (!model.is_active || model.provider_id != provider.id || !literal_model_id(model.name) ||
            (model.context_window && *model.context_window <= 0))
            return refuse("Selected models must be active literal IDs from the selected provider");
    // Every model must be connectable on its own before any of them is combined.
    for (const Model& model : models)
        if (auto trial = render(client_type, version, current, provider, model, api_origin); !trial) return trial;

    // Codex Desktop renders only the first model, as the default, and then records every selected
    // name on its provider entry.
    if (client_type == "codex-desktop") {
        auto first = render(client_type, version, current, provider, models.front(), api_origin);
        if (!first) return first;
        return with_codex_model_ids(std::move(*first), provider, models);
    }
    if (client_type == "claude-desktop") return desktop_adapters::render_claude_models(current, provider, models);
    // Kilo and OpenClaw drop their stale catalogue entries first, then chain all the models so
    // that each one gets an entry.
    if (one_of(client_type, {"kilo", "openclaw"})) {
        auto start = cli_adapters::selected_catalog(client_type, current, provider, models);
        if (!start) return std::unexpected(std::move(start.error()));
        return chain(client_type, version, std::move(*start), provider, models, api_origin);
    }
    if (one_of(client_type, {"workbuddy", "workbuddy-ai"})) {
        auto start = desktop_adapters::selected_catalog(current, provider, models);
        if (!start) return std::unexpected(std::move(start.error()));
        return chain("workbuddy", version, std::move(*start), provider, models, api_origin);
    }
    if (one_of(client_type, {"opencode", "opencode-desktop"})) {
        auto start = prune_opencode(current, provider, models);
        if (!start) return std::unexpected(std::move(start.error()));
        return chain(client_type, version, std::move(*start), provider, models, api_origin);
    }
    // Every other type holds one model, so only the first is rendered. The rest of the selection
    // counts only in that it had to pass the checks above.
    return render(client_type, version, current, provider, models.front(), api_origin);
}

}  // namespace norvex::adapters
