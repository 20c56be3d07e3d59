/*
 * Implements the backup commands and the adapters that expose them. The cmd_ functions read their
 * arguments, check the state they need, build a BackupContext from AppState and call the functions
 * in commands. Every operation holds CONFIG_LOCK while it works with the backup folder. Backup and
 * restore also take the database lock through with_client, always after the config lock. Listing
 * and deleting read records through read_backup under the backup root that is resolved from the
 * data directory.
 */
#include "commands/backup.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>

#include "commands/adapter.hpp"
#include "database/client_dao.hpp"
#include "config/config_backup.hpp"
#include "config/config_transaction.hpp"

namespace norvex::commands {

namespace cf = config_file;
namespace fs = std::filesystem;

namespace {

// Wraps a plain message as the error of a CommandResult, while typed errors from the DAO go
// through command_error.
std::unexpected<std::string> fail_text(std::string text) { return std::unexpected(std::move(text)); }

// Runs `work(client, backups folder)` under CONFIG_LOCK and then the database lock, both held to the end and
// released in reverse order.
template <class Work>
CommandResult with_client(SharedDatabase& db, const BackupContext& ctx, const std::string& client_id, Work work) {
    // The config lock is taken before the database lock, and the two are released in reverse order
    // when the function returns.
    std::lock_guard config_lock(cf::CONFIG_LOCK);
    auto guard = db.lock();
    auto client = ClientDao(*guard).find_by_id(client_id);
    // An unknown client id ends the call before the backup root is resolved, so no file is
    // touched.
    if (!client) return command_error(client.error());
    auto root = cf::backup_root(ctx.data_dir);
    if (!root) return fail_text(root.error());
    return work(*client, *root);
}

}  // namespace

CommandResult backup_client_config(SharedDatabase& db, const BackupContext& ctx, const std::string& client_id) {
    return with_client(db, ctx, client_id, [&](const Client& client, const fs::path& root) -> CommandResult {
        auto info = cf::create_client_backup(ctx.env, root, client, ctx.io);
        if (!info) return fail_text(info.error());
        return Json(*info);
    });
}

CommandResult restore_client_config(SharedDatabase& db, const BackupContext& ctx, const std::string& client_id,
                                    const std::string& backup_path) {
    return with_client(db, ctx, client_id, [&](const Client& client, const fs::path& root) -> CommandResult {
        // When a restore fails, the call returns before the sidecar is stopped, so that server
        // keeps running.
        if (auto restored = cf::restore_backup_files(ctx.env, root, backup_path, client, ctx.io); !restored) {
            return fail_text(restored.error());
        }
        // Only the "opencode-desktop" client type stops the sidecar. Other types return right
        // after the files are restored.
        if (client.client_type == "opencode-desktop") opencode::stop(*ctx.sidecar);
        return Json(nullptr);
    });
}

CommandResult list_backups(const BackupContext& ctx) {
    std::lock_guard config_lock(cf::CONFIG_LOCK);
    auto root = cf::backup_root(ctx.data_dir);
    if (!root) return fail_text(root.error());
    struct stat st {};
    // Any stat failure, a missing folder among them, reads as no backups at all and not as an
    // error.
    if (::stat(root->c_str(), &st) != 0) return Json::array();

    DIR* dir = ::opendir(root->c_str());
    if (!dir) return fail_text(cf::os_error_text(errno));
    std::vector<cf::BackupInfo> found;
    std::string failure;
    while (true) {
        // errno is reset so that the null readdir returns at the end of the folder is not mistaken
        // for an error left over from an earlier call.
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (!entry) {
            if (errno != 0) failure = cf::os_error_text(errno);
            break;
        }
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        const auto path = *root / name;
        // Only names with the "backup" extension are read. Other files and the dot entries are
        // skipped.
        if (cf::extension_of(path) != "backup") continue;
        // Records that fail any check are left out without a word.
        if (auto info = cf::read_backup(*root, path)) found.push_back(std::move(*info));
    }
    ::closedir(dir);
    // A read error in the middle of the listing discards whatever records were already found.
    if (!failure.empty()) return fail_text(failure);

    // Records sort newest first, with ties ordered by backup_id ascending. For example, (5,b),
    // (9,b), (9,a) become (9,a), (9,b), (5,b).
    std::stable_sort(found.begin(), found.end(), [](const cf::BackupInfo& x, const cf::BackupInfo& y) {
        if (x.timestamp != y.timestamp) return x.timestamp > y.timestamp;
        return x.backup_id < y.backup_id;
    });
    Json out = Json::array();
    for (const auto& info : found) out.push_back(info);
    return out;
}

CommandResult delete_backup(const BackupContext& ctx, const std::string& backup_path) {
    std::lock_guard config_lock(cf::CONFIG_LOCK);
    auto root = cf::backup_root(ctx.data_dir);
    if (!root) return fail_text(root.error());
    auto info = cf::read_backup(*root, backup_path);
    if (!info) return fail_text(info.error());
    // The file removed is the file_path that read_backup returns, not the raw argument, so a path
    // that read_backup refuses deletes nothing.
    if (::unlink(info->file_path.c_str()) != 0) return fail_text("Cannot delete backup: " + cf::os_error_text(errno));
    return Json(nullptr);
}

}  // namespace norvex::commands

namespace norvex {

commands::BackupContext backup_context(const AppState& state) {
    // The sidecar field keeps its default, the process-wide slot.
    return {state.env, app_data_dir(state.env), config_file::ConfigIo::system()};
}

CommandResult cmd_backup_client_config(AppState& state, const Arguments& args) {
    NORVEX_ARG(client_id, args.text("clientId"));
    NORVEX_NEED(db, "database");
    return commands::backup_client_config(*state.db, backup_context(state), client_id);
}

CommandResult cmd_restore_client_config(AppState& state, const Arguments& args) {
    NORVEX_ARG(client_id, args.text("clientId"));
    NORVEX_ARG(backup_path, args.text("backupPath"));
    NORVEX_NEED(db, "database");
    return commands::restore_client_config(*state.db, backup_context(state), client_id, backup_path);
}

// Listing needs no database, so no state check precedes it.
CommandResult cmd_list_backups(AppState& state, const Arguments&) { return commands::list_backups(backup_context(state)); }

// Deleting reads only the backup folder and needs no database.
CommandResult cmd_delete_backup(AppState& state, const Arguments& args) {
    NORVEX_ARG(backup_path, args.text("backupPath"));
    return commands::delete_backup(backup_context(state), backup_path);
}

}  // namespace norvex
