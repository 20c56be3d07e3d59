#pragma once
// The one entry through which a client's configuration is rewritten for a provider and models: the selection
// rules, the strategy per client type (one model, a chain over all models, or a renderer that takes the whole
// list) and the dispatch to each client type's renderer. Pure text in, text out.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/adapter_support.hpp"

namespace norvex::adapters {

// The new text of every file of the client's set for the selection; the first model becomes the client's
// default. `api_origin` is the service whose gateway the desktop and Kimi renderers recognise.
Outcome<NewTexts> render_models(std::string_view client_type, const std::optional<std::string>& version,
                                const CurrentTexts& current, const Provider& provider, const std::vector<Model>& models,
                                std::string_view api_origin = SERVICE_API_ORIGIN);

// One model through the client type's renderer (built-in renderers check protocol and key first).
Outcome<NewTexts> render(std::string_view client_type, const std::optional<std::string>& version,
                         const CurrentTexts& current, const Provider& provider, const Model& model,
                         std::string_view api_origin = SERVICE_API_ORIGIN);

}  // namespace norvex::adapters
