#pragma once
// Guarded access to client configuration files: no symbolic links, regular files of at most 8 MiB of UTF-8,
// and private atomic replacement (temporary file beside the target, flush, rename, folder flush).
// Every failure is one plain message, passed on unchanged by callers.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "utils/text_ids.hpp"

namespace norvex::config_file {

namespace fs = std::filesystem;

template <class T>
using ConfigResult = std::expected<T, std::string>;

inline constexpr std::size_t CONFIG_SIZE_LIMIT = 8 * 1024 * 1024;

// A path with its text; no text means the file does not exist.
struct FileEntry {
    fs::path path;
    std::optional<std::string> text;
    bool operator==(const FileEntry&) const = default;
};

// The few system calls whose failure a write can meet. Production uses the real ones; tests derive from it to
// make one of them fail and prove that nothing is left half-written.
class FileOps {
public:
    virtual ~FileOps() = default;
    // Writes all of `data` to `fd`.
    virtual std::error_code write(int fd, std::string_view data);
    // Flushes a file's data, or a folder's entries, to stable storage.
    virtual std::error_code sync(int fd);
    virtual std::error_code rename(int dirfd, const std::string& from, const std::string& to);
    virtual std::error_code remove(int dirfd, const std::string& name);
};

FileOps& system_file_ops();

// What the outside gives a write: the system calls and the clock (Unix seconds) used to name backup records.
struct ConfigIo {
    FileOps* ops = &system_file_ops();
    std::function<std::int64_t()> now;

    static const ConfigIo& system();
    std::int64_t now_seconds() const;
};

// ---- path helpers -------------------------------------------------------------------------------------------

// The components of a path: doubled and trailing separators and inner `.` components make no difference.
std::vector<std::string> path_components(const fs::path& path);
bool same_path(const fs::path& a, const fs::path& b);
// The path without its last component; none for the root or an empty path.
std::optional<fs::path> parent_of(const fs::path& path);
// The last component, unless the path ends in the root or `..`.
std::optional<std::string> file_name_of(const fs::path& path);
// The part of the file name after its last dot (a leading dot alone does not start one).
std::optional<std::string> extension_of(const fs::path& path);
std::optional<std::string> file_stem_of(const fs::path& path);

bool is_valid_utf8(std::string_view text);
using ::norvex::display_path;
using ::norvex::lossy_utf8;
// The system's text for an error number, as "<description> (os error N)".
std::string os_error_text(int err);
std::string os_error_text(const std::error_code& ec);

using ::norvex::new_uuid_v4;
// Accepts the hyphenated, simple, braced and urn forms, any case.
bool parses_as_uuid(std::string_view text);

// Debug form of a message result: `Ok(())`, or `Err("…")` with the message escaped as a debug string.
std::string debug_result(const ConfigResult<void>& result);

// ---- guarded access -----------------------------------------------------------------------------------------

ConfigResult<void> ensure_regular_path(const fs::path& path);
ConfigResult<std::string> read_text(const fs::path& path);
ConfigResult<std::optional<std::string>> read_optional(const fs::path& path);

// Creates the file exclusively with mode 0600, writes the whole text and flushes it. A file this call created
// and could not complete is removed again; a file that was already there is never touched.
ConfigResult<void> create_private(const fs::path& path, std::string_view text, const ConfigIo& io = ConfigIo::system());
ConfigResult<void> atomic_replace(const fs::path& path, std::string_view text, const ConfigIo& io = ConfigIo::system());
ConfigResult<void> restore_original(const fs::path& path, const std::optional<std::string>& text,
                                    const ConfigIo& io = ConfigIo::system());

// ---- temporary files left by a crash ------------------------------------------------------------------------

// A temporary file lives from its creation to its rename: one write of at most 8 MiB and a flush. One older
// than this is left over from a process that stopped in between (a second instance or a stalled disk stays
// far below it), and the clock of `io` may lag the file's own by that much without a live file being taken.
inline constexpr std::chrono::seconds STALE_TEMPORARY_AGE{600};

// The exact name `atomic_replace` gives its temporary files: ".norvex-<lower-case v4 uuid>.tmp".
bool is_temporary_name(std::string_view name);

// Removes, from `folder`, temporary files of this program that a write never renamed (they hold the new text,
// keys included): names of exactly that form, regular files of this user, untouched for STALE_TEMPORARY_AGE,
// and not of a replacement still running in this process. Best effort; nothing else is touched or reported.
void remove_stale_temporaries(const fs::path& folder, const ConfigIo& io = ConfigIo::system());

}  // namespace norvex::config_file
