/*
 * Keeps, per client, a private record of what the program wrote into that client's configuration
 * files, and uses it to apply, report and undo that change. A Store lives under
 * backup_root/integrations/<client id> and holds a record file, a snapshots folder of file lists
 * and a recovery folder for transactions. load checks the record against the client and its path
 * scope, and load_with_legacy falls back to an older path layout. apply_owned_with_reconnect
 * checks the owner, takes or migrates a baseline, writes the changes as a transaction, re-reads
 * the files and saves the record, rolling back on failure. scoped_state_at derives the shown
 * state, and disable_at writes the baseline back the same way.
 */
#include "integration/integration.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <limits>

#include "adapters/codex_default.hpp"
#include "adapters/desktop_adapters.hpp"
#include "formats/json_reader.hpp"
#include "formats/json_text.hpp"
#include "config/config_backup.hpp"
#include "config/config_paths.hpp"

namespace norvex::integration {

namespace cf = config_file;

namespace {

// Wraps a message as the error alternative of a ConfigResult.
std::unexpected<std::string> fail(std::string_view text) { return std::unexpected(std::string(text)); }

// Only these client types get an integration store; Store::open refuses any other type.
constexpr std::array<std::string_view, 16> kStoreTypes{
    "claude-code", "codex",         "codex-desktop",   "gemini-cli",     "opencode",       "opencode-desktop",
    "kimi-cli",    "kilo",          "hermes",          "openclaw",       "grok-build",     "antigravity-cli",
    "claude-desktop", "deepseek-harness", "workbuddy", "workbuddy-ai",
};

// The lists are compared position by position, so the same paths in another order do not match.
bool same_paths(const std::vector<fs::path>& a, const std::vector<fs::path>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (!cf::same_path(a[i], b[i])) return false;
    }
    return true;
}

// Takes the first n entries, or all of them when there are fewer. A three-entry list with n = 2
// gives two entries; with n = 5 it gives all three.
FileList head(const FileList& files, std::size_t n) { return FileList(files.begin(), files.begin() + std::min(n, files.size())); }

// Opens a folder without following a link in its place.
int open_folder(const fs::path& dir) {
    int fd;
    do {
        // O_NOFOLLOW makes the open fail when the last component is a symbolic link, and
        // O_DIRECTORY makes it fail on a non-folder. Only an interrupted call is retried.
        fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Creates the folder private from the start (never wider, not even for a moment) and proves afterwards that
// what is there is our own folder and private. An older, looser folder is tightened through the open handle.
bool ensure_private_folder(const fs::path& dir) {
    // EEXIST is accepted because the existing folder is checked next through an open handle.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
    const int fd = open_folder(dir);
    if (fd < 0) return false;
    struct stat st {};
    // The checks run on the opened descriptor, so they concern the very folder that was opened. It
    // must be a folder owned by the effective user.
    bool ok = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
    // The mask keeps setuid, setgid and sticky bits as well, so any mode other than exactly 0700
    // is tightened and then checked again.
    if (ok && (st.st_mode & 07777) != 0700) {
        ok = ::fchmod(fd, 0700) == 0 && ::fstat(fd, &st) == 0 && (st.st_mode & 07777) == 0700;
    }
    ::close(fd);
    return ok;
}

// The store's folders (and any missing folder above them) exist and are private.
bool ensure_store_folders(const Store& store, std::initializer_list<fs::path> inside) {
    // The store folder is <root>/integrations/<id>, so its parent is the integrations folder and
    // the grandparent is the root.
    const auto integrations = cf::parent_of(store.dir());
    if (!integrations) return false;
    if (auto root = cf::parent_of(*integrations); root && !root->empty()) {
        struct stat st {};
        if (::lstat(root->c_str(), &st) != 0) {
            // Missing folders above the store are made private too.
            std::vector<fs::path> missing;
            // Walks upward, collecting each missing ancestor, until one exists or no parent is
            // left.
            for (auto p = std::optional<fs::path>(*root); p && !p->empty(); p = cf::parent_of(*p)) {
                if (::lstat(p->c_str(), &st) == 0) break;
                missing.push_back(*p);
            }
            // Folders are created outermost first, so each mkdir finds its parent. With root a/b/c
            // and only a present, a/b is made, then a/b/c.
            for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
                if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) return false;
            }
        }
    }
    // The integrations folder, the store folder and each inner folder must all pass, in that
    // order.
    if (!ensure_private_folder(*integrations) || !ensure_private_folder(store.dir())) return false;
    for (const auto& dir : inside) {
        if (!ensure_private_folder(dir)) return false;
    }
    return true;
}

bool exists_at(const fs::path& path) {
    struct stat st {};
    // Anything but a clean "not found" counts as present, including a dangling link or a
    // permission error, so callers treat an unreadable path as existing.
    return ::lstat(path.c_str(), &st) == 0 || errno != ENOENT;
}

const nlohmann::json* member(const nlohmann::json& obj, std::string_view key) {
    // Returns a pointer into obj, or null when the key is absent; it stays valid only as long as
    // obj does.
    auto it = obj.find(std::string(key));
    return it == obj.end() ? nullptr : &*it;
}

}  // namespace

// ---- record ----------------------------------------------------------------------------------------------------

std::optional<std::string> encode_record(const Record& record) {
    // Paths are stored as their native byte strings, and the owner key is left out when there is
    // no owner.
    Json out = Json::object();
    out["version"] = record.version;
    out["client_id"] = record.client_id;
    out["client_type"] = record.client_type;
    Json paths = Json::array();
    for (const auto& p : record.paths) {
        if (!cf::is_valid_utf8(p.native())) return std::nullopt;
        paths.push_back(p.native());
    }
    out["paths"] = std::move(paths);
    out["baseline"] = record.baseline;
    out["applied"] = record.applied;
    out["active"] = record.active;
    if (record.owner) out["owner"] = *record.owner;
    // Any text field that is not valid UTF-8 makes the whole record unencodable.
    for (const std::string* text : {&record.client_id, &record.client_type, &record.baseline, &record.applied}) {
        if (!cf::is_valid_utf8(*text)) return std::nullopt;
    }
    if (record.owner && !cf::is_valid_utf8(*record.owner)) return std::nullopt;
    return formats::json_text(out);
}

std::optional<Record> decode_record(std::string_view text) {
    // Duplicate keys are rejected, so no field can be read with two values.
    auto parsed = formats::read_json(text, formats::JsonSyntax::Json, formats::DuplicateKeys::Reject);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const nlohmann::json& obj = *parsed;
    static constexpr std::array<std::string_view, 8> kKeys{"version",  "client_id", "client_type", "paths",
                                                           "baseline", "applied",   "active",      "owner"};
    // Any key outside the known eight makes the record unreadable.
    for (auto it = obj.begin(); it != obj.end(); ++it) {
        if (std::find(kKeys.begin(), kKeys.end(), it.key()) == kKeys.end()) return std::nullopt;
    }
    const auto* version = member(obj, "version");
    const auto* client_id = member(obj, "client_id");
    const auto* client_type = member(obj, "client_type");
    const auto* paths = member(obj, "paths");
    const auto* baseline = member(obj, "baseline");
    const auto* applied = member(obj, "applied");
    const auto* active = member(obj, "active");
    const auto* owner = member(obj, "owner");
    // The version must be an unsigned JSON integer that fits 32 bits, so -1 or 4294967296 is
    // rejected.
    if (!version || !version->is_number_unsigned() ||
        version->get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max()) {
        return std::nullopt;
    }
    // Every field is required with its exact type. The exception is owner, which may be absent but
    // must be a string when present.
    if (!client_id || !client_id->is_string() || !client_type || !client_type->is_string() || !paths ||
        !paths->is_array() || !baseline || !baseline->is_string() || !applied || !applied->is_string() || !active ||
        !active->is_boolean() || (owner && !owner->is_string())) {
        return std::nullopt;
    }
    Record record;
    record.version = static_cast<std::uint32_t>(version->get<std::uint64_t>());
    record.client_id = client_id->get<std::string>();
    record.client_type = client_type->get<std::string>();
    for (const auto& p : *paths) {
        // A single non-string path rejects the whole record.
        if (!p.is_string()) return std::nullopt;
        record.paths.emplace_back(p.get<std::string>());
    }
    record.baseline = baseline->get<std::string>();
    record.applied = applied->get<std::string>();
    record.active = active->get<bool>();
    if (owner) record.owner = owner->get<std::string>();
    return record;
}

ConfigResult<void> validate_client_id(std::string_view id) {
    // The id must be 1 to 128 ASCII letters, digits, '-' or '_', so it is always one plain folder
    // name; "../x" and "a/b" are refused.
    if (id.empty() || id.size() > 128) return fail(BAD_ID_TEXT);
    for (unsigned char c : id) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!ok) return fail(BAD_ID_TEXT);
    }
    return {};
}

bool has_integration_store(std::string_view client_type) {
    return std::find(kStoreTypes.begin(), kStoreTypes.end(), client_type) != kStoreTypes.end();
}

// ---- store -----------------------------------------------------------------------------------------------------

ConfigResult<Store> Store::open(const fs::path& backup_root, const Client& client, std::vector<fs::path> paths) {
    // The id is validated before it is used as a path component.
    if (auto id = validate_client_id(client.id); !id) return std::unexpected(id.error());
    if (!has_integration_store(client.client_type)) return fail(UNSUPPORTED_TEXT);
    Store store(backup_root / "integrations" / client.id, client, std::move(paths));
    // The record path is checked before any read or write, and a failed check reports damage.
    if (!cf::ensure_regular_path(store.record_path())) return fail(DAMAGED_TEXT);
    return store;
}

ConfigResult<std::optional<Record>> Store::load() const {
    auto text = cf::read_optional(record_path());
    // The outer result fails on a read error, while an empty inner value means no record file,
    // which is not an error.
    if (!text) return fail(DAMAGED_TEXT);
    if (!*text) return std::optional<Record>{};
    // The record file must be private before its content is used.
    if (!private_file(record_path())) return fail(DAMAGED_TEXT);
    auto record = decode_record(**text);
    // The record must be version 1 and written for this very client and this exact path list;
    // anything else is damage.
    if (!record || record->version != 1 || record->client_id != client_.id ||
        record->client_type != client_.client_type || !same_paths(record->paths, paths_)) {
        return fail(DAMAGED_TEXT);
    }
    // Both snapshots the record names must load, so a record pointing at a missing or unreadable
    // snapshot counts as damaged.
    if (auto b = files(record->baseline); !b) return std::unexpected(b.error());
    if (auto a = files(record->applied); !a) return std::unexpected(a.error());
    return std::optional<Record>(std::move(*record));
}

ConfigResult<std::optional<Record>> Store::load_with_legacy() const {
    auto first = load();
    if (first) return first;
    // When the current layout fails and an older path list exists, the same id folder is opened
    // again and checked against those older paths. Without an older list, the first error is
    // returned.
    auto older = cf::previous_paths(client_, paths_);
    if (!older) return first;
    auto integrations = cf::parent_of(dir_);
    auto root = integrations ? cf::parent_of(*integrations) : std::nullopt;
    // The root is found again by two parent steps, the reverse of open's root/integrations/id.
    if (!root) return fail(DAMAGED_TEXT);
    auto legacy = Store::open(*root, client_, std::move(*older));
    if (!legacy) return std::unexpected(legacy.error());
    return legacy->load();
}

ConfigResult<FileList> Store::files(std::string_view name) const {
    const std::string text(name);
    // The name must be its own bare file name, so "../r" or "x/y" cannot reach outside the
    // snapshots folder.
    if (!cf::is_valid_utf8(text) || cf::file_name_of(fs::path(text)) != text) return fail(DAMAGED_TEXT);
    const fs::path path = snapshots_dir() / text;
    if (!private_file(path)) return fail(DAMAGED_TEXT);
    // Any read failure of the snapshot is reported as damage, whatever the cause.
    auto files = cf::read_backup_files_at(snapshots_dir(), path, client_, paths_);
    if (!files) return fail(DAMAGED_TEXT);
    return std::move(*files);
}

// Writes a file list as a new snapshot and returns only its file name, which is what records
// store.
ConfigResult<std::string> Store::snapshot(const FileList& files, const ConfigIo& io) const {
    // The store folder path is checked through a probe name inside it before any folder is
    // created.
    if (!cf::ensure_regular_path(dir_ / ".path-check")) return fail(DAMAGED_TEXT);
    if (!ensure_store_folders(*this, {snapshots_dir()})) return fail(CANNOT_SAVE_TEXT);
    auto info = cf::snapshot_backup(snapshots_dir(), client_, files, io);
    if (!info) return fail(CANNOT_SAVE_TEXT);
    auto name = cf::file_name_of(fs::path(info->file_path));
    if (!name || !cf::is_valid_utf8(*name)) return fail(CANNOT_SAVE_TEXT);
    return std::move(*name);
}

ConfigResult<ConfigTransaction> Store::save(const Record& record, const ConfigIo& io) const {
    // The current record text, or its absence, becomes the prior content of the single
    // replacement.
    auto current = cf::read_optional(record_path());
    if (!current) return fail(CANNOT_SAVE_TEXT);
    auto json = encode_record(record);
    if (!json) return fail(CANNOT_SAVE_TEXT);
    if (!cf::ensure_regular_path(dir_ / ".path-check") || !ensure_store_folders(*this, {recovery_dir()})) {
        return fail(CANNOT_SAVE_TEXT);
    }
    // The record is written through a transaction, so PendingIntegration::rollback can undo it
    // together with the files.
    auto tx = cf::replace_transaction(recovery_dir(), client_, {{record_path(), std::move(*current), std::move(*json)}}, io);
    if (!tx) return fail(CANNOT_SAVE_TEXT);
    return std::move(*tx);
}

ConfigResult<void> private_file(const fs::path& path) {
    if (!cf::ensure_regular_path(path)) return fail(DAMAGED_TEXT);
    struct stat st {};
    // lstat does not follow links, so a link is not a regular file here. Any group or other
    // permission bit means damage: 0644 fails, 0600 passes.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 0077) != 0) return fail(DAMAGED_TEXT);
    return {};
}

ConfigResult<FileList> current_files(const std::vector<fs::path>& paths) {
    FileList out;
    out.reserve(paths.size());
    for (const auto& path : paths) {
        auto text = cf::read_optional(path);
        if (!text) return fail(DAMAGED_TEXT);
        // Entries follow the order of paths; a missing file becomes an entry with no text, so
        // presence is compared along with content.
        out.push_back({path, std::move(*text)});
    }
    return out;
}

bool same_files(const FileList& a, const FileList& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Order matters; entries match only with the same path and identical text, which includes
        // both being absent.
        if (!cf::same_path(a[i].path, b[i].path) || a[i].text != b[i].text) return false;
    }
    return true;
}

bool matches_applied(std::string_view client_type, const FileList& current, const FileList& applied) {
    // For Codex Desktop with three files, the first two must be identical. The third, the user's
    // default Codex file, only has to pass the adapter's check, so the user's own edits there
    // still count as matching.
    if (client_type == "codex-desktop" && current.size() == 3) {
        return applied.size() == 3 && same_files(head(current, 2), head(applied, 2)) &&
               cf::same_path(current[2].path, applied[2].path) &&
               adapters::codex_default::matches(current[2].text, applied[2].text);
    }
    return same_files(current, applied);
}

// ---- applying --------------------------------------------------------------------------------------------------

ConfigResult<void> PendingIntegration::rollback(const ConfigIo& io) && {
    // Both rollbacks are tried, even when the first fails, and one error is reported if either
    // failed.
    const bool files_back = config.rollback(io).has_value();
    const bool record_back = record.rollback(io).has_value();
    if (!files_back || !record_back) return fail(CANNOT_SAVE_TEXT);
    return {};
}

ConfigResult<void> require_owner(const Environment& env, const fs::path& backup_root, const Client& client,
                                 std::string_view owner) {
    auto paths = cf::client_config_paths(env, client);
    if (!paths) return fail(DAMAGED_TEXT);
    auto store = Store::open(backup_root, client, std::move(*paths));
    if (!store) return std::unexpected(store.error());
    auto record = store->load_with_legacy();
    if (!record) return std::unexpected(record.error());
    // No record, or an inactive one, lets anyone go on; an active record must name this owner, so
    // an active record without an owner blocks everyone.
    if (!*record || !(*record)->active) return {};
    if ((*record)->owner && *(*record)->owner == owner) return {};
    return fail(OTHER_OWNER_TEXT);
}

namespace {

// What the baseline step decides: the baseline snapshot's name, an extra change for a file outside the scope,
// and which files the reconnect backup must hold when they differ from the scope's.
struct BaselineStep {
    std::string baseline;
    // Set when a file outside the new scope must change in the same transaction as the scope's
    // files.
    std::optional<cf::ChangeEntry> extra;
    // Set only by the renamed-entry-file branch, to the record's older paths.
    std::optional<std::vector<fs::path>> backup_paths;
};

// A record written for another file layout than the scope: migrate its baseline to the scope's layout.
ConfigResult<BaselineStep> migrate_layout(const fs::path& backup_root, const Store& store, const Record& record,
                                          const FileList& current, std::string_view owner, bool confirmed,
                                          const ConfigIo& io) {
    const Client& client = store.client();
    const std::vector<fs::path>& scope = store.paths();
    // The old record's snapshots are read through a store opened with the record's own paths.
    auto old_store = Store::open(backup_root, client, record.paths);
    if (!old_store) return std::unexpected(old_store.error());
    auto old_baseline = old_store->files(record.baseline);
    if (!old_baseline) return std::unexpected(old_baseline.error());
    // last is what the program most recently left: the applied snapshot when active, otherwise the
    // baseline.
    auto last = old_store->files(record.active ? record.applied : record.baseline);
    if (!last) return std::unexpected(last.error());

    BaselineStep step;
    FileList baseline;
    // Three files down to two, so the default-provider option is gone. When the record is active,
    // the current files must match applied, and the adapter restores the default file as an extra
    // change in the same write.
    if (client.client_type == "codex-desktop" && scope.size() == 2 && record.paths.size() == 3) {
        auto now = current_files(record.paths);
        if (!now) return std::unexpected(now.error());
        if (!record.active) {
            if (!same_files(head(*now, 2), head(*last, 2))) return fail(CHANGED_TEXT);
        } else {
            if (!matches_applied(client.client_type, *now, *last)) return fail(CHANGED_TEXT);
            auto restored = adapters::codex_default::restore((*now)[2].text, (*old_baseline)[2].text, (*last)[2].text);
            if (!restored) return std::unexpected(restored.error());
            step.extra = cf::ChangeEntry{record.paths[2], (*now)[2].text, std::move(*restored)};
        }
        // The new baseline keeps the first two files of the old baseline.
        baseline = head(*old_baseline, 2);
    } else if (client.client_type == "codex-desktop" && scope.size() == 3 && record.paths.size() == 2) {
        // Two files up to three. This is allowed when the two files are exactly as the program
        // left them, or when the same owner confirmed a reconnect. The default file joins the
        // baseline as it is now.
        const bool untouched = last->size() == 2 && same_files(head(current, 2), *last);
        const bool reconnect = confirmed && record.owner && *record.owner == owner;
        if (!untouched && !reconnect) return fail(CHANGED_TEXT);
        baseline = *old_baseline;
        baseline.push_back(current[2]);
    } else {
        // The profile entry file had another name: put the older file back when only the program changed it.
        if (old_baseline->empty() || scope.empty() || old_baseline->size() != scope.size()) return fail(DAMAGED_TEXT);
        const FileEntry older = old_baseline->back();
        auto now = cf::read_optional(older.path);
        if (!now) return fail(DAMAGED_TEXT);
        if (last->empty()) return fail(DAMAGED_TEXT);
        // The older file goes back only if it still holds what the program last wrote and that
        // differs from its baseline. With baseline "A", written "B" and now "B", the extra change
        // is B to A; now "C" is left alone.
        if (*now == last->back().text && *now != older.text) {
            step.extra = cf::ChangeEntry{older.path, *now, older.text};
        }
        // The old baseline without its last file plus the scope's current last file becomes the
        // new baseline.
        baseline = head(*old_baseline, old_baseline->size() - 1);
        baseline.push_back(current.back());
        // Reconnect backups then capture the files of the record's older layout.
        step.backup_paths = record.paths;
    }
    // The migrated baseline is saved as a new snapshot in the scope's store.
    auto name = store.snapshot(baseline, io);
    if (!name) return std::unexpected(name.error());
    step.baseline = std::move(*name);
    return step;
}

// A first connection that ended between its baseline snapshot and its first record leaves `snapshots` without
// a record. Cleared only when each file in it is empty (ended before its first byte) or a snapshot of exactly
// the files as they are now, so nothing was written after it; anything else stays and means damaged.
bool clear_orphan_snapshots(const Store& store, const FileList& current) {
    const int fd = open_folder(store.snapshots_dir());
    if (fd < 0) return false;
    // After fdopendir succeeds, the descriptor belongs to the DIR and closedir closes it; fstatat
    // and unlinkat work inside the opened folder.
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return false;
    }
    std::vector<std::string> names;
    bool orphan = true;
    while (const dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat st {};
        // Any entry that is not a regular file, including a link, or that belongs to another user,
        // stops the clearing.
        if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
            st.st_uid != ::geteuid()) {
            orphan = false;
            break;
        }
        // An empty file passes without being read; a non-empty one must be a readable snapshot
        // equal to the current files.
        if (st.st_size != 0) {
            auto files = store.files(name);
            if (!files || !same_files(*files, current)) {
                orphan = false;
                break;
            }
        }
        names.push_back(std::move(name));
    }
    // Deletion starts only after every entry has passed, and it stops at the first failed unlink.
    for (std::size_t i = 0; orphan && i < names.size(); ++i) orphan = ::unlinkat(fd, names[i].c_str(), 0) == 0;
    ::closedir(dir);
    // rmdir fails while anything remains, so true means the folder is gone.
    return orphan && ::rmdir(store.snapshots_dir().c_str()) == 0;
}

}  // namespace

ConfigResult<PendingIntegration> apply_owned_with_reconnect(const Environment& env, const fs::path& backup_root,
                                                            const Client& client,
                                                            const std::vector<cf::WriteEntry>& changes,
                                                            std::string_view owner, bool confirmed_reconnect,
                                                            const ConfigIo& io) {
    // Ownership is checked before anything is read or written.
    if (auto allowed = require_owner(env, backup_root, client, owner); !allowed) return std::unexpected(allowed.error());
    auto all_paths = cf::client_config_paths(env, client);
    if (!all_paths) return fail(DAMAGED_TEXT);

    // Codex Desktop without the default-provider option covers only the program's own two files.
    std::vector<fs::path> scope = *all_paths;
    std::optional<std::optional<Record>> full_layout;
    // Two changes for Codex Desktop mean the default option is off. A record saved under the full
    // three-path layout is still looked up so it can be migrated, and the scope is cut to two
    // paths.
    if (client.client_type == "codex-desktop" && changes.size() == 2) {
        auto full = Store::open(backup_root, client, *all_paths);
        if (!full) return std::unexpected(full.error());
        auto found = full->load_with_legacy();
        if (!found) return std::unexpected(found.error());
        if (*found) full_layout = std::move(*found);
        scope.resize(std::min<std::size_t>(scope.size(), 2));
    }
    auto store = Store::open(backup_root, client, scope);
    if (!store) return std::unexpected(store.error());

    // The changes must cover the scope one to one, in the same order.
    if (changes.size() != scope.size()) return fail(DAMAGED_TEXT);
    for (std::size_t i = 0; i < scope.size(); ++i) {
        if (!cf::same_path(changes[i].path, scope[i])) return fail(DAMAGED_TEXT);
    }
    auto read = current_files(scope);
    if (!read) return std::unexpected(read.error());
    FileList current;
    for (std::size_t i = 0; i < scope.size(); ++i) {
        // Each file must still hold the text its change was computed from, or the call reports a
        // change.
        if ((*read)[i].text != changes[i].expected) return fail(CHANGED_TEXT);
        current.push_back({changes[i].path, changes[i].expected});
    }

    std::optional<Record> record;
    if (full_layout) {
        // A record found under the full layout takes precedence over one under the cut scope.
        record = std::move(*full_layout);
    } else {
        auto loaded = store->load_with_legacy();
        if (!loaded) return std::unexpected(loaded.error());
        record = std::move(*loaded);
    }
    // Whether a record existed before is kept for the Claude Desktop backup below.
    const bool had_record = record.has_value();

    BaselineStep step;
    if (!record) {
        // Snapshots without a record are not trusted, unless they are what a crash left behind.
        if (exists_at(store->snapshots_dir()) && !clear_orphan_snapshots(*store, current)) return fail(DAMAGED_TEXT);
        auto cleanup = [&](const std::optional<std::string>& name) {
            // Leave nothing that would make every later attempt look damaged: the snapshot folder is this
            // call's own, since none existed above.
            if (name) ::unlink((store->snapshots_dir() / *name).c_str());
            ::rmdir(store->snapshots_dir().c_str());
        };
        auto baseline = store->snapshot(current, io);
        if (!baseline) {
            cleanup(std::nullopt);
            return std::unexpected(baseline.error());
        }
        // The first record is inactive, with applied equal to baseline, and is saved before any
        // file changes.
        Record first{1, client.id, client.client_type, scope, *baseline, *baseline, false, std::string(owner)};
        auto saved = store->save(first, io);
        if (!saved) {
            cleanup(*baseline);
            return std::unexpected(saved.error());
        }
        step.baseline = *baseline;
    } else if (same_paths(record->paths, scope)) {
        auto last = store->files(record->active ? record->applied : record->baseline);
        if (!last) return std::unexpected(last.error());
        // The call may go on when the files are as last left, still match applied while active, or
        // the same owner confirmed a reconnect. The baseline stays unchanged, so disabling still
        // returns to the state before the first connection.
        const bool may_go_on = same_files(current, *last) ||
                               (record->active && matches_applied(client.client_type, current, *last)) ||
                               (confirmed_reconnect && record->owner && *record->owner == owner);
        if (!may_go_on) return fail(CHANGED_TEXT);
        step.baseline = record->baseline;
    } else {
        auto migrated = migrate_layout(backup_root, *store, *record, current, owner, confirmed_reconnect, io);
        if (!migrated) return std::unexpected(migrated.error());
        step = std::move(*migrated);
    }

    FileList applied;
    for (const auto& change : changes) applied.push_back({change.path, change.new_text});

    // A backup of what is about to be overwritten goes to backup_root on a confirmed reconnect, or
    // on any Claude Desktop run with an existing record. After a migration, backup_paths makes it
    // hold the older layout's files.
    if (confirmed_reconnect || (client.client_type == "claude-desktop" && had_record)) {
        FileList overwritten = current;
        if (step.backup_paths) {
            auto older = current_files(*step.backup_paths);
            if (!older) return std::unexpected(older.error());
            overwritten = std::move(*older);
        }
        if (!cf::snapshot_backup(backup_root, client, overwritten, io)) return fail(CANNOT_SAVE_TEXT);
    }

    // The applied snapshot is written before the files change, so the record can name it.
    auto applied_name = store->snapshot(applied, io);
    if (!applied_name) return std::unexpected(applied_name.error());

    ConfigResult<ConfigTransaction> written = std::unexpected(std::string());
    // With an extra change, each entry expects its change's old text and writes the new text
    // alongside the extra entry.
    if (!step.extra) {
        written = cf::write_transaction(store->recovery_dir(), client, changes, io);
    } else {
        std::vector<cf::ChangeEntry> entries;
        for (const auto& change : changes) entries.push_back({change.path, change.expected, change.new_text});
        entries.push_back(*step.extra);
        written = cf::replace_transaction(store->recovery_dir(), client, entries, io);
    }
    if (!written) return fail(CANNOT_SAVE_TEXT);

    // The files are re-read and must equal applied exactly before the active record is saved. On
    // failure the file transaction is rolled back; if that fails too, CANNOT_SAVE_TEXT replaces
    // the original error.
    auto verify_and_record = [&]() -> ConfigResult<ConfigTransaction> {
        Record next{1, client.id, client.client_type, scope, step.baseline, *applied_name, true, std::string(owner)};
        auto now = current_files(scope);
        if (!now) return std::unexpected(now.error());
        if (!same_files(*now, applied)) return fail(CHANGED_TEXT);
        return store->save(next, io);
    };
    auto recorded = verify_and_record();
    if (!recorded) {
        if (!written->rollback(io)) return fail(CANNOT_SAVE_TEXT);
        return std::unexpected(recorded.error());
    }
    // Both transactions are returned, so the caller can still undo the files and the record
    // together.
    return PendingIntegration{std::move(*written), std::move(*recorded)};
}

// ---- state -----------------------------------------------------------------------------------------------------

void to_json(Json& out, const ClientIntegrationState& state) {
    out = Json::object();
    out["managed"] = state.managed;
    out["codex_default_managed"] = state.codex_default_managed;
    out["enabled"] = state.enabled;
    out["can_disable"] = state.can_disable;
    out["can_reconnect"] = state.can_reconnect;
    out["summary"] = state.summary;
}

// Every flag is false and the summary reports damage; used whenever the store cannot be read.
ClientIntegrationState damaged_state() { return {false, false, false, false, false, std::string(DAMAGED_TEXT)}; }

namespace {

struct StoreState {
    bool managed = false;
    // Always points at one of the constant summary texts.
    std::string_view summary;
    bool enabled = false;
    bool can_disable = false;
};

// Claude Desktop would still use the program's gateway in both file lists.
bool same_ready_gateway(const FileList& current, const FileList& applied) {
    const auto inspect = [](const FileList& files) {
        adapters::CurrentTexts texts;
        for (const auto& f : files) texts.push_back(f.text);
        // Each list is read by the Claude Desktop adapter on its own.
        return adapters::desktop_adapters::inspect("claude-desktop", texts);
    };
    // The credentials flag is set only when the program's own profile is complete and selected.
    auto now = inspect(current);
    auto then = inspect(applied);
    // Both readings must exist, have the flag set and name the same base URL; other differences
    // are ignored.
    return now && then && now->credentials && then->credentials && now->base_url == then->base_url;
}

ConfigResult<StoreState> store_state(const fs::path& backup_root, const Client& client,
                                     const std::vector<fs::path>& paths) {
    auto store = Store::open(backup_root, client, paths);
    if (!store) return std::unexpected(store.error());
    auto loaded = store->load_with_legacy();
    if (!loaded) return std::unexpected(loaded.error());
    if (!*loaded) return StoreState{false, SUMMARY_NOT_MANAGED, false, false};
    const Record& record = **loaded;
    const std::string& type = client.client_type;

    // The record's own layout may differ from paths, so its files and snapshot are read with
    // record.paths.
    auto own = Store::open(backup_root, client, record.paths);
    if (!own) return std::unexpected(own.error());
    auto current = current_files(record.paths);
    if (!current) return std::unexpected(current.error());
    auto snapshot = own->files(record.active ? record.applied : record.baseline);
    if (!snapshot) return std::unexpected(snapshot.error());

    // Same layout: inactive is off when untouched and changed otherwise. Active and matching is
    // on. A Claude gateway that still works is enabled but cannot be disabled; anything else is
    // changed.
    if (same_paths(record.paths, paths)) {
        if (!record.active) {
            if (same_files(*current, *snapshot)) return StoreState{true, SUMMARY_OFF, false, false};
            return StoreState{true, CHANGED_TEXT, false, false};
        }
        if (matches_applied(type, *current, *snapshot)) {
            const auto summary = type == "codex-desktop"    ? SUMMARY_ON_CODEX_DEFAULT
                                 : type == "claude-desktop" ? SUMMARY_ON_CLAUDE
                                                            : SUMMARY_ON;
            return StoreState{true, summary, true, true};
        }
        if (type == "claude-desktop" && same_ready_gateway(*current, *snapshot)) {
            return StoreState{true, SUMMARY_GATEWAY_KEPT, true, false};
        }
        return StoreState{true, CHANGED_TEXT, false, false};
    }
    if (type == "codex-desktop") {
        // An older Codex Desktop layout can be disabled only when active and exactly as applied.
        return StoreState{true, SUMMARY_CODEX_LAUNCH_ONLY, false, record.active && same_files(*current, *snapshot)};
    }
    // Other types in an older layout get the older-Claude summaries, and only the untouched one
    // allows disabling.
    if (!record.active) return StoreState{true, SUMMARY_OLDER_CLAUDE_OFF, false, false};
    if (same_files(*current, *snapshot)) return StoreState{true, SUMMARY_OLDER_CLAUDE_UNTOUCHED, false, true};
    return StoreState{true, SUMMARY_OLDER_CLAUDE_EDITED, false, false};
}

}  // namespace

ClientIntegrationState scoped_state_at(const fs::path& backup_root, const Client& client,
                                       const std::vector<fs::path>& paths,
                                       const std::optional<std::string>& display_owner) {
    auto stage = store_state(backup_root, client, paths);
    // Any error while reading the store gives the damaged state.
    if (!stage) return damaged_state();
    ClientIntegrationState state;
    if (!stage->managed) {
        state.enabled = stage->enabled;
        state.can_disable = stage->can_disable;
        state.summary = std::string(stage->summary);
        return state;
    }
    state.managed = true;
    state.can_disable = stage->can_disable;

    std::optional<Record> record;
    // The record is loaded again for its owner; if that load fails, the call falls through to the
    // other-account summary.
    if (auto store = Store::open(backup_root, client, paths)) {
        if (auto loaded = store->load_with_legacy()) record = std::move(*loaded);
    }
    // Owned only when the record owner and the display owner are both present and equal.
    const bool owned = record && record->owner && display_owner && *record->owner == *display_owner;
    // An active record of another owner hides enabled and reconnect; inactive records of others
    // still show their state.
    if (!record || (record->active && !owned)) {
        state.summary = std::string(SUMMARY_OTHER_ACCOUNT);
        return state;
    }
    state.enabled = stage->enabled;
    state.codex_default_managed = record->active && client.client_type == "codex-desktop" && record->paths.size() == 3;
    const bool changed = stage->summary == CHANGED_TEXT;
    state.summary = std::string(stage->summary);
    // The owner can always reconnect, and a changed state gets the reconnectable summary. Another
    // signed-in user can reconnect only when nothing changed; with no display owner, nobody can.
    if (owned) {
        state.can_reconnect = true;
        if (changed) state.summary = std::string(SUMMARY_CHANGED_RECONNECTABLE);
    } else if (display_owner) {
        state.can_reconnect = !changed;
    }
    return state;
}

// ---- disabling -------------------------------------------------------------------------------------------------

ConfigResult<void> disable_at(const fs::path& backup_root, const Client& client, const std::vector<fs::path>& paths,
                              const ConfigIo& io) {
    auto store = Store::open(backup_root, client, paths);
    if (!store) return std::unexpected(store.error());
    auto loaded = store->load_with_legacy();
    if (!loaded) return std::unexpected(loaded.error());
    // No record means there is nothing to switch off, which is reported as damage.
    if (!*loaded) return fail(DAMAGED_TEXT);
    Record record = std::move(**loaded);
    // An older layout is switched off in its own layout.
    auto own = Store::open(backup_root, client, record.paths);
    if (!own) return std::unexpected(own.error());

    if (!record.active) {
        auto current = current_files(record.paths);
        if (!current) return std::unexpected(current.error());
        auto baseline = own->files(record.baseline);
        if (!baseline) return std::unexpected(baseline.error());
        // An inactive record succeeds without writing when the files equal the baseline, and
        // otherwise reports a change.
        if (same_files(*current, *baseline)) return {};
        return fail(CHANGED_TEXT);
    }

    auto applied = own->files(record.applied);
    if (!applied) return std::unexpected(applied.error());
    auto current = current_files(record.paths);
    if (!current) return std::unexpected(current.error());
    // An active record needs the files to match applied, with the Codex default-file rule.
    if (!matches_applied(client.client_type, *current, *applied)) return fail(CHANGED_TEXT);
    auto target = own->files(record.baseline);
    if (!target) return std::unexpected(target.error());

    if (client.client_type == "codex-desktop" && record.paths.size() == 3) {
        // The user's default Codex file keeps the user's own edits; only the program's settings go back.
        auto restored = adapters::codex_default::restore((*current)[2].text, (*target)[2].text, (*applied)[2].text);
        if (!restored) return std::unexpected(restored.error());
        (*target)[2].text = std::move(*restored);
        auto stored = own->files(record.baseline);
        if (!stored) return std::unexpected(stored.error());
        if (!same_files(*target, *stored)) {
            auto name = own->snapshot(*target, io);
            if (!name) return std::unexpected(name.error());
            record.baseline = std::move(*name);
        }
    }

    std::vector<cf::ChangeEntry> entries;
    for (std::size_t i = 0; i < current->size(); ++i) {
        // Each file expects its current text and gets its target text; both lists follow
        // record.paths.
        entries.push_back({(*current)[i].path, (*current)[i].text, (*target)[i].text});
    }
    auto written = cf::replace_transaction(own->recovery_dir(), client, entries, io);
    if (!written) return fail(CANNOT_SAVE_TEXT);
    // Switched off only in memory here; it is saved after the write has been verified.
    record.active = false;

    auto verify_and_record = [&]() -> ConfigResult<void> {
        auto now = current_files(record.paths);
        if (!now) return std::unexpected(now.error());
        // The files must equal the target exactly before the inactive record is saved; otherwise
        // the write is rolled back.
        if (!same_files(*now, *target)) return fail(CHANGED_TEXT);
        auto saved = own->save(record, io);
        if (!saved) return std::unexpected(saved.error());
        return {};
    };
    auto recorded = verify_and_record();
    if (!recorded) {
        if (!written->rollback(io)) return fail(CANNOT_SAVE_TEXT);
        // The verification or save error is returned once the files are back.
        return recorded;
    }
    return {};
}

}  // namespace norvex::integration
