#pragma once
// The small tables, fall-backs and predicates shared by connection inspection and the multi-model renderers.
#include <array>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "adapters/adapter_support.hpp"
#include "formats/toml.hpp"
#include "config/config_file.hpp"

namespace norvex::adapters {

// Members of Claude Code's `env` that hand its requests to a cloud provider.
inline constexpr std::array<std::string_view, 3> CLAUDE_CLOUD_SWITCHES = {
    "CLAUDE_CODE_USE_BEDROCK", "CLAUDE_CODE_USE_VERTEX", "CLAUDE_CODE_USE_FOUNDRY"};
// Variables of Gemini CLI's `.env` that select another sign-in.
inline constexpr std::array<std::string_view, 2> GEMINI_SIGN_IN_SWITCHES = {"GOOGLE_GENAI_USE_GCA",
                                                                           "GOOGLE_GENAI_USE_VERTEXAI"};
// Codex's built-in provider and the endpoint it uses when nothing else is configured.
inline constexpr std::string_view CODEX_BUILTIN_PROVIDER = "openai";
inline constexpr std::string_view OPENAI_API_ENDPOINT = "https://api.openai.com/v1";

// True when a cloud switch in Claude Code's `env` is present with anything but "0" or "false".
bool claude_cloud_provider(const nlohmann::json& env);

// True when a Gemini sign-in switch has exactly the value "true".
bool gemini_alternative_sign_in(const std::map<std::string, std::string>& variables);

// `env.ANTHROPIC_MODEL`, else the top-level `model`, each only when it holds more than white space.
std::optional<std::string> claude_code_model(const nlohmann::json& settings);

// `GEMINI_MODEL` from `.env` whenever present, else the settings' `model.name` when it holds more than white space.
std::optional<std::string> gemini_cli_model(const std::map<std::string, std::string>& variables,
                                            const nlohmann::json& settings);

// The base URL the user's Codex configuration sends its requests to, with the built-in provider's fall-backs.
std::optional<std::string> codex_base_url(const toml::Document& config);

// The providers, in row order, whose protocol equals `protocol` and whose base URL is the same endpoint as
// `base_url` (scheme, host, effective port, path without trailing slashes). A provider is named only when
// exactly one matches.
std::vector<Provider> matching_providers(std::string_view protocol, const std::optional<std::string>& base_url,
                                         const std::vector<Provider>& providers);

// False when any selected model is inactive, belongs to another provider, is not a literal id or has a
// context window below 1.
bool valid_kimi_selection(const Provider& provider, const std::vector<Model>& models);

// True when some selected model's name is exactly `id`.
bool selected_model(std::string_view id, const std::vector<Model>& models);

// Reads every file of a client's ordered file set through the guarded optional read; the first failure ends it.
config_file::ConfigResult<CurrentTexts> prepare_changes(const std::vector<std::filesystem::path>& paths);

}  // namespace norvex::adapters
