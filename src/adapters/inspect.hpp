#pragma once
// Connection inspection: which provider, model and credentials a client's own user-level files point at.
// Reads only; nothing is written. Callers hold the configuration lock while the files are read.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/adapter_support.hpp"
#include "database/client_dao.hpp"
#include "platform/environment.hpp"
#include "utils/command_result.hpp"

namespace norvex::adapters {

// What a client's configuration points at. Never carries a key.
struct ClientConnection {
    bool configured = false;
    std::optional<std::string> provider_id;
    std::optional<std::string> provider_name;
    std::optional<std::string> model_name;
    std::string summary;

    bool operator==(const ClientConnection&) const = default;
};

// Members in declaration order.
void to_json(Json& out, const ClientConnection& connection);

// Reads the client's file set through the guarded reads and inspects it.
Outcome<ClientConnection> inspect(const Environment& env, const Client& client, const std::vector<Provider>& providers,
                                  std::string_view api_origin = SERVICE_API_ORIGIN);

// Inspects the contents of a client's file set, in file-set order (none for a file that does not exist).
// `providers` are every provider row, active or not.
Outcome<ClientConnection> inspect_contents(std::string_view client_type, const CurrentTexts& contents,
                                           const std::vector<Provider>& providers,
                                           std::string_view api_origin = SERVICE_API_ORIGIN);

}  // namespace norvex::adapters
