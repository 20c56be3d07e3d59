#pragma once
// Backup records: one JSON file holding every file of a client's set at one moment, created exclusively and
// privately under `<timestamp>_<uuid>.backup` and never rewritten; read back only after strict checks.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "database/client_dao.hpp"
#include "utils/command_result.hpp"
#include "platform/environment.hpp"
#include "config/config_file.hpp"

namespace norvex::config_file {

inline constexpr std::size_t BACKUP_SIZE_LIMIT = 64 * 1024 * 1024;
inline constexpr std::uint32_t BACKUP_VERSION = 3;

struct BackupFile {
    std::string name;
    std::optional<std::string> content;  // none: the file did not exist
    bool operator==(const BackupFile&) const = default;
};

struct BackupRecord {
    std::uint32_t version = BACKUP_VERSION;
    std::string backup_id;
    std::string client_id;
    std::string client_name;
    std::int64_t timestamp = 0;
    std::string content;
    std::optional<std::vector<BackupFile>> files;
    bool operator==(const BackupRecord&) const = default;
};

struct BackupInfo {
    std::string backup_id;
    std::string client_id;
    std::string client_name;
    std::int64_t timestamp = 0;
    std::string file_path;
    bool operator==(const BackupInfo&) const = default;
};

void to_json(Json& out, const BackupFile& file);
void to_json(Json& out, const BackupRecord& record);
void to_json(Json& out, const BackupInfo& info);

// "<timestamp>_<backup_id>.backup"
std::string backup_file_name(std::int64_t timestamp, std::string_view backup_id);
// Compact JSON, members in declaration order: the same text as dumping `to_json`, without the copies.
ConfigResult<std::string> encode_backup(const BackupRecord& record);
// Strict reading: a repeated key, a wrong type, non-JSON or trailing text is refused with the legacy text.
ConfigResult<BackupRecord> decode_backup(std::string_view text);

// `<data_dir>/backups`; created by the first record, not here.
ConfigResult<fs::path> backup_root(const std::optional<fs::path>& data_dir);

ConfigResult<BackupInfo> persist_backup(const fs::path& dir, const Client& client, std::string content,
                                        std::vector<BackupFile> files, const ConfigIo& io = ConfigIo::system());
// Names each file "<position>:<file name>"; the record's content is the first file's text.
ConfigResult<std::vector<BackupFile>> snapshot_files(const std::vector<FileEntry>& entries);
ConfigResult<BackupInfo> snapshot_backup(const fs::path& dir, const Client& client, const std::vector<FileEntry>& entries,
                                         const ConfigIo& io = ConfigIo::system());
ConfigResult<BackupInfo> create_client_backup(const Environment& env, const fs::path& dir, const Client& client,
                                              const ConfigIo& io = ConfigIo::system());

// A valid record lying directly in `dir`, whatever path the caller named it by.
ConfigResult<std::pair<BackupInfo, BackupRecord>> load_backup(const fs::path& dir, const fs::path& record_path);
ConfigResult<BackupInfo> read_backup(const fs::path& dir, const fs::path& record_path);
// The record's texts for exactly these paths, in their order.
ConfigResult<std::vector<FileEntry>> read_backup_files_at(const fs::path& dir, const fs::path& record_path,
                                                          const Client& client, const std::vector<fs::path>& paths);

}  // namespace norvex::config_file
