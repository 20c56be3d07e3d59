/*
 * Read commands for the models table. Each holds the database lock only while the DAO query runs,
 * and to_command_result then turns the rows or the error into the reply.
 */
#include "commands/model.hpp"

#include "database/model_dao.hpp"

namespace norvex::commands {

CommandResult list_models(SharedDatabase& db) {
    auto rows = db.with([](Database& d) { return ModelDao(d).list(); });
    return to_command_result(rows);
}

CommandResult list_models_by_provider(SharedDatabase& db, const std::string& provider_id) {
    auto rows = db.with([&](Database& d) { return ModelDao(d).list_by_provider(provider_id); });
    return to_command_result(rows);
}

CommandResult get_model(SharedDatabase& db, const std::string& id) {
    auto row = db.with([&](Database& d) { return ModelDao(d).find_by_id(id); });
    return to_command_result(row);
}

}  // namespace norvex::commands
