#include "adapters/codex_default.hpp"

namespace norvex::adapters::codex_default {

std::string service_endpoint(std::string_view api_origin) { return std::string(api_origin) + "/v1"; }
Outcome<toml::Document> parse(const std::optional<std::string>&) { return std::unexpected(std::string("not available yet")); }
Outcome<std::string> render(const std::optional<std::string>&, std::string_view, std::string_view, std::string_view,
                            std::string_view) {
    return std::unexpected(std::string("not available yet"));
}
bool matches(const std::optional<std::string>&, const std::optional<std::string>&) { return false; }
bool matches_applied(const toml::Document&, const toml::Document&) { return false; }
Outcome<std::optional<std::string>> restore(const std::optional<std::string>&, const std::optional<std::string>&,
                                            const std::optional<std::string>&, std::string_view) {
    return std::unexpected(std::string("not available yet"));
}

}  // namespace norvex::adapters::codex_default
