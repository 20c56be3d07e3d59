#include "adapters/desktop_adapters.hpp"

namespace norvex::adapters::desktop_adapters {

Outcome<std::string> endpoint(std::string_view, EndpointStyle) { return std::unexpected(std::string("not available yet")); }
Outcome<NewTexts> render(std::string_view, const CurrentTexts&, const Provider&, const Model&, std::string_view) {
    return std::unexpected(std::string("not available yet"));
}
Outcome<CurrentTexts> selected_catalog(const CurrentTexts&, const Provider&, const std::vector<Model>&) {
    return std::unexpected(std::string("not available yet"));
}
Outcome<NewTexts> render_claude_models(const CurrentTexts&, const Provider&, const std::vector<Model>&) {
    return std::unexpected(std::string("not available yet"));
}
Outcome<ClientReading> inspect(std::string_view, const CurrentTexts&) { return std::unexpected(std::string("not available yet")); }

}  // namespace norvex::adapters::desktop_adapters
