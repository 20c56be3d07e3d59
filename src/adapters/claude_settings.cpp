#include "adapters/claude_settings.hpp"

namespace norvex::adapters {

Outcome<void> update_claude_config(nlohmann::json&, const Provider&, const Model&) { return std::unexpected(std::string("not available yet")); }

}  // namespace norvex::adapters
