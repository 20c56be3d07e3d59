#pragma once
// Read commands of the `providers` table.
#include <string>

#include "database/database.hpp"
#include "utils/command_result.hpp"

namespace norvex::commands {

CommandResult list_providers(SharedDatabase& db);
CommandResult get_provider(SharedDatabase& db, const std::string& id);

}  // namespace norvex::commands
