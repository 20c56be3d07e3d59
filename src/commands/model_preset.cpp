/*
 * Read commands for the model_presets table. The lock covers the query only, and to_command_result
 * builds the reply.
 */
#include "commands/model_preset.hpp"

#include "database/model_preset_dao.hpp"

namespace norvex::commands {

CommandResult list_model_presets(SharedDatabase& db) {
    auto rows = db.with([](Database& d) { return ModelPresetDao(d).list(); });
    return to_command_result(rows);
}

CommandResult list_model_presets_by_provider(SharedDatabase& db, const std::string& provider) {
    auto rows = db.with([&](Database& d) { return ModelPresetDao(d).find_by_provider(provider); });
    return to_command_result(rows);
}

}  // namespace norvex::commands
