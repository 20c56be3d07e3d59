#include "commands/provider.hpp"

#include "database/provider_dao.hpp"

namespace norvex::commands {

// The lock covers the one statement and its row mapping; the reply is serialised after it is released.
CommandResult list_providers(SharedDatabase& db) {
    auto rows = db.with([](Database& d) { return ProviderDao(d).list(); });
    return to_command_result(rows);
}

CommandResult get_provider(SharedDatabase& db, const std::string& id) {
    auto row = db.with([&](Database& d) { return ProviderDao(d).find_by_id(id); });
    return to_command_result(row);
}

}  // namespace norvex::commands
