/*
 * Checks a provider and model pair before it is written into a client, and builds and serializes
 * the record of a finished connection.
 */
#include "adapters/selection.hpp"

#include "adapters/json_members.hpp"
#include "utils/utf8.hpp"

namespace norvex::adapters {

Outcome<void> validate_selection(const Provider& provider, const Model& model) {
    // The checks run in order, and the text of the first failure is returned, starting with the
    // provider's own name, base URL and protocol.
    if (auto checked = validate_provider(provider.name, provider.base_url, provider.protocol); !checked)
        return std::unexpected(checked.error().display());
    if (!provider.is_active || !model.is_active)
        return std::unexpected(std::string("Provider and model must both be active"));
    if (model.provider_id != provider.id)
        return std::unexpected(std::string("Model does not belong to the selected provider"));
    // A name made only of whitespace trims to empty and fails as well.
    if (formats::trim_unicode(model.name).empty() || has_control(model.name))
        return std::unexpected(std::string("Invalid model API identifier"));
    return {};
}

void to_json(Json& out, const SwitchResult& result) {
    out = Json::object();
    out["success"] = result.success;
    out["provider_name"] = result.provider_name;
    out["model_name"] = result.model_name;
    out["updated_clients"] = result.updated_clients;
    out["failed_clients"] = result.failed_clients;
    out["message"] = result.message;
}

// The provider name is always Norvex, the named client is the only updated one, and the failed
// list is empty.
SwitchResult connected_result(std::string client_name, std::string model_name) {
    return SwitchResult{true,
                        "Norvex",
                        std::move(model_name),
                        {std::move(client_name)},
                        {},
                        "已安全接入 Norvex；已保留原配置备份，请重启工具加载配置。"};
}

}  // namespace norvex::adapters
