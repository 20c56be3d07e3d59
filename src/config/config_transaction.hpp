#pragma once
// Multi-file configuration changes: every file must still hold what the caller based its change on, a backup
// record of the current texts is written first, files are written one by one (each re-checked just before),
// and on failure everything written is put back in reverse order — never over a file someone else changed.
// Before writing, each folder written in is cleared of temporary files an earlier crash left there.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "database/client_dao.hpp"
#include "platform/environment.hpp"
#include "config/config_backup.hpp"
#include "config/config_file.hpp"
#include "utils/fifo_mutex.hpp"

namespace norvex::config_file {

using ConfigLock = FifoMutex;

// Held by every operation that reads or writes client configuration files, for the whole operation; taken
// before the database lock and released after it.
extern ConfigLock CONFIG_LOCK;

// `expected`: the text the caller based its change on (none: no file). `new_text`: none removes the file.
struct ChangeEntry {
    fs::path path;
    std::optional<std::string> expected;
    std::optional<std::string> new_text;
};

struct WriteEntry {
    fs::path path;
    std::optional<std::string> expected;
    std::string new_text;
};

struct ConfigTransaction {
    std::vector<FileEntry> prior;    // one per change entry, in entry order: the texts before
    std::vector<FileEntry> written;  // in writing order: the texts this transaction put there

    // Puts each written file back to its prior text, last first, but only where it still holds what was
    // written. May be called again later; every call compares afresh.
    ConfigResult<void> rollback(const ConfigIo& io = ConfigIo::system()) const;
};

ConfigResult<ConfigTransaction> write_transaction(const fs::path& backup_dir, const Client& client,
                                                  const std::vector<WriteEntry>& entries,
                                                  const ConfigIo& io = ConfigIo::system());
ConfigResult<ConfigTransaction> replace_transaction(const fs::path& backup_dir, const Client& client,
                                                    const std::vector<ChangeEntry>& entries,
                                                    const ConfigIo& io = ConfigIo::system());
// The same, taking the entries' texts over rather than copying them into the transaction.
ConfigResult<ConfigTransaction> write_transaction(const fs::path& backup_dir, const Client& client,
                                                  std::vector<WriteEntry>&& entries,
                                                  const ConfigIo& io = ConfigIo::system());
ConfigResult<ConfigTransaction> replace_transaction(const fs::path& backup_dir, const Client& client,
                                                    std::vector<ChangeEntry>&& entries,
                                                    const ConfigIo& io = ConfigIo::system());

// Change entries that put a record's texts back: each file's current text is what the change expects.
ConfigResult<std::vector<ChangeEntry>> restore_file_set(const std::vector<FileEntry>& recorded);

// Matches the record to the client's current (or former) file set and writes it back through a replace
// transaction, which itself leaves a record of the state before the restore.
ConfigResult<void> restore_backup_files(const Environment& env, const fs::path& dir, const fs::path& record_path,
                                        const Client& client, const ConfigIo& io = ConfigIo::system());

}  // namespace norvex::config_file
