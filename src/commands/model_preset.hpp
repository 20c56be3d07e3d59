#pragma once
// Read commands of the `model_presets` table.
#include <string>

#include "database/database.hpp"
#include "utils/command_result.hpp"

namespace norvex::commands {

CommandResult list_model_presets(SharedDatabase& db);
CommandResult list_model_presets_by_provider(SharedDatabase& db, const std::string& provider);

}  // namespace norvex::commands
