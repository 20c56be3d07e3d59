#pragma once
// What the Codex runtime may use: the program's provider entry in the private Codex Desktop configuration,
// and replacements for every custom provider of the user's own Codex configuration, so none of them reaches
// its own gateway or credentials while Codex Desktop runs through the program. Nothing here writes.
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/environment.hpp"

namespace norvex::runtime {

inline constexpr std::string_view kRouteMessage = "无法安全接管 Codex 的供应商配置；未使用原网关或密钥。";
inline constexpr std::string_view kConnectFirst = "请先接入 Codex Desktop。";
inline constexpr std::string_view kInvalidConnection = "Codex Desktop 的接入配置无效，请检查后重试。";
inline constexpr std::string_view kLoopbackTokenVar = "NORVEX_CODEX_LOOPBACK_TOKEN";
inline constexpr std::string_view kDisabledHeaderVar = "NORVEX_CODEX_DISABLED_HEADER";
inline constexpr std::string_view kPlaceholderBaseUrl = "http://127.0.0.1:1/v1";
inline constexpr std::string_view kSystemCodexConfig = "/private/etc/codex/config.toml";

template <class T>
using Outcome = std::expected<T, std::string>;

struct Connection {
    std::string model;
    std::vector<std::string> model_ids;  // `model` first, then the other offered ids
    std::string api_key;
};

// Where the connection and the user's Codex configuration are read from.
struct CodexPaths {
    const Environment* env = nullptr;
    std::string api_base_url;  // the service API origin followed by "/v1"
    std::filesystem::path system_config = std::filesystem::path(kSystemCodexConfig);
};

// The header names of one custom provider, by header table; none when the provider had no such table.
struct ProviderHeaders {
    std::optional<std::set<std::string>> env_http_headers, http_headers, query_params;
};

// The provider override table: user provider id -> its header names, and its TOML inline-table text.
struct ProviderOverrides {
    std::map<std::string, ProviderHeaders> providers;
    std::string toml;
};

Outcome<Connection> connection(const CodexPaths& paths);
Outcome<ProviderOverrides> provider_overrides(const CodexPaths& paths, std::string_view base_url);
bool providers_match(const nlohmann::json& config, std::string_view base_url, const ProviderOverrides& table);
bool provider_allowed(std::string_view id, const ProviderOverrides& table);
Outcome<void> validate_connection(const CodexPaths& paths);

// A TOML basic string as the editor writes a new value.
std::string toml_string(std::string_view text);

}  // namespace norvex::runtime
