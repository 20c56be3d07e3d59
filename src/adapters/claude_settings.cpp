/*
 * Edits parsed Claude Code settings in place so they point at one provider and model; the caller
 * prints the object afterwards.
 */
#include "adapters/claude_settings.hpp"

#include "utils/utf8.hpp"
#include "formats/url.hpp"

namespace norvex::adapters {

Outcome<void> update_claude_config(nlohmann::json& settings, const Provider& provider, const Model& model) {
    if (!settings.is_object()) return std::unexpected(std::string("Claude settings must be a JSON object"));
    // Set before the env checks, so after a refusal the object already carries the new model;
    // render_claude_code then discards it.
    settings["model"] = model.name;
    if (!settings.contains("env")) settings["env"] = nlohmann::json::object();
    nlohmann::json& env = settings["env"];
    if (!env.is_object()) return std::unexpected(std::string("Claude settings env must be a JSON object"));
    if (formats::trim_unicode(provider.api_key).empty()) return std::unexpected(std::string("API key is required"));
    const auto url = formats::parse_url(provider.base_url);
    // A host equal to ANTHROPIC_API_HOST takes ANTHROPIC_API_KEY; any other host, or a URL that
    // does not parse, takes ANTHROPIC_AUTH_TOKEN. The other variable is erased, so only one
    // credential remains.
    const bool official = url && url->host && *url->host == ANTHROPIC_API_HOST;
    const char* key_variable = official ? "ANTHROPIC_API_KEY" : "ANTHROPIC_AUTH_TOKEN";
    env.erase(official ? "ANTHROPIC_AUTH_TOKEN" : "ANTHROPIC_API_KEY");
    env["ANTHROPIC_BASE_URL"] = provider.base_url;
    env[key_variable] = provider.api_key;
    env["ANTHROPIC_MODEL"] = model.name;
    // Tier overrides are rewritten only when already present, never added.
    for (const char* tier :
         {"ANTHROPIC_DEFAULT_OPUS_MODEL", "ANTHROPIC_DEFAULT_SONNET_MODEL", "ANTHROPIC_DEFAULT_HAIKU_MODEL"})
        if (env.contains(tier)) env[tier] = model.name;
    return {};
}

}  // namespace norvex::adapters
