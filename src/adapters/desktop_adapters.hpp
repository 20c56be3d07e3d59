#pragma once
// WorkBuddy's models file (both editions, passed as `workbuddy`) and Claude Desktop's inference profile (its
// four files). Every JSON document is rewritten whole with sorted keys; every member the user had stays.
#include <string>
#include <string_view>
#include <vector>

#include "adapters/adapter_support.hpp"

namespace norvex::adapters::desktop_adapters {

enum class EndpointStyle {
    OpenAi,     // ends in /chat/completions
    Anthropic,  // the gateway root: /v1 and /v1/messages taken off
};

// The endpoint a desktop client is given for a provider base URL.
Outcome<std::string> endpoint(std::string_view base_url, EndpointStyle style);

// `workbuddy` (one file) or `claude-desktop` (four files) with one model. `api_origin` names the service whose
// unmarked WorkBuddy entries may be taken over.
Outcome<NewTexts> render(std::string_view client_type, const CurrentTexts& texts, const Provider& provider,
                         const Model& model, std::string_view api_origin = SERVICE_API_ORIGIN);

// WorkBuddy: the file with the program's entries at this provider's endpoint that `selection` no longer names
// removed from `models` and `availableModels`. The one entry is always a text.
Outcome<CurrentTexts> selected_catalog(const CurrentTexts& texts, const Provider& provider,
                                       const std::vector<Model>& selection);

// Claude Desktop with the whole selection: the four new texts.
Outcome<NewTexts> render_claude_models(const CurrentTexts& texts, const Provider& provider,
                                       const std::vector<Model>& selection);

// `workbuddy` (or `workbuddy-ai`) and `claude-desktop`: what the files point at.
Outcome<ClientReading> inspect(std::string_view client_type, const CurrentTexts& texts);

}  // namespace norvex::adapters::desktop_adapters
