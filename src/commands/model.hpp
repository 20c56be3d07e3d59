#pragma once
// Read commands of the `models` table.
#include <string>

#include "database/database.hpp"
#include "utils/command_result.hpp"

namespace norvex::commands {

CommandResult list_models(SharedDatabase& db);
CommandResult list_models_by_provider(SharedDatabase& db, const std::string& provider_id);
CommandResult get_model(SharedDatabase& db, const std::string& id);

}  // namespace norvex::commands
