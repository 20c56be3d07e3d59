#pragma once
// The gate a provider and model pass before they are written into a client, and the connection's result record.
#include <string>
#include <vector>

#include "adapters/adapter_support.hpp"
#include "utils/command_result.hpp"

namespace norvex::adapters {

// Nothing when the selection may be written; otherwise the first failing check's text.
Outcome<void> validate_selection(const Provider& provider, const Model& model);

struct SwitchResult {
    bool success = false;
    std::string provider_name;
    std::string model_name;
    std::vector<std::string> updated_clients;
    std::vector<std::string> failed_clients;
    std::string message;

    bool operator==(const SwitchResult&) const = default;
};

// Members in declaration order.
void to_json(Json& out, const SwitchResult& result);

// The record of a connection that wrote the client named `client_name` with the model `model_name`.
SwitchResult connected_result(std::string client_name, std::string model_name);

}  // namespace norvex::adapters
