#include "adapters/adapter_tables.hpp"

namespace norvex::adapters {

bool claude_cloud_provider(const nlohmann::json&) { return false; }
bool gemini_alternative_sign_in(const std::map<std::string, std::string>&) { return false; }
std::optional<std::string> claude_code_model(const nlohmann::json&) { return std::nullopt; }
std::optional<std::string> gemini_cli_model(const std::map<std::string, std::string>&, const nlohmann::json&) {
    return std::nullopt;
}
std::optional<std::string> codex_base_url(const toml::Document&) { return std::nullopt; }
std::vector<Provider> matching_providers(std::string_view, const std::optional<std::string>&,
                                         const std::vector<Provider>&) {
    return {};
}
bool valid_kimi_selection(const Provider&, const std::vector<Model>&) { return false; }
bool selected_model(std::string_view, const std::vector<Model>&) { return false; }
config_file::ConfigResult<CurrentTexts> prepare_changes(const std::vector<std::filesystem::path>&) { return std::unexpected(std::string("not available yet")); }

}  // namespace norvex::adapters
