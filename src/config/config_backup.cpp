/*
 * Writes and reads backup records, which are JSON documents holding a client's config files at one
 * moment. Writing builds a `RecordView` of borrowed texts and runs `emit_record` twice: once to
 * measure it and check its UTF-8, then into a `RecordWriter`. That writer streams into a new
 * private file, created through `create_private_with` in a folder opened without following links.
 * Reading goes through `load_backup`, which keeps the path inside the backup folder, bounds the
 * size, decodes strictly, and checks that version, id and file name agree. `read_backup_files_at`
 * then matches the stored files to the caller's paths.
 */
#include "config/config_backup.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <limits>

#include "formats/json_reader.hpp"
#include "formats/json_text.hpp"
#include "config/config_internal.hpp"
#include "config/config_paths.hpp"

namespace norvex::config_file {

namespace {

using detail::Fd;

// Returned for any text that is not UTF-8 or does not parse as an object whose required members
// have the right types.
constexpr std::string_view kLegacy =
    "Backup has no valid Norvex metadata; legacy backups cannot be restored automatically";
constexpr std::string_view kNameMismatch = "Backup metadata does not match its managed filename";

std::unexpected<std::string> refuse(std::string_view message) { return std::unexpected(std::string(message)); }

// An absent or null member gives no value and leaves `ok` as it is. A present non-string clears
// `ok` and gives no value. Because `ok` is tested on return, a caller passing an already-false
// `ok` gets no value.
std::optional<std::string> optional_string(const nlohmann::json& obj, const char* key, bool& ok) {
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) ok = false;
    return ok ? std::optional<std::string>(it->get<std::string>()) : std::nullopt;
}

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
    if (it->is_number_unsigned()) {
        const auto v = it->get<std::uint64_t>();
        // A non-negative value can only break the upper bound. For example, 4294967296 into the
        // `std::uint32_t` `version` is refused.
        if (v > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return false;
        out = static_cast<T>(v);
        return true;
    }
    if (it->is_number_integer()) {
        const auto v = it->get<std::int64_t>();
        // A negative value can only break the lower bound. For an unsigned `T` that minimum is 0,
        // so any negative number is refused.
        if (v < static_cast<std::int64_t>(std::numeric_limits<T>::min())) return false;
        out = static_cast<T>(v);
        return true;
    }
    // Floating-point numbers, strings and every other type end here as missing.
    return false;
}

std::optional<std::string> canonical(const fs::path& path, int& err) {
    // `realpath` resolves every link and each `.` and `..`, and returns memory from malloc. The
    // text is copied before that memory is freed, and on failure `errno` is saved into `err` for
    // the caller's message.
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
    // A file that did not exist is written as JSON null, which `decode_backup` reads back as no
    // content.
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
    // A record with no `files` is written with an empty array rather than without the member.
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
    // For example, timestamp 42 and id `u` give `42_u.backup`. `load_backup` rebuilds this name to
    // check that a record lies under its own name.
    return std::to_string(timestamp) + "_" + std::string(backup_id) + ".backup";
}

namespace {

// What a record holds, by reference: the texts stay where the caller keeps them.
struct RecordView {
    std::uint32_t version = BACKUP_VERSION;
    std::string_view backup_id;
    std::string_view client_id;
    std::string_view client_name;
    std::int64_t timestamp = 0;
    std::string_view content;
    struct File {
        std::string_view name;
        const std::string* content;  // null: the file did not exist
    };
    std::vector<File> files;
};

// Hands the record's compact JSON to `emit` piece by piece, members in declaration order; the texts go out
// as views of themselves. False when a text is not UTF-8.
template <class Emit>
bool emit_record(const RecordView& record, Emit&& emit) {
    const formats::JsonTextOptions strict;
    const auto string = [&](std::string_view text) {
        // `json_string_pieces` returns npos when it encoded the whole text. Any other value counts
        // as a failure and stops the record at that point.
        return formats::json_string_pieces(text, strict, emit) == std::string_view::npos;
    };
    // 24 bytes hold any 64-bit integer in decimal with its sign, which is at most 20 characters,
    // so `to_chars` cannot run out of room.
    char number[24];
    const auto integer = [&](auto value) {
        // The piece points into `number`, so `emit` must use or copy it before the next integer
        // overwrites the buffer.
        emit(std::string_view(number, static_cast<std::size_t>(std::to_chars(number, number + sizeof number, value).ptr - number)));
    };
    emit("{\"version\":");
    integer(record.version);
    emit(",\"backup_id\":");
    if (!string(record.backup_id)) return false;
    emit(",\"client_id\":");
    if (!string(record.client_id)) return false;
    emit(",\"client_name\":");
    if (!string(record.client_name)) return false;
    emit(",\"timestamp\":");
    integer(record.timestamp);
    emit(",\"content\":");
    if (!string(record.content)) return false;
    emit(",\"files\":[");
    for (std::size_t i = 0; i < record.files.size(); ++i) {
        // The first file has no leading comma, so two files give `[{...},{...}]`.
        emit(i == 0 ? "{\"name\":" : ",{\"name\":");
        if (!string(record.files[i].name)) return false;
        emit(",\"content\":");
        // A null pointer marks a file that did not exist and is written as JSON null.
        if (!record.files[i].content) {
            emit("null");
        } else if (!string(*record.files[i].content)) {
            return false;
        }
        emit("}");
    }
    emit("]}");
    return true;
}

constexpr std::string_view kNotUtf8 = "Cannot encode backup: text is not valid UTF-8";

RecordView view_of(const BackupRecord& record) {
    // The view borrows every text from `record`, which must outlive it.
    RecordView view{record.version, record.backup_id, record.client_id, record.client_name,
                    record.timestamp, record.content, {}};
    if (record.files) {
        view.files.reserve(record.files->size());
        for (const auto& f : *record.files) view.files.push_back({f.name, f.content ? &*f.content : nullptr});
    }
    return view;
}

// Copies small pieces into one buffer and sends large runs straight from where they lie.
class RecordWriter {
public:
    RecordWriter(int fd, const ConfigIo& io) : fd_(fd), io_(io) { buffer_.reserve(kBuffer); }

    void operator()(std::string_view piece) {
        // After the first write error, every later piece is dropped and `finish` reports that
        // first error.
        if (error_) return;
        // A piece of 16 KiB or more is written straight from its own memory. The buffer is flushed
        // first so the bytes keep their order.
        if (piece.size() >= kDirect) {
            flush();
            if (!error_) error_ = io_.ops->write(fd_, piece);
            return;
        }
        // Flushing before an overflow keeps the buffer within its reserved 64 KiB. For example, 60
        // KiB held plus a 5 KiB piece sends the 60 KiB first.
        if (buffer_.size() + piece.size() > kBuffer) flush();
        buffer_.append(piece);
    }

    // Must run once all pieces are emitted; without it the last buffered bytes never reach the
    // file.
    std::error_code finish() {
        flush();
        return error_;
    }

private:
    static constexpr std::size_t kBuffer = 64 * 1024;
    static constexpr std::size_t kDirect = 16 * 1024;

    void flush() {
        if (!error_ && !buffer_.empty()) error_ = io_.ops->write(fd_, buffer_);
        // The buffer is cleared even after a failed write, since nothing more will be written.
        buffer_.clear();
    }

    int fd_;
    const ConfigIo& io_;
    std::string buffer_;
    std::error_code error_;
};

// The body of persist_backup over texts the caller keeps.
ConfigResult<BackupInfo> persist_view(const fs::path& dir, const Client& client, std::string_view content,
                                      std::vector<RecordView::File> files, const ConfigIo& io) {
    // The guard walks up from a probe name inside `dir`, so `dir` and each of its ancestors are
    // checked for links. The probe name itself need not exist.
    if (auto guard = ensure_regular_path(dir / ".path-check"); !guard) return std::unexpected(guard.error());
    struct stat st {};
    // Refuses `dir` as a link even where the guard tolerates one, such as a backup folder of
    // `/tmp` on a system where that path is a link.
    if (::lstat(dir.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return refuse("Backup directory must not be a symlink");
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return std::unexpected("Cannot create backup directory: " + os_error_text(ec));
    // The folder is opened once without following links, so the mode, the record and the flush all reach the
    // folder that was checked.
    Fd dirfd(detail::open_dir(dir));
    // The mode is set on every call, so an existing folder is also narrowed to owner-only access.
    if (!dirfd.ok() || ::fchmod(dirfd.get(), 0700) != 0) return std::unexpected(os_error_text(errno));

    const std::string backup_id = new_uuid_v4();
    // The timestamp is read once and used for both the record and its file name, so
    // `load_backup`'s name check holds.
    const RecordView record{BACKUP_VERSION, backup_id, client.id, client.name, io.now_seconds(), content,
                            std::move(files)};
    // Measured first, so a record that is too large or not UTF-8 never reaches the disk.
    std::size_t size = 0;
    if (!emit_record(record, [&](std::string_view piece) { size += piece.size(); })) return refuse(kNotUtf8);
    // The limit applies to the exact encoded size, the same bound that `load_backup` later reads
    // within.
    if (size > BACKUP_SIZE_LIMIT) return refuse("Encoded backup exceeds safety limit");

    const fs::path path = dir / backup_file_name(record.timestamp, backup_id);
    // `create_private_with` opens with O_EXCL, so an existing name is never overwritten. It
    // removes the file again if the write or the sync fails.
    auto created = detail::create_private_with(
        dirfd.get(), backup_file_name(record.timestamp, backup_id),
        [&](int fd) {
            RecordWriter writer(fd, io);
            // The measuring pass already checked UTF-8 over the same texts, so the return value is
            // not needed here.
            emit_record(record, writer);
            return writer.finish();
        },
        io);
    if (!created) return std::unexpected(created.error());
    // Syncing the folder makes the new entry itself durable. If that fails, the file stays and its
    // path is reported.
    if (auto err = io.ops->sync(dirfd.get())) {
        return std::unexpected("Backup file retained at " + display_path(path) +
                               ", but directory persistence failed: " + os_error_text(err));
    }
    return BackupInfo{backup_id, client.id, client.name, record.timestamp, display_path(path)};
}

// "<position>:<file name>" for each entry.
ConfigResult<std::vector<std::string>> snapshot_names(const std::vector<FileEntry>& entries) {
    std::vector<std::string> names;
    names.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        auto name = file_name_of(entries[i].path);
        // A path whose last part names no entry, such as one ending in `..`, or a name that is not
        // UTF-8 refuses the whole set.
        if (!name || !is_valid_utf8(*name)) return refuse("Invalid config filename");
        // For example, `/h/a.json` first gives `0:a.json`. The position keeps two entries with the
        // same file name in different folders apart, and `read_backup_files_at` matches version 3
        // records by this full text.
        names.push_back(std::to_string(i) + ":" + *name);
    }
    return names;
}

}  // namespace

ConfigResult<std::string> encode_backup(const BackupRecord& record) {
    std::string out;
    std::size_t size = 0;
    const RecordView view = view_of(record);
    // The first pass measures and checks UTF-8. The second can therefore append into memory
    // reserved to the exact size, and its result needs no check.
    if (!emit_record(view, [&](std::string_view piece) { size += piece.size(); })) return refuse(kNotUtf8);
    out.reserve(size);
    emit_record(view, [&](std::string_view piece) { out.append(piece); });
    return out;
}

ConfigResult<BackupRecord> decode_backup(std::string_view text) {
    // The reader refuses repeated keys instead of letting a later value overwrite an earlier one.
    auto parsed = formats::read_json(text, formats::JsonSyntax::Json, formats::DuplicateKeys::RejectRepeats);
    if (!parsed || !parsed->is_object()) return refuse(kLegacy);
    const nlohmann::json& obj = *parsed;
    BackupRecord record;
    // The `&&` chain stops at the first missing or mistyped member. Fields already filled in are
    // discarded along with `record`.
    bool ok = required_integer(obj, "version", record.version) && required_string(obj, "backup_id", record.backup_id) &&
              required_string(obj, "client_id", record.client_id) &&
              required_string(obj, "client_name", record.client_name) &&
              required_integer(obj, "timestamp", record.timestamp) && required_string(obj, "content", record.content);
    if (!ok) return refuse(kLegacy);
    // A missing or null `files` member leaves `files` empty as an optional. `load_backup` accepts
    // that only for version 1.
    if (auto files = obj.find("files"); files != obj.end() && !files->is_null()) {
        if (!files->is_array()) return refuse(kLegacy);
        std::vector<BackupFile> list;
        for (const auto& element : *files) {
            BackupFile file;
            if (!element.is_object() || !required_string(element, "name", file.name)) return refuse(kLegacy);
            // `ok` is still true at this point, since any earlier false has already returned. A
            // mistyped `content` is the only thing that clears it.
            file.content = optional_string(element, "content", ok);
            if (!ok) return refuse(kLegacy);
            list.push_back(std::move(file));
        }
        record.files = std::move(list);
    }
    return record;
}

ConfigResult<fs::path> backup_root(const std::optional<fs::path>& data_dir) {
    // Nothing is created or checked on disk here.
    if (!data_dir) return refuse("Data directory unavailable");
    return *data_dir / "backups";
}

ConfigResult<BackupInfo> persist_backup(const fs::path& dir, const Client& client, std::string content,
                                        std::vector<BackupFile> files, const ConfigIo& io) {
    std::vector<RecordView::File> views;
    views.reserve(files.size());
    // The views point into `files` and `content`, which both live until `persist_view` returns.
    for (const auto& f : files) views.push_back({f.name, f.content ? &*f.content : nullptr});
    return persist_view(dir, client, content, std::move(views), io);
}

ConfigResult<std::vector<BackupFile>> snapshot_files(const std::vector<FileEntry>& entries) {
    auto names = snapshot_names(entries);
    if (!names) return std::unexpected(names.error());
    std::vector<BackupFile> files;
    files.reserve(entries.size());
    // The names are moved out of the local list and the texts are copied from the const entries,
    // so the result owns everything.
    for (std::size_t i = 0; i < entries.size(); ++i) files.push_back({std::move((*names)[i]), entries[i].text});
    return files;
}

ConfigResult<BackupInfo> snapshot_backup(const fs::path& dir, const Client& client, const std::vector<FileEntry>& entries,
                                         const ConfigIo& io) {
    // The record is written from the entries' own texts; nothing is copied for it.
    auto names = snapshot_names(entries);
    if (!names) return std::unexpected(names.error());
    std::vector<RecordView::File> files;
    files.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i)
        files.push_back({(*names)[i], entries[i].text ? &*entries[i].text : nullptr});
    // With no entries, or a missing first file, the top-level content is empty. The file list
    // still records which files existed.
    const std::string_view content = entries.empty() || !entries.front().text ? std::string_view() : *entries.front().text;
    return persist_view(dir, client, content, std::move(files), io);
}

ConfigResult<BackupInfo> create_client_backup(const Environment& env, const fs::path& dir, const Client& client,
                                              const ConfigIo& io) {
    auto paths = client_config_paths(env, client);
    if (!paths) return std::unexpected(paths.error());
    std::vector<FileEntry> entries;
    for (const auto& path : *paths) {
        // A missing file is recorded as having no content. Any other read failure, including a
        // refused link, stops the backup before anything is written.
        auto text = read_optional(path);
        if (!text) return std::unexpected(text.error());
        entries.push_back({path, std::move(*text)});
    }
    return snapshot_backup(dir, client, entries, io);
}

ConfigResult<std::pair<BackupInfo, BackupRecord>> load_backup(const fs::path& dir, const fs::path& record_path) {
    if (auto guard = ensure_regular_path(dir / ".path-check"); !guard) return std::unexpected(guard.error());
    int err = 0;
    // Both sides are canonicalised before they are compared, so a record named through `..` is
    // judged by where it really lies.
    auto canonical_dir = canonical(dir, err);
    if (!canonical_dir) return std::unexpected("Cannot resolve backup directory: " + os_error_text(err));
    struct stat st {};
    // `lstat` on the named path refuses a record that is itself a link, is not a regular file, or
    // lacks the `.backup` extension, before the path is resolved.
    if (::lstat(record_path.c_str(), &st) != 0) return std::unexpected("Cannot inspect backup: " + os_error_text(errno));
    if (!S_ISREG(st.st_mode) || extension_of(record_path) != "backup") return refuse("Not a managed regular backup file");
    auto canonical_record = canonical(record_path, err);
    if (!canonical_record) return std::unexpected("Cannot resolve backup: " + os_error_text(err));
    auto parent = parent_of(*canonical_record);
    // Only direct children of the backup folder pass. A record in a subfolder fails the parent
    // comparison.
    if (!parent || !same_path(*parent, *canonical_dir)) return refuse("Backup path is outside the managed backup directory");

    // The canonical path has no link left in it; O_NOFOLLOW refuses one put in the record's place since.
    int raw;
    do {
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
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(os_error_text(errno));
    if (!S_ISREG(st.st_mode)) return refuse("Not a managed regular backup file");
    // Checked again on the open descriptor, because the file may have changed since the `lstat`.
    if (static_cast<std::uint64_t>(st.st_size) > BACKUP_SIZE_LIMIT) return refuse("Backup exceeds safety limit");
    // The size is only the first buffer size. `read_bounded` stops one byte past the limit, so a
    // file that grew is caught on the next line.
    auto text = detail::read_bounded(fd.get(), BACKUP_SIZE_LIMIT, static_cast<std::size_t>(st.st_size));
    if (!text) return std::unexpected(os_error_text(text.error()));
    if (text->size() > BACKUP_SIZE_LIMIT) return refuse("Backup exceeds safety limit");
    // Invalid UTF-8 gets the same refusal text as a failed parse.
    if (!is_valid_utf8(*text)) return refuse(kLegacy);

    auto record = decode_backup(*text);
    if (!record) return std::unexpected(record.error());
    // Version 1 may lack `files`, while versions 2 and 3 must have it. The file's own name must
    // equal the one rebuilt from its timestamp and id: a record with timestamp 42 and id `u` must
    // be stored as `42_u.backup`.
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
    // A record of another client is refused before any of its content is used.
    if (record.client_id != client.id) return refuse("Backup belongs to another client");
    if (record.version == 1) {
        // Version 1 holds a single text, so it can restore exactly one path.
        if (paths.size() != 1) return refuse("Legacy single-file backup cannot restore a multi-file client safely");
        return std::vector<FileEntry>{{paths.front(), record.content}};
    }
    const auto& files = *record.files;
    // Counts must match before names are compared, so an extra stored file is refused even when
    // every path finds a match.
    if (files.size() != paths.size()) return refuse("Backup file set does not match this client");
    std::vector<FileEntry> entries;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        auto name = file_name_of(paths[i]);
        if (!name || !is_valid_utf8(*name)) return refuse("Invalid config filename");
        // Version 3 names carry the position, so the second path `/h/b.json` looks for `1:b.json`.
        // Version 2 names are the bare file name.
        const std::string wanted = record.version == 3 ? std::to_string(i) + ":" + *name : *name;
        const BackupFile* match = nullptr;
        for (const auto& f : files) {
            if (f.name != wanted) continue;
            // Every stored file is scanned, so a name stored twice is refused rather than its
            // first copy being used.
            if (match) return refuse("Backup contains unexpected or duplicate config filenames");
            match = &f;
        }
        if (!match) return refuse("Backup contains unexpected or duplicate config filenames");
        entries.push_back({paths[i], match->content});
    }
    return entries;
}

}  // namespace norvex::config_file
