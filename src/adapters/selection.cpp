#include "adapters/selection.hpp"

namespace norvex::adapters {

Outcome<void> validate_selection(const Provider&, const Model&) { return std::unexpected(std::string("not available yet")); }

void to_json(Json& out, const SwitchResult& result) {
    out = Json::object();
    out["success"] = result.success;
    out["provider_name"] = result.provider_name;
    out["model_name"] = result.model_name;
    out["updated_clients"] = result.updated_clients;
    out["failed_clients"] = result.failed_clients;
    out["message"] = result.message;
}

SwitchResult connected_result(std::string, std::string) { return {}; }

}  // namespace norvex::adapters
