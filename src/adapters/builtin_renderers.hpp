#pragma once
// The renderers the adapter entry owns itself: Claude Code, Codex (and Codex Desktop), Gemini CLI, OpenCode,
// the editors that keep one root entry (Cursor, Windsurf), the clients with a providers object (Antigravity,
// DeepSeek) and Kimi Code. Each takes the current texts of the client's file set and gives the new texts, or
// a refusal message; protocol and key checks happen in `render` before any of them runs (Kimi checks its own).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/adapter_support.hpp"

namespace norvex::adapters {

Outcome<NewTexts> render_claude_code(const CurrentTexts& current, const Provider& provider, const Model& model);
// `desktop` selects the Codex Desktop file set, whose optional third file is the user's default Codex
// configuration.
Outcome<NewTexts> render_codex(bool desktop, const CurrentTexts& current, const Provider& provider, const Model& model,
                               std::string_view api_origin = SERVICE_API_ORIGIN);
Outcome<NewTexts> render_gemini_cli(const CurrentTexts& current, const Provider& provider, const Model& model);
Outcome<NewTexts> render_opencode(const std::optional<std::string>& version, const CurrentTexts& current, const Provider& provider,
                         const Model& model, std::string_view api_origin = SERVICE_API_ORIGIN);
// The baseURL OpenCode gets for a provider. OpenCode's Anthropic and Google packages append only the operation
// to it, so the service gateway's bare origin gets the version path of those APIs ("/v1", "/v1beta").
std::string opencode_base_url(std::string_view protocol, const std::string& base_url,
                              std::string_view api_origin = SERVICE_API_ORIGIN);
// Cursor and Windsurf: the managed id names one top-level entry.
Outcome<NewTexts> render_root_entry(const CurrentTexts& current, const Provider& provider, const Model& model);
// Antigravity and DeepSeek: a `providers` object and `defaultProvider`.
Outcome<NewTexts> render_providers_object(const CurrentTexts& current, const Provider& provider, const Model& model);
// Kimi Code takes the whole selection at once and makes its own checks.
Outcome<NewTexts> render_kimi(const std::optional<std::string>& version, const CurrentTexts& current, const Provider& provider,
                     const std::vector<Model>& models, std::string_view api_origin = SERVICE_API_ORIGIN);

// The current text at `index`, or none when the file is absent or the list is shorter.
std::optional<std::string_view> current_text(const CurrentTexts& current, std::size_t index);
// True when the text holds nothing but Unicode white space.
bool blank(std::string_view text);

}  // namespace norvex::adapters
