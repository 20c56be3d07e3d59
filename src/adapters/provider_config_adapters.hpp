#pragma once
// The Antigravity CLI's program-owned settings folder and DeepSeek Harness Desktop's profile patch and
// credentials, both pointed at the service's desktop gateway.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "adapters/adapter_support.hpp"

namespace norvex::adapters::provider_config_adapters {

// Nothing when the detected version may be configured automatically; other client types are always admitted.
Outcome<void> check_version(std::string_view client_type, const std::optional<std::string>& version);

// `antigravity-cli` (settings.json, api-key) or `deepseek-harness` (profile patch, credentials) with the whole
// selection, the first model being the default.
Outcome<NewTexts> render(std::string_view client_type, const std::optional<std::string>& version,
                         const CurrentTexts& texts, const Provider& provider, const std::vector<Model>& models,
                         std::string_view api_origin = SERVICE_API_ORIGIN);

// What the two files point at.
Outcome<ClientReading> inspect(std::string_view client_type, const CurrentTexts& texts,
                               std::string_view api_origin = SERVICE_API_ORIGIN);

// The Antigravity CLI's default model identifier and client key, read back from the program's own folder.
struct AgyProfile {
    std::string model;
    std::string key;

    bool operator==(const AgyProfile&) const = default;
};
Outcome<AgyProfile> agy_profile(const CurrentTexts& texts, std::string_view api_origin = SERVICE_API_ORIGIN);

// DeepSeek Harness YAML: an absent file gives `default_document`; a present one is read strictly.
Outcome<nlohmann::json> parse_yaml(const std::optional<std::string>& text, const nlohmann::json& default_document);
Outcome<std::string> encode_yaml(const nlohmann::json& document);

}  // namespace norvex::adapters::provider_config_adapters
