#pragma once
// The user's default Codex configuration (`.codex/config.toml`) taking and giving back the program's
// `norvex-desktop` provider; edited in place, so everything else keeps its comments and layout.
#include <optional>
#include <string>
#include <string_view>

#include "adapters/adapter_support.hpp"
#include "formats/toml.hpp"

namespace norvex::adapters::codex_default {

inline constexpr std::string_view PROVIDER_ID = "norvex-desktop";

// The service endpoint Codex is given: the API origin followed by /v1.
std::string service_endpoint(std::string_view api_origin = SERVICE_API_ORIGIN);

// The document of a text; an absent file is an empty document.
Outcome<toml::Document> parse(const std::optional<std::string>& text);

// The file with the program's provider installed and selected with `model`.
Outcome<std::string> render(const std::optional<std::string>& current, std::string_view base_url,
                            std::string_view key, std::string_view model,
                            std::string_view api_origin = SERVICE_API_ORIGIN);

// True when both texts parse and the current one still holds what was applied.
bool matches(const std::optional<std::string>& current, const std::optional<std::string>& applied);
bool matches_applied(const toml::Document& current, const toml::Document& applied);

// The text the file must get once the program's settings are taken out; none removes the file.
Outcome<std::optional<std::string>> restore(const std::optional<std::string>& current,
                                            const std::optional<std::string>& baseline,
                                            const std::optional<std::string>& applied,
                                            std::string_view api_origin = SERVICE_API_ORIGIN);

}  // namespace norvex::adapters::codex_default
