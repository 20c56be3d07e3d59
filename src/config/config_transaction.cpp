/*
 * Carries out multi-file configuration changes for one client through a single template shared by
 * the four public entry points. The template checks each entry against the disk and builds the
 * `prior` snapshot, refuses duplicate paths, writes a backup record, clears stale temporaries,
 * then writes entry by entry, appending each completed write to `written`. `rollback` then pairs
 * `prior` with `written` to undo only what this transaction wrote. `restore_backup_files` turns a
 * backup record into change entries through `restore_file_set` and applies them with the same
 * replace transaction.
 */
#include "config/config_transaction.hpp"

#include <algorithm>
#include <type_traits>

#include "config/config_internal.hpp"
#include "config/config_paths.hpp"

namespace norvex::config_file {

ConfigLock CONFIG_LOCK;

namespace {

// Linear search that compares with `same_path` rather than `==`; the first match wins and null
// means this path was never written.
const FileEntry* find_entry(const std::vector<FileEntry>& entries, const fs::path& path) {
    auto it = std::find_if(entries.begin(), entries.end(), [&](const FileEntry& e) { return same_path(e.path, path); });
    return it == entries.end() ? nullptr : &*it;
}

// The new text of an entry; null removes the file.
const std::string* new_text_of(const ChangeEntry& e) { return e.new_text ? &*e.new_text : nullptr; }
const std::string* new_text_of(const WriteEntry& e) { return &e.new_text; }

// True when the file's state is what `text` asks for: holding exactly `*text`, or absent when
// `text` is null.
bool holds(const std::optional<std::string>& current, const std::string* text) {
    return text ? current == *text : !current;
}

// The new text as the transaction keeps it: taken over from entries handed over whole, copied otherwise.
std::optional<std::string> keep_new(const ChangeEntry& e) { return e.new_text; }
std::optional<std::string> keep_new(const WriteEntry& e) { return e.new_text; }
std::optional<std::string> keep_new(ChangeEntry& e) { return std::move(e.new_text); }
std::optional<std::string> keep_new(WriteEntry& e) { return std::move(e.new_text); }
// The same copy-or-move choice for the expected text, made by the deduced `Entry`: elements of a
// const vector are copied, elements of an owned vector are moved out.
template <class Entry>
std::optional<std::string> keep_expected(Entry& e) {
    if constexpr (std::is_const_v<Entry>) {
        return e.expected;
    } else {
        return std::move(e.expected);
    }
}

// One algorithm for both kinds of entry, reading the new texts in place; entries handed over whole (`Entries`
// not const) give their texts to the transaction instead of being copied.
template <class Entries>
ConfigResult<ConfigTransaction> replace_transaction_with(const fs::path& dir, const Client& client, Entries& entries,
                                                         const ConfigIo& io) {
    std::vector<FileEntry> snapshot;
    snapshot.reserve(entries.size());
    for (auto& entry : entries) {
        // Checked before any read, so an oversized text fails with nothing backed up or written;
        // removals carry no text and pass.
        if (const std::string* text = new_text_of(entry); text && text->size() > CONFIG_SIZE_LIMIT) {
            return std::unexpected(std::string("Config exceeds 8 MiB safety limit"));
        }
        // The usual case, a file that still holds what the caller read, is proven without a copy; anything else
        // takes the ordinary read, which also gives the message.
        if ((!entry.expected || is_valid_utf8(*entry.expected)) && detail::holds_exactly(entry.path, entry.expected)) {
            // From here on `entry.expected` may be moved-from; later steps read only `tx.prior`.
            snapshot.push_back({entry.path, keep_expected(entry)});
            continue;
        }
        auto current = read_optional(entry.path);
        if (!current) return std::unexpected(current.error());
        // Comparing optionals, so a file that appeared or vanished since the caller read it also
        // counts as changed.
        if (*current != entry.expected) {
            return std::unexpected(std::string("Configuration changed while preparing the update; original preserved"));
        }
        snapshot.push_back({entry.path, std::move(*current)});
    }
    // Runs after the snapshot reads but before the backup, so duplicate paths leave neither a
    // backup record nor a write.
    for (std::size_t i = 0; i < entries.size(); ++i) {
        for (std::size_t j = i + 1; j < entries.size(); ++j) {
            if (same_path(entries[i].path, entries[j].path)) {
                return std::unexpected(std::string("Duplicate transaction paths"));
            }
        }
    }
    // The backup is written before any file changes; its path is quoted in every later failure
    // message so the caller can find it.
    auto backup = snapshot_backup(dir, client, snapshot, io);
    if (!backup) return std::unexpected(backup.error());
    const std::string& backup_path = backup->file_path;

    // A crash between a temporary file's write and its rename left the new text, keys included, beside the
    // target; each folder this transaction writes in is cleared of such leftovers once.
    std::vector<fs::path> folders;
    for (const auto& entry : entries) {
        auto folder = parent_of(entry.path);
        // A path without a parent folder has nothing to clear and is skipped.
        if (!folder) continue;
        if (std::none_of(folders.begin(), folders.end(), [&](const fs::path& f) { return same_path(f, *folder); })) {
            folders.push_back(*folder);
            remove_stale_temporaries(*folder, io);
        }
    }

    // `prior[i]` lines up with `entries[i]` because the snapshot loop pushed exactly one entry per
    // input, in order.
    ConfigTransaction tx{std::move(snapshot), {}};
    for (std::size_t i = 0; i < entries.size(); ++i) {
        auto& entry = entries[i];
        const std::string* text = new_text_of(entry);
        // Re-checks just before the write against the snapshot taken above; the exact check is
        // tried first, and a failed read counts as changed.
        const auto unchanged = [&] {
            if (detail::holds_exactly(entry.path, tx.prior[i].text)) return true;
            auto current = read_optional(entry.path);
            return current && *current == tx.prior[i].text;
        };
        if (!unchanged()) {
            // Only files already in `written`, the earlier entries, are rolled back; the current
            // entry has not been touched.
            return std::unexpected("Config changed externally; transaction aborted; rollback: " +
                                   debug_result(tx.rollback(io)) + "; backup " + backup_path);
        }
        // A null text removes the file by restoring it to "absent".
        auto written = text ? atomic_replace(entry.path, *text, io) : restore_original(entry.path, std::nullopt, io);
        if (written) {
            tx.written.push_back({entry.path, keep_new(entry)});
            continue;
        }
        // A write can fail after it took effect (a failed folder flush after the rename): then it is rolled
        // back like any completed write.
        if (auto after = read_optional(entry.path); after && holds(*after, text)) {
            tx.written.push_back({entry.path, keep_new(entry)});
        }
        // Whether or not the failed write took effect, the transaction ends here with everything
        // recorded so far rolled back.
        return std::unexpected("Config transaction failed: " + written.error() +
                               "; rollback: " + debug_result(tx.rollback(io)) + "; backup " + backup_path);
    }
    return tx;
}

}  // namespace

// Walks `prior` backwards, which is reverse writing order since writes go in entry order. Each
// entry missing from `written` is skipped; each whose file no longer holds the written text, or
// cannot be read, is reported and left alone. Problems are collected rather than returned at once,
// so one stuck file does not stop the others from being restored; an empty list means success.
ConfigResult<void> ConfigTransaction::rollback(const ConfigIo& io) const {
    std::string problems;
    const auto record = [&](const std::string& message) {
        if (!problems.empty()) problems += "; ";
        problems += message;
    };
    for (auto it = prior.rbegin(); it != prior.rend(); ++it) {
        const FileEntry* mine = find_entry(written, it->path);
        if (!mine) continue;
        auto current = read_optional(it->path);
        if (!current || *current != mine->text) {
            record(display_path(it->path) + " changed externally; not overwritten");
            continue;
        }
        if (auto restored = restore_original(it->path, it->text, io); !restored) record(restored.error());
    }
    if (!problems.empty()) return std::unexpected(problems);
    return {};
}

ConfigResult<ConfigTransaction> write_transaction(const fs::path& backup_dir, const Client& client,
                                                  const std::vector<WriteEntry>& entries, const ConfigIo& io) {
    return replace_transaction_with(backup_dir, client, entries, io);
}

// The named rvalue parameter is a non-const lvalue here, so `Entries` deduces non-const and the
// texts are moved into the transaction.
ConfigResult<ConfigTransaction> write_transaction(const fs::path& backup_dir, const Client& client,
                                                  std::vector<WriteEntry>&& entries, const ConfigIo& io) {
    return replace_transaction_with(backup_dir, client, entries, io);
}

ConfigResult<ConfigTransaction> replace_transaction(const fs::path& backup_dir, const Client& client,
                                                    const std::vector<ChangeEntry>& entries, const ConfigIo& io) {
    return replace_transaction_with(backup_dir, client, entries, io);
}

ConfigResult<ConfigTransaction> replace_transaction(const fs::path& backup_dir, const Client& client,
                                                    std::vector<ChangeEntry>&& entries, const ConfigIo& io) {
    return replace_transaction_with(backup_dir, client, entries, io);
}

// Each change expects the file's current text and asks for the recorded one; a recorded absent
// file becomes a removal. One unreadable file fails the whole set.
ConfigResult<std::vector<ChangeEntry>> restore_file_set(const std::vector<FileEntry>& recorded) {
    std::vector<ChangeEntry> changes;
    changes.reserve(recorded.size());
    for (const auto& entry : recorded) {
        auto current = read_optional(entry.path);
        if (!current) return std::unexpected(current.error());
        changes.push_back({entry.path, std::move(*current), entry.text});
    }
    return changes;
}

// The record is first read against the client's current paths; only if that fails are former paths
// tried. With no former set the first error is reported, otherwise the second read's error.
ConfigResult<void> restore_backup_files(const Environment& env, const fs::path& dir, const fs::path& record_path,
                                        const Client& client, const ConfigIo& io) {
    auto current = client_config_paths(env, client);
    if (!current) return std::unexpected(current.error());
    auto recorded = read_backup_files_at(dir, record_path, client, *current);
    if (!recorded) {
        auto former = previous_paths(client, *current);
        if (!former) return std::unexpected(recorded.error());
        recorded = read_backup_files_at(dir, record_path, client, *former);
        if (!recorded) return std::unexpected(recorded.error());
    }
    auto changes = restore_file_set(*recorded);
    if (!changes) return std::unexpected(changes.error());
    // On success the transaction is dropped: the caller gets no handle to roll the restore back.
    auto tx = replace_transaction(dir, client, std::move(*changes), io);
    if (!tx) return std::unexpected(tx.error());
    return {};
}

}  // namespace norvex::config_file
