#include "adapters/cli_adapters.hpp"

namespace norvex::adapters::cli_adapters {

Outcome<NewTexts> render(std::string_view, const CurrentTexts&, const Provider&, const Model&) { return std::unexpected(std::string("not available yet")); }
Outcome<CurrentTexts> selected_catalog(std::string_view, const CurrentTexts&, const Provider&,
                                       const std::vector<Model>&) {
    return std::unexpected(std::string("not available yet"));
}
Outcome<ClientReading> inspect(std::string_view, const CurrentTexts&) { return std::unexpected(std::string("not available yet")); }
Outcome<std::string> endpoint(std::string_view) { return std::unexpected(std::string("not available yet")); }
bool plain(std::string_view) { return false; }
bool references(const nlohmann::json&) { return false; }
std::string env_key(std::string_view) { return {}; }

}  // namespace norvex::adapters::cli_adapters
