#include "adapters/provider_config_adapters.hpp"

namespace norvex::adapters::provider_config_adapters {

Outcome<void> check_version(std::string_view, const std::optional<std::string>&) { return std::unexpected(std::string("not available yet")); }
Outcome<NewTexts> render(std::string_view, const std::optional<std::string>&, const CurrentTexts&, const Provider&,
                         const std::vector<Model>&, std::string_view) {
    return std::unexpected(std::string("not available yet"));
}
Outcome<ClientReading> inspect(std::string_view, const CurrentTexts&, std::string_view) { return std::unexpected(std::string("not available yet")); }
Outcome<AgyProfile> agy_profile(const CurrentTexts&, std::string_view) { return std::unexpected(std::string("not available yet")); }
Outcome<nlohmann::json> parse_yaml(const std::optional<std::string>&, const nlohmann::json&) { return std::unexpected(std::string("not available yet")); }
Outcome<std::string> encode_yaml(const nlohmann::json&) { return std::unexpected(std::string("not available yet")); }

}  // namespace norvex::adapters::provider_config_adapters
