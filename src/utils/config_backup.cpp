/*
 * Writes backups of a client's config files as JSON records in a private backups folder, and reads
 * them back under strict checks. persist_backup gives each record a new UUID and the current time,
 * encodes it by hand, writes it under a name built from both, and flushes the folder.
 * snapshot_files names each file "index:filename", so files that share a name stay distinct.
 * load_backup confines the path to the backups folder, opens it without following links, bounds
 * its size, decodes it and checks its header against its own file name. read_backup_files_at then
 * maps the stored files back onto the client's current paths.
 */
#include "utils/config_backup.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <limits>

#include "formats/json_reader.hpp"
#include "formats/json_text.hpp"
#include "utils/config_internal.hpp"
#include "utils/config_paths.hpp"

namespace norvex::config_file {

namespace {

using detail::Fd;

// Given for every decode or shape failure, from unparsable text to a mistyped field, so any record
// without proper metadata is reported as a legacy backup.
constexpr std::string_view kLegacy =
    "Backup has no valid Norvex metadata; legacy backups cannot be restored automatically";
// Given when the record decodes but its header fails the acceptance checks in load_backup: the
// version, the UUID, the file name or the client id.
constexpr std::string_view kNameMismatch = "Backup metadata does not match its managed filename";

std::unexpected<std::string> refuse(std::string_view message) { return std::unexpected(std::string(message)); }

// Absent or null gives nullopt and leaves `ok` alone. A non-string clears `ok` and also gives
// nullopt, so callers must test `ok` rather than the result. A string is returned only while `ok`
// is still true.
std::optional<std::string> optional_string(const nlohmann::json& obj, const char* key, bool& ok) {
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) ok = false;
    return ok ? std::optional<std::string>(it->get<std::string>()) : std::nullopt;
}

// On a missing or non-string member this returns false and leaves `out` untouched.
bool required_string(const nlohmann::json& obj, const char* key, std::string& out) {
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_string()) return false;
    out = it->get<std::string>();
    return true;
}

// The reader gives non-negative integers as unsigned, negative ones as signed, and anything wider as a double.
template <class T>
bool required_integer(const nlohmann::json& obj, const char* key, T& out) {
    auto it = obj.find(key);
    if (it == obj.end()) return false;
    // Unsigned values need only the upper bound. For example, 3000000000 is refused for a 32-bit
    // signed T.
    if (it->is_number_unsigned()) {
        const auto v = it->get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return false;
        out = static_cast<T>(v);
        return true;
    }
    // Unsigned values were taken above, so only negatives reach here and need only the lower
    // bound; for an unsigned T the minimum is 0, which refuses every negative.
    if (it->is_number_integer()) {
        const auto v = it->get<std::int64_t>();
        if (v < static_cast<std::int64_t>(std::numeric_limits<T>::min())) return false;
        out = static_cast<T>(v);
        return true;
    }
    // Floating-point numbers and every non-number are refused, so "version": 1.0 fails.
    return false;
}

std::optional<std::string> canonical(const fs::path& path, int& err) {
    // With a null buffer, realpath allocates the result, which is copied and then freed; on
    // failure errno is kept for the caller's message.
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved) {
        err = errno;
        return std::nullopt;
    }
    std::string out(resolved);
    ::free(resolved);
    return out;
}

}  // namespace

void to_json(Json& out, const BackupFile& file) {
    out = Json::object();
    out["name"] = file.name;
    out["content"] = file.content ? Json(*file.content) : Json(nullptr);
}

void to_json(Json& out, const BackupRecord& record) {
    out = Json::object();
    out["version"] = record.version;
    out["backup_id"] = record.backup_id;
    out["client_id"] = record.client_id;
    out["client_name"] = record.client_name;
    out["timestamp"] = record.timestamp;
    out["content"] = record.content;
    Json files = Json::array();
    // An absent file list is written as an empty array, the same as encode_backup writes.
    if (record.files) {
        for (const auto& f : *record.files) files.push_back(f);
    }
    out["files"] = std::move(files);
}

void to_json(Json& out, const BackupInfo& info) {
    out = Json::object();
    out["backup_id"] = info.backup_id;
    out["client_id"] = info.client_id;
    out["client_name"] = info.client_name;
    out["timestamp"] = info.timestamp;
    out["file_path"] = info.file_path;
}

std::string backup_file_name(std::int64_t timestamp, std::string_view backup_id) {
    // For example, timestamp 42 and id "abc" give "42_abc.backup"; load_backup recomputes this
    // name to accept a record.
    return std::to_string(timestamp) + "_" + std::string(backup_id) + ".backup";
}

ConfigResult<std::string> encode_backup(const BackupRecord& record) {
    // The reserve is only an estimate, with 160 bytes for the fixed keys and numbers and 32 per
    // file; escaping can make the text longer, which only costs a regrowth.
    std::size_t size = 160 + record.backup_id.size() + record.client_id.size() + record.client_name.size() +
                       record.content.size();
    if (record.files) {
        for (const auto& f : *record.files) size += 32 + f.name.size() + (f.content ? f.content->size() : 0);
    }
    std::string out;
    out.reserve(size);
    // `key` carries its own punctuation; the value is a JSON string, or null when absent.
    const auto member = [&](std::string_view key, const std::string* value) {
        out += key;
        if (!value) {
            out += "null";
            return;
        }
        formats::append_json_string(out, *value);
    };
    // Only text that is not UTF-8 stops the writer; it is checked on the way rather than in a pass of its own.
    try {
        out += "{\"version\":" + std::to_string(record.version);
        member(",\"backup_id\":", &record.backup_id);
        member(",\"client_id\":", &record.client_id);
        member(",\"client_name\":", &record.client_name);
        out += ",\"timestamp\":" + std::to_string(record.timestamp);
        member(",\"content\":", &record.content);
        out += ",\"files\":[";
        if (record.files) {
            for (std::size_t i = 0; i < record.files->size(); ++i) {
                const BackupFile& f = (*record.files)[i];
                // Only the first element goes without a leading comma.
                member(i == 0 ? "{\"name\":" : ",{\"name\":", &f.name);
                // Absent content is written as null, which optional_string reads back as nullopt.
                member(",\"content\":", f.content ? &*f.content : nullptr);
                out += '}';
            }
        }
        out += "]}";
    } catch (const nlohmann::json::exception&) {
        return std::unexpected(std::string("Cannot encode backup: text is not valid UTF-8"));
    }
    return out;
}

ConfigResult<BackupRecord> decode_backup(std::string_view text) {
    // Repeated keys refuse the whole text, so one record cannot carry two values for the same
    // field; parse failures and non-objects count as legacy.
    auto parsed = formats::read_json(text, formats::JsonSyntax::Json, formats::DuplicateKeys::RejectRepeats);
    if (!parsed || !parsed->is_object()) return refuse(kLegacy);
    const nlohmann::json& obj = *parsed;
    BackupRecord record;
    // The chain stops at the first missing or mistyped field, and all six must be present.
    bool ok = required_integer(obj, "version", record.version) && required_string(obj, "backup_id", record.backup_id) &&
              required_string(obj, "client_id", record.client_id) &&
              required_string(obj, "client_name", record.client_name) &&
              required_integer(obj, "timestamp", record.timestamp) && required_string(obj, "content", record.content);
    if (!ok) return refuse(kLegacy);
    // An absent or null list leaves `files` empty; load_backup accepts that only for version 1. An
    // empty array yields an empty list instead.
    if (auto files = obj.find("files"); files != obj.end() && !files->is_null()) {
        if (!files->is_array()) return refuse(kLegacy);
        std::vector<BackupFile> list;
        for (const auto& element : *files) {
            BackupFile file;
            // Each element needs a string name; its content may be absent, null or a string.
            if (!element.is_object() || !required_string(element, "name", file.name)) return refuse(kLegacy);
            file.content = optional_string(element, "content", ok);
            if (!ok) return refuse(kLegacy);
            list.push_back(std::move(file));
        }
        record.files = std::move(list);
    }
    return record;
}

ConfigResult<fs::path> backup_root(const std::optional<fs::path>& data_dir) {
    if (!data_dir) return refuse("Data directory unavailable");
    return *data_dir / "backups";
}

ConfigResult<BackupInfo> persist_backup(const fs::path& dir, const Client& client, std::string content,
                                        std::vector<BackupFile> files, const ConfigIo& io) {
    if (auto guard = ensure_regular_path(dir / ".path-check"); !guard) return std::unexpected(guard.error());
    struct stat st {};
    // The folder is refused as a symlink before anything is created. If it does not exist yet,
    // lstat fails and create_directories makes it.
    if (::lstat(dir.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return refuse("Backup directory must not be a symlink");
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return std::unexpected("Cannot create backup directory: " + os_error_text(ec));
    // The folder is opened once without following links, so the mode, the record and the flush all reach the
    // folder that was checked.
    Fd dirfd(detail::open_dir(dir));
    // Mode 0700 limits the folder to its owner and is set through the opened descriptor.
    if (!dirfd.ok() || ::fchmod(dirfd.get(), 0700) != 0) return std::unexpected(os_error_text(errno));

    BackupRecord record;
    record.backup_id = new_uuid_v4();
    record.client_id = client.id;
    record.client_name = client.name;
    record.timestamp = io.now_seconds();
    record.content = std::move(content);
    record.files = std::move(files);
    auto encoded = encode_backup(record);
    if (!encoded) return std::unexpected(encoded.error());
    // The limit is applied to the encoded bytes, as they will sit on disk; load_backup refuses
    // anything above the same limit.
    if (encoded->size() > BACKUP_SIZE_LIMIT) return refuse("Encoded backup exceeds safety limit");

    const fs::path path = dir / backup_file_name(record.timestamp, record.backup_id);
    if (auto created = create_private(path, *encoded, io); !created) return std::unexpected(created.error());
    // The directory sync makes the new entry durable. On failure the file stays, and the error
    // gives its path, so the caller knows a backup exists.
    if (auto err = io.ops->sync(dirfd.get())) {
        return std::unexpected("Backup file retained at " + display_path(path) +
                               ", but directory persistence failed: " + os_error_text(err));
    }
    return BackupInfo{record.backup_id, record.client_id, record.client_name, record.timestamp, display_path(path)};
}

ConfigResult<std::vector<BackupFile>> snapshot_files(const std::vector<FileEntry>& entries) {
    std::vector<BackupFile> files;
    files.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        auto name = file_name_of(entries[i].path);
        if (!name || !is_valid_utf8(*name)) return refuse("Invalid config filename");
        // For example, paths a/config.json and b/config.json become "0:config.json" and
        // "1:config.json". A null text is kept as null content.
        files.push_back({std::to_string(i) + ":" + *name, entries[i].text});
    }
    return files;
}

ConfigResult<BackupInfo> snapshot_backup(const fs::path& dir, const Client& client, const std::vector<FileEntry>& entries,
                                         const ConfigIo& io) {
    auto files = snapshot_files(entries);
    if (!files) return std::unexpected(files.error());
    // The first file's text, or empty when there are no files or the first is absent, fills the
    // single-content field used by version 1 restores.
    std::string content = entries.empty() ? std::string() : entries.front().text.value_or("");
    return persist_backup(dir, client, std::move(content), std::move(*files), io);
}

ConfigResult<BackupInfo> create_client_backup(const Environment& env, const fs::path& dir, const Client& client,
                                              const ConfigIo& io) {
    auto paths = client_config_paths(env, client);
    if (!paths) return std::unexpected(paths.error());
    std::vector<FileEntry> entries;
    for (const auto& path : *paths) {
        auto text = read_optional(path);
        // Any read error aborts before anything is written.
        if (!text) return std::unexpected(text.error());
        entries.push_back({path, std::move(*text)});
    }
    return snapshot_backup(dir, client, entries, io);
}

ConfigResult<std::pair<BackupInfo, BackupRecord>> load_backup(const fs::path& dir, const fs::path& record_path) {
    if (auto guard = ensure_regular_path(dir / ".path-check"); !guard) return std::unexpected(guard.error());
    int err = 0;
    // The folder is resolved so it can be compared with the resolved record's parent below.
    auto canonical_dir = canonical(dir, err);
    if (!canonical_dir) return std::unexpected("Cannot resolve backup directory: " + os_error_text(err));
    struct stat st {};
    // lstat does not follow links, so a symlink passed as the record fails the regular-file test
    // below.
    if (::lstat(record_path.c_str(), &st) != 0) return std::unexpected("Cannot inspect backup: " + os_error_text(errno));
    if (!S_ISREG(st.st_mode) || extension_of(record_path) != "backup") return refuse("Not a managed regular backup file");
    auto canonical_record = canonical(record_path, err);
    if (!canonical_record) return std::unexpected("Cannot resolve backup: " + os_error_text(err));
    auto parent = parent_of(*canonical_record);
    // Only a file directly inside the backups folder passes; files in subfolders or elsewhere are
    // refused.
    if (!parent || !same_path(*parent, *canonical_dir)) return refuse("Backup path is outside the managed backup directory");

    // The canonical path has no link left in it; O_NOFOLLOW refuses one put in the record's place since.
    int raw;
    do {
        // Open is retried when a signal interrupts it. O_NONBLOCK keeps a FIFO swapped in from
        // blocking the open; fstat below then refuses it.
        raw = ::open(canonical_record->c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    } while (raw < 0 && errno == EINTR);
    Fd fd(raw);
    if (!fd.ok()) {
        // The size is known without read permission and is checked first.
        const int open_err = errno;
        if (::lstat(canonical_record->c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            static_cast<std::uint64_t>(st.st_size) > BACKUP_SIZE_LIMIT) {
            return refuse("Backup exceeds safety limit");
        }
        return std::unexpected(os_error_text(open_err));
    }
    // The opened object itself is checked again, since the path may have changed since the lstat.
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(os_error_text(errno));
    if (!S_ISREG(st.st_mode)) return refuse("Not a managed regular backup file");
    if (static_cast<std::uint64_t>(st.st_size) > BACKUP_SIZE_LIMIT) return refuse("Backup exceeds safety limit");
    auto text = detail::read_bounded(fd.get(), BACKUP_SIZE_LIMIT, static_cast<std::size_t>(st.st_size));
    if (!text) return std::unexpected(os_error_text(text.error()));
    // The size is checked again after reading, since the file may have grown after fstat.
    if (text->size() > BACKUP_SIZE_LIMIT) return refuse("Backup exceeds safety limit");
    if (!is_valid_utf8(*text)) return refuse(kLegacy);

    auto record = decode_backup(*text);
    if (!record) return std::unexpected(record.error());
    // Versions 2 and 3 must carry a file list. The name must equal the one rebuilt from the
    // timestamp and id, so a file named "42_abc.backup" whose record says 43 is refused.
    const bool accepted = record->version >= 1 && record->version <= 3 && (record->version == 1 || record->files) &&
                          parses_as_uuid(record->backup_id) &&
                          file_name_of(*canonical_record) == backup_file_name(record->timestamp, record->backup_id) &&
                          !record->client_id.empty();
    if (!accepted) return refuse(kNameMismatch);
    BackupInfo info{record->backup_id, record->client_id, record->client_name, record->timestamp,
                    lossy_utf8(*canonical_record)};
    return std::pair{std::move(info), std::move(*record)};
}

ConfigResult<BackupInfo> read_backup(const fs::path& dir, const fs::path& record_path) {
    auto loaded = load_backup(dir, record_path);
    if (!loaded) return std::unexpected(loaded.error());
    return std::move(loaded->first);
}

ConfigResult<std::vector<FileEntry>> read_backup_files_at(const fs::path& dir, const fs::path& record_path,
                                                          const Client& client, const std::vector<fs::path>& paths) {
    auto loaded = load_backup(dir, record_path);
    if (!loaded) return std::unexpected(loaded.error());
    const BackupRecord& record = loaded->second;
    if (record.client_id != client.id) return refuse("Backup belongs to another client");
    // The owner check comes first, so a backup from one client is never restored to another.
    if (record.version == 1) {
        if (paths.size() != 1) return refuse("Legacy single-file backup cannot restore a multi-file client safely");
        // A version 1 record holds one content field, which goes to the single path; any file list
        // is ignored.
        return std::vector<FileEntry>{{paths.front(), record.content}};
    }
    // The list is present here because load_backup refuses versions 2 and 3 without one.
    const auto& files = *record.files;
    if (files.size() != paths.size()) return refuse("Backup file set does not match this client");
    std::vector<FileEntry> entries;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        auto name = file_name_of(paths[i]);
        if (!name || !is_valid_utf8(*name)) return refuse("Invalid config filename");
        // Version 3 names carry the position, and version 2 the bare name. For paths x/a.json and
        // y/a.json, version 3 wants "0:a.json" then "1:a.json", while version 2 wants "a.json"
        // twice, so it finds a duplicate and refuses.
        const std::string wanted = record.version == 3 ? std::to_string(i) + ":" + *name : *name;
        const BackupFile* match = nullptr;
        for (const auto& f : files) {
            if (f.name != wanted) continue;
            if (match) return refuse("Backup contains unexpected or duplicate config filenames");
            match = &f;
        }
        if (!match) return refuse("Backup contains unexpected or duplicate config filenames");
        // Content that was null at backup time is handed back as null.
        entries.push_back({paths[i], match->content});
    }
    return entries;
}

}  // namespace norvex::config_file
