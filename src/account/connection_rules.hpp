#pragma once
// desktop_account: what a client connection accepts before anything is written. The model and protocol
// arguments, the version gates, which protocol each client type speaks, the model list asked of the service,
// the checks a grant must pass before its key may go into a client's files, and the in-memory provider and
// models built from an accepted grant.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "account/records.hpp"
#include "account/service.hpp"
#include "database/model_dao.hpp"
#include "database/provider_dao.hpp"

namespace norvex::account {

inline constexpr std::string_view kInvalidSelection = "无效模型或协议。";

Outcome<void> check_connect_arguments(std::string_view model_id, const std::vector<std::string>& model_ids,
                                      std::string_view protocol);

// `harness_desktop`: the DeepSeek Harness desktop application's version, used instead of the probed one.
Outcome<void> check_client_version(std::string_view client_type, const std::optional<std::string>& probed,
                                   const std::optional<std::string>& harness_desktop);

Outcome<void> check_protocol(std::string_view client_type, std::string_view protocol);

// `model_id` first, then the other entries of `model_ids` in their order.
std::vector<std::string> requested_models(const std::string& model_id, const std::vector<std::string>& model_ids);

// `api_origin`: the service's model API origin (https, no path, no trailing "/").
Outcome<void> validate_integration(const IntegrationResponse& grant, std::string_view model_id,
                                   std::string_view protocol, std::string_view api_origin);

Outcome<void> check_grant(const IntegrationResponse& grant, std::string_view client_type,
                          const std::vector<std::string>& requested, std::string_view model_id,
                          std::string_view protocol, std::string_view api_origin);

struct ConnectionValues {
    Provider provider;
    Model selection;
    std::vector<Model> models;
};

ConnectionValues connection_values(const IntegrationResponse& grant, const std::string& model_id,
                                   const std::string& protocol, const std::vector<std::string>& requested);

}  // namespace norvex::account
