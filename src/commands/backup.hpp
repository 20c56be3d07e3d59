#pragma once
// The interface's backup commands: back up a client's configuration files now, list the records, restore a
// client's files from one, delete one.
#include <filesystem>
#include <optional>
#include <string>

#include "commands/app_state.hpp"
#include "commands/arguments.hpp"
#include "database/database.hpp"
#include "platform/sidecar.hpp"
#include "utils/command_result.hpp"
#include "platform/environment.hpp"
#include "config/config_file.hpp"

namespace norvex::commands {

struct BackupContext {
    Environment env;
    // The program's data directory (`app_data_dir`); none when the platform names none.
    std::optional<std::filesystem::path> data_dir;
    config_file::ConfigIo io;
    // The OpenCode Desktop server, stopped after a restore of that client so it rereads its files.
    opencode::SidecarSlot* sidecar = &opencode::sidecar_slot();
};

// Success: the new record's BackupInfo.
CommandResult backup_client_config(SharedDatabase& db, const BackupContext& ctx, const std::string& client_id);
// Success: null.
CommandResult restore_client_config(SharedDatabase& db, const BackupContext& ctx, const std::string& client_id,
                                    const std::string& backup_path);
// Success: array of BackupInfo, newest first.
CommandResult list_backups(const BackupContext& ctx);
// Success: null.
CommandResult delete_backup(const BackupContext& ctx, const std::string& backup_path);

}  // namespace norvex::commands

namespace norvex {

// The environment, data directory and file access of the running app.
commands::BackupContext backup_context(const AppState& state);

CommandResult cmd_backup_client_config(AppState& state, const Arguments& args);
CommandResult cmd_restore_client_config(AppState& state, const Arguments& args);
CommandResult cmd_list_backups(AppState& state, const Arguments& args);
CommandResult cmd_delete_backup(AppState& state, const Arguments& args);

}  // namespace norvex
