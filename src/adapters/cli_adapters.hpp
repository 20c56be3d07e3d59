#pragma once
// Kilo (JSONC, edited in place), Hermes (YAML rewritten whole, plus its dotenv key file), OpenClaw (JSON5 read,
// JSON written) and Grok Build (TOML, edited in place) pointed at an OpenAI-compatible provider.
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "adapters/adapter_support.hpp"

namespace norvex::adapters::cli_adapters {

// The new text of every file of the client (`kilo`, `hermes`, `openclaw`, `grok-build`) with `model` written
// as the client's default; files that did not change come back as they were.
Outcome<NewTexts> render(std::string_view client_type, const CurrentTexts& texts, const Provider& provider,
                         const Model& model);

// Kilo and OpenClaw: the texts with the program's own catalogue entries that `selection` no longer names
// removed; unchanged texts (absent ones included) when there is nothing to do.
Outcome<CurrentTexts> selected_catalog(std::string_view client_type, const CurrentTexts& texts,
                                       const Provider& provider, const std::vector<Model>& selection);

// What the files point at; protocol is always "openai".
Outcome<ClientReading> inspect(std::string_view client_type, const CurrentTexts& texts);

// The provider's base URL as the clients are given it: http(s), no credentials, query or fragment, ending in /v1.
Outcome<std::string> endpoint(std::string_view base_url);

// A text that may be written or read back as a literal setting: not empty, no surrounding white space, no
// control character, no `${`, `{env:`, `{file:`.
bool plain(std::string_view text);

// True when the value holds an include, a reference or a secret reference anywhere.
bool references(const nlohmann::json& value);

// Hermes' dotenv key name for a managed id: NORVEX_HERMES_<hex digits>_API_KEY.
std::string env_key(std::string_view managed_id);

}  // namespace norvex::adapters::cli_adapters
