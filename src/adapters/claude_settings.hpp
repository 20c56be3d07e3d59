#pragma once
// Points Claude Code's parsed user settings at a provider, key and model, keeping every other member.
#include <string_view>

#include <nlohmann/json.hpp>

#include "adapters/adapter_support.hpp"

namespace norvex::adapters {

// The host of the vendor's official API; a base URL on this host keeps its key in ANTHROPIC_API_KEY.
inline constexpr std::string_view ANTHROPIC_API_HOST = "api.anthropic.com";

// Edits `settings` in place. After a failure the caller discards the value.
Outcome<void> update_claude_config(nlohmann::json& settings, const Provider& provider, const Model& model);

}  // namespace norvex::adapters
