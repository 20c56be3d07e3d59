/*
 * Guarded access to config files. Paths are checked link by link before use, opened without
 * following links, read within a size bound and required to be UTF-8. Writes go through
 * `create_private_with`, which exclusively creates a new owner-only file, writes it through
 * `ConfigIo`'s `FileOps` and syncs it. `atomic_replace` uses it for a uniquely named temporary,
 * which it then renames over the target before syncing the folder. Temporaries are registered in
 * `LiveTemporaries` while in use, so `remove_stale_temporaries` removes only old leftovers and
 * never one this process is still writing. The path helpers split paths as text and never touch
 * the file system.
 */
#include "config/config_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_set>

#include "config/config_internal.hpp"
#include "utils/error.hpp"
#include "utils/utf8.hpp"

namespace norvex::config_file {

using detail::Fd;
using detail::open_dir;

namespace {

// Reads `errno` at once, so it must be called before anything else can change `errno`.
std::error_code last_error() { return {errno, std::system_category()}; }

// The temporary names of replacements running in this process, from creation to rename or removal.
class LiveTemporaries {
public:
    void add(const std::string& name) {
        std::lock_guard lock(mutex_);
        names_.insert(name);
    }
    void erase(const std::string& name) {
        std::lock_guard lock(mutex_);
        names_.erase(name);
    }
    bool contains(const std::string& name) {
        std::lock_guard lock(mutex_);
        return names_.contains(name);
    }

private:
    // The mutex lets add, erase and contains be called from any thread.
    std::mutex mutex_;
    std::unordered_set<std::string> names_;
};

LiveTemporaries& live_temporaries() {
    // A local static is initialised once on first call under the C++ rules and is shared by every
    // caller in the process.
    static LiveTemporaries live;
    return live;
}

// Keeps a temporary name registered for the life of one replacement.
class LiveTemporary {
public:
    // Registration lasts from construction to destruction, so the name stays listed through the
    // create, the rename and any early return in `atomic_replace`.
    explicit LiveTemporary(std::string name) : name_(std::move(name)) { live_temporaries().add(name_); }
    ~LiveTemporary() { live_temporaries().erase(name_); }
    LiveTemporary(const LiveTemporary&) = delete;
    LiveTemporary& operator=(const LiveTemporary&) = delete;
    const std::string& name() const { return name_; }

private:
    std::string name_;
};

// Where the system keeps these two as links (macOS), they are the only links a path may pass through.
bool is_tolerated_link(const fs::path& path) {
    auto comps = path_components(path);
    // Only exactly `/var` or `/tmp` qualifies. `/var/log` may pass through `/var`, but a link at
    // `/var/log` itself is not tolerated.
    return comps.size() == 2 && comps[0] == "/" && (comps[1] == "var" || comps[1] == "tmp");
}

}  // namespace

namespace detail {

int open_dir(const fs::path& dir) {
    // An empty path means the current folder; `parent_of` gives an empty path for a bare file
    // name.
    const fs::path target = dir.empty() ? fs::path(".") : dir;
    int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    // O_NOFOLLOW refuses a final link, except for the two tolerated system links.
    if (!is_tolerated_link(target)) flags |= O_NOFOLLOW;
    int fd;
    do {
        fd = ::open(target.c_str(), flags);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

std::expected<std::string, int> read_bounded(int fd, std::size_t limit, std::size_t size_hint) {
    std::string text;
    // The buffer is one byte larger than the smaller of hint and limit. A file of exactly the
    // hinted size then ends on a zero-byte read with no resize, and a file past the limit shows up
    // as `limit + 1` bytes.
    text.resize(std::min(size_hint, limit) + 1);
    std::size_t got = 0;
    // Stops once more than `limit` bytes are in. For example, with limit 8 and a 20-byte stream
    // the buffer is 9 bytes and reading stops at 9, which the caller refuses.
    while (got <= limit) {
        // Doubling is capped at `limit + 1`, so the buffer never grows beyond one byte past the
        // limit.
        if (got == text.size()) text.resize(std::min(text.size() * 2, limit + 1));
        const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno);
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    text.resize(got);
    return text;
}

// True only for a regular file whose bytes equal `text`, or for a missing file when `text` is
// none.
bool holds_exactly(const fs::path& path, const std::optional<std::string>& text) {
    if (!ensure_regular_path(path)) return false;
    int raw;
    do {
        raw = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    } while (raw < 0 && errno == EINTR);
    // A failed open counts as a match only when no file is expected and the error is ENOENT. Any
    // other error, such as a permission error, is a mismatch.
    if (raw < 0) return !text && errno == ENOENT;
    Fd fd(raw);
    struct stat st {};
    // A file that is present when none is expected, or that has a different size, fails without
    // being read.
    if (!text || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<std::uint64_t>(st.st_size) != text->size()) {
        return false;
    }
    constexpr std::size_t kChunk = 64 * 1024;
    const std::unique_ptr<char[]> buffer(new char[kChunk]);
    std::size_t got = 0;
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer.get(), kChunk);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) break;
        const auto len = static_cast<std::size_t>(n);
        // Stops at the first chunk that differs, or as soon as the file has grown past the
        // expected size.
        if (got + len > text->size() || std::memcmp(buffer.get(), text->data() + got, len) != 0) return false;
        got += len;
    }
    // Catches a file that shrank after `fstat`.
    return got == text->size();
}

}  // namespace detail

// ---- system calls --------------------------------------------------------------------------------------------

std::error_code FileOps::write(int fd, std::string_view data) {
    // Loops over short writes. EINTR is retried, and a zero-byte write is reported as an I/O error
    // so the loop cannot spin.
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return last_error();
        }
        if (n == 0) return std::make_error_code(std::errc::io_error);
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

std::error_code FileOps::sync(int fd) {
    int rc;
#ifdef __APPLE__
    do {
        // On macOS plain `fsync` does not force the drive's cache to stable storage; `F_FULLFSYNC`
        // does.
        rc = ::fcntl(fd, F_FULLFSYNC);
    } while (rc < 0 && errno == EINTR);
#else
    do {
        rc = ::fsync(fd);
    } while (rc < 0 && errno == EINTR);
#endif
    return rc == 0 ? std::error_code{} : last_error();
}

std::error_code FileOps::rename(int dirfd, const std::string& from, const std::string& to) {
    // Both names are relative to the same folder descriptor, so the rename stays in the folder
    // that was opened and checked.
    return ::renameat(dirfd, from.c_str(), dirfd, to.c_str()) == 0 ? std::error_code{} : last_error();
}

std::error_code FileOps::remove(int dirfd, const std::string& name) {
    return ::unlinkat(dirfd, name.c_str(), 0) == 0 ? std::error_code{} : last_error();
}

FileOps& system_file_ops() {
    static FileOps ops;
    return ops;
}

const ConfigIo& ConfigIo::system() {
    static const ConfigIo io{};
    return io;
}

std::int64_t ConfigIo::now_seconds() const {
    // An injected `now` takes over. Otherwise the result is whole seconds of the system clock
    // since the Unix epoch.
    if (now) return now();
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// ---- path helpers --------------------------------------------------------------------------------------------

std::vector<std::string> path_components(const fs::path& path) {
    // Splits on `/` only. `..` is kept as a component rather than resolved. For example,
    // `/a//./b/` gives `/`, `a`, `b`, and `./x` gives `.`, `x`.
    const std::string& s = path.native();
    std::vector<std::string> out;
    const bool absolute = !s.empty() && s[0] == '/';
    if (absolute) out.emplace_back("/");
    bool at_start = true;
    std::size_t i = 0;
    // `<=` lets the part after the last `/` be read; afterwards `i` becomes `size + 1` and the
    // loop ends.
    while (i <= s.size()) {
        std::size_t j = s.find('/', i);
        if (j == std::string::npos) j = s.size();
        std::string part = s.substr(i, j - i);
        i = j + 1;
        if (part.empty()) continue;
        // A leading `.` of a relative path is kept; every other `.` makes no difference.
        if (part == "." && !(at_start && !absolute)) continue;
        at_start = false;
        out.push_back(std::move(part));
    }
    return out;
}

// The comparison is textual: `a/b` and `a/./b/` match, but `a/../a/b` and `a/b` do not, and links
// are not followed.
bool same_path(const fs::path& a, const fs::path& b) { return path_components(a) == path_components(b); }

std::optional<fs::path> parent_of(const fs::path& path) {
    // Cut the last component out of the text as written, so the parent reads as joined (`/a/./cfg` stays so);
    // only separators and `.` components left at the end go, as they would make the parent name its last
    // component's target rather than the component itself.
    const std::string& s = path.native();
    const bool absolute = !s.empty() && s[0] == '/';
    std::optional<std::size_t> last;
    bool at_start = true;
    for (std::size_t i = 0; i < s.size();) {
        std::size_t j = s.find('/', i);
        if (j == std::string::npos) j = s.size();
        const std::string_view part(s.data() + i, j - i);
        // The same rule as in `path_components` decides which parts count. `last` ends as the
        // offset of the final part that counts.
        if (!part.empty() && !(part == "." && !(at_start && !absolute))) {
            at_start = false;
            last = i;
        }
        i = j + 1;
    }
    // A path with no counted part, such as `/`, has no parent.
    if (!last) return std::nullopt;
    std::string out = s.substr(0, *last);
    for (;;) {
        while (out.size() > 1 && out.back() == '/') out.pop_back();
        // A trailing `/.` is dropped and the loop strips again. `a/./b` is cut to `a/./`, then
        // becomes `a/.`, then `a/`, then `a`.
        if (out.size() >= 2 && out.ends_with("/.")) {
            out.pop_back();
            continue;
        }
        break;
    }
    return fs::path(out);
}

std::optional<std::string> file_name_of(const fs::path& path) {
    auto comps = path_components(path);
    if (comps.empty()) return std::nullopt;
    const std::string& last = comps.back();
    // Refuses a path ending in the root, `..` or a kept leading `.`, so a returned name always
    // denotes an entry inside its parent.
    if (last == "/" || last == ".." || last == ".") return std::nullopt;
    return last;
}

std::optional<std::string> extension_of(const fs::path& path) {
    auto name = file_name_of(path);
    if (!name) return std::nullopt;
    const auto dot = name->rfind('.');
    // A name with no dot, or only a leading dot as in `.bashrc`, has no extension. `a.tar.gz`
    // gives `gz`.
    if (dot == std::string::npos || dot == 0) return std::nullopt;
    return name->substr(dot + 1);
}

std::optional<std::string> file_stem_of(const fs::path& path) {
    auto name = file_name_of(path);
    if (!name) return std::nullopt;
    const auto dot = name->rfind('.');
    // `.bashrc` is its own stem, and `a.tar.gz` gives `a.tar`.
    if (dot == std::string::npos || dot == 0) return name;
    return name->substr(0, dot);
}

bool is_valid_utf8(std::string_view text) { return formats::utf8_valid(text); }

std::string os_error_text(int err) { return AppError::io(std::error_code(err, std::system_category())).text(); }

std::string os_error_text(const std::error_code& ec) {
    // Only system and generic codes go through the app's I/O error text; any other category uses
    // its own message.
    if (ec.category() == std::system_category() || ec.category() == std::generic_category()) {
        return os_error_text(ec.value());
    }
    return ec.message();
}

bool parses_as_uuid(std::string_view t) {
    // Accepts the bare, braced, `urn:uuid:` and 32-digit unhyphenated forms in either letter case.
    // The version digits are not checked.
    if (t.starts_with("urn:uuid:")) t.remove_prefix(9);
    if (t.size() == 38 && t.front() == '{' && t.back() == '}') t = t.substr(1, 36);
    const auto hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
    if (t.size() == 32) return std::all_of(t.begin(), t.end(), hex);
    if (t.size() != 36) return false;
    for (std::size_t i = 0; i < t.size(); ++i) {
        // Dashes must sit at offsets 8, 13, 18 and 23, giving groups of 8, 4, 4, 4 and 12 digits.
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? t[i] != '-' : !hex(t[i])) return false;
    }
    return true;
}

std::string debug_result(const ConfigResult<void>& result) {
    if (result) return "Ok(())";
    return "Err(" + debug_quote(result.error()) + ")";
}

// ---- guarded access ------------------------------------------------------------------------------------------

ConfigResult<void> ensure_regular_path(const fs::path& path) {
    // Walks from `path` up through each textual parent. A missing entry is allowed at any level
    // and a link only where tolerated. Only `path` itself must be a regular file, and only when it
    // exists.
    std::optional<fs::path> entry = path;
    bool first = true;
    while (entry) {
        struct stat st {};
        if (::lstat(entry->c_str(), &st) != 0) {
            if (errno != ENOENT) return std::unexpected("Cannot inspect config path: " + os_error_text(errno));
        } else if (S_ISLNK(st.st_mode)) {
            if (!is_tolerated_link(*entry)) return std::unexpected("Refusing symlink path: " + display_path(*entry));
        } else if (first && !S_ISREG(st.st_mode)) {
            return std::unexpected(std::string("Config is not a regular file"));
        }
        first = false;
        // `parent_of` returns none once no part is left, which ends the walk.
        entry = parent_of(*entry);
    }
    return {};
}

ConfigResult<std::string> read_text(const fs::path& path) {
    if (auto guard = ensure_regular_path(path); !guard) return std::unexpected(guard.error());
    // O_NOFOLLOW: a link swapped in after the guard is refused, not followed. O_NONBLOCK: a pipe swapped in
    // cannot stall the open.
    int raw;
    do {
        raw = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    } while (raw < 0 && errno == EINTR);
    Fd fd(raw);
    if (!fd.ok()) {
        // The metadata needs no read permission: a file that is there but cannot be opened is judged by its
        // size first and is otherwise unreadable, not missing.
        const int open_err = errno;
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) return std::unexpected("Cannot read config metadata: " + os_error_text(errno));
        // An existing file that cannot be opened and is over the limit reports the size limit
        // rather than the open error.
        if (S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) > CONFIG_SIZE_LIMIT) {
            return std::unexpected(std::string("Config file exceeds 8 MiB safety limit"));
        }
        return std::unexpected("Cannot read config: " + os_error_text(open_err));
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::unexpected("Cannot read config metadata: " + os_error_text(errno));
    // Checked again on the descriptor, because the entry may have been swapped since the guard
    // ran.
    if (!S_ISREG(st.st_mode)) return std::unexpected(std::string("Config is not a regular file"));
    if (static_cast<std::uint64_t>(st.st_size) > CONFIG_SIZE_LIMIT) {
        return std::unexpected(std::string("Config file exceeds 8 MiB safety limit"));
    }
    auto text = detail::read_bounded(fd.get(), CONFIG_SIZE_LIMIT, static_cast<std::size_t>(st.st_size));
    if (!text) return std::unexpected("Cannot read config: " + os_error_text(text.error()));
    // `read_bounded` returns `limit + 1` bytes for a file that grew past the limit after `fstat`.
    if (text->size() > CONFIG_SIZE_LIMIT) return std::unexpected(std::string("Config file exceeds 8 MiB safety limit"));
    if (!is_valid_utf8(*text)) return std::unexpected(std::string("Cannot read config: stream did not contain valid UTF-8"));
    return std::move(*text);
}

ConfigResult<std::optional<std::string>> read_optional(const fs::path& path) {
    if (auto guard = ensure_regular_path(path); !guard) return std::unexpected(guard.error());
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        // Only a missing file becomes none. The guard has already run, so a missing file under a
        // refused link still fails.
        if (errno == ENOENT) return std::optional<std::string>{};
        return std::unexpected("Cannot inspect config: " + os_error_text(errno));
    }
    auto text = read_text(path);
    if (!text) return std::unexpected(text.error());
    return std::optional<std::string>(std::move(*text));
}

namespace detail {

ConfigResult<void> create_private_with(int dirfd, const std::string& name,
                                       const std::function<std::error_code(int fd)>& write, const ConfigIo& io) {
    int raw;
    do {
        // O_EXCL with O_NOFOLLOW fails on any existing entry, link or not, so nothing already
        // present is ever opened or truncated.
        raw = ::openat(dirfd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    } while (raw < 0 && errno == EINTR);
    if (raw < 0) return std::unexpected("Cannot create private file: " + os_error_text(errno));
    Fd fd(raw);
    std::error_code ec = write(fd.get());
    // The file is synced only after a write that reported no error.
    if (!ec) ec = io.ops->sync(fd.get());
    if (ec) {
        ::unlinkat(dirfd, name.c_str(), 0);
        return std::unexpected("Cannot persist file: " + os_error_text(ec));
    }
    return {};
}

}  // namespace detail

namespace {

ConfigResult<void> create_private_at(int dirfd, const std::string& name, std::string_view text, const ConfigIo& io) {
    return detail::create_private_with(dirfd, name, [&](int fd) { return io.ops->write(fd, text); }, io);
}

}  // namespace

ConfigResult<void> create_private(const fs::path& path, std::string_view text, const ConfigIo& io) {
    auto name = file_name_of(path);
    // A path that names no entry, such as `/` or one ending in `..`, is reported as EISDIR.
    if (!name) return std::unexpected("Cannot create private file: " + os_error_text(EISDIR));
    Fd dir(open_dir(parent_of(path).value_or(fs::path())));
    if (!dir.ok()) return std::unexpected("Cannot create private file: " + os_error_text(errno));
    return create_private_at(dir.get(), *name, text, io);
}

ConfigResult<void> atomic_replace(const fs::path& path, std::string_view text, const ConfigIo& io) {
    // Oversized text is refused before the disk is touched.
    if (text.size() > CONFIG_SIZE_LIMIT) return std::unexpected(std::string("Config exceeds 8 MiB safety limit"));
    if (auto guard = ensure_regular_path(path); !guard) return std::unexpected(guard.error());
    auto parent = parent_of(path);
    if (!parent) return std::unexpected(std::string("Config has no parent directory"));
    auto name = file_name_of(path);
    if (!name) return std::unexpected(std::string("Config is not a regular file"));
    // An empty parent, as for a bare file name, is the current folder and needs no creating.
    if (!parent->empty()) {
        std::error_code ec;
        fs::create_directories(*parent, ec);
        if (ec) return std::unexpected("Cannot create config directory: " + os_error_text(ec));
    }
    Fd dir(open_dir(*parent));
    if (!dir.ok()) return std::unexpected("Cannot create private file: " + os_error_text(errno));

    // A fresh `.norvex-<uuid>.tmp` name is registered before the file exists, so
    // `remove_stale_temporaries` in this process never removes it during the replace.
    const LiveTemporary live(".norvex-" + new_uuid_v4() + ".tmp");
    const std::string& tmp = live.name();
    if (auto created = create_private_at(dir.get(), tmp, text, io); !created) return created;
    // Renaming over the target replaces it in one step, so readers see either the old text or the
    // new one.
    if (auto ec = io.ops->rename(dir.get(), tmp, *name)) {
        ::unlinkat(dir.get(), tmp.c_str(), 0);
        return std::unexpected("Atomic config replacement failed; original preserved: " + os_error_text(ec));
    }
    // The rename has already happened here. A failed folder sync is reported, but the new text
    // stays.
    if (auto ec = io.ops->sync(dir.get())) {
        return std::unexpected("Config replaced, but directory persistence failed: " + os_error_text(ec));
    }
    return {};
}

ConfigResult<void> restore_original(const fs::path& path, const std::optional<std::string>& text, const ConfigIo& io) {
    // An original text is put back by replacement. No text means the file did not exist before, so
    // it is removed.
    if (text) return atomic_replace(path, *text, io);
    if (auto guard = ensure_regular_path(path); !guard) return std::unexpected(guard.error());
    auto name = file_name_of(path);
    if (!name) return std::unexpected(std::string("Config is not a regular file"));
    Fd dir(open_dir(parent_of(path).value_or(fs::path())));
    if (!dir.ok()) {
        // A missing folder means the file is already gone.
        if (errno == ENOENT) return {};
        return std::unexpected("Cannot remove newly created config: " + os_error_text(errno));
    }
    // A file that is already missing counts as done, so the restore can be run again.
    if (auto ec = io.ops->remove(dir.get(), *name); ec && ec.value() != ENOENT) {
        return std::unexpected("Cannot remove newly created config: " + os_error_text(ec));
    }
    return {};
}

// ---- temporary files left by a crash ------------------------------------------------------------------------

bool is_temporary_name(std::string_view name) {
    static constexpr std::string_view kPrefix = ".norvex-", kSuffix = ".tmp";
    // Matches exactly the shape that `atomic_replace` creates: the prefix, 36 characters, then the
    // suffix.
    if (name.size() != kPrefix.size() + 36 + kSuffix.size() || !name.starts_with(kPrefix) || !name.ends_with(kSuffix)) {
        return false;
    }
    const std::string_view uuid = name.substr(kPrefix.size(), 36);
    for (std::size_t i = 0; i < uuid.size(); ++i) {
        const char c = uuid[i];
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        // Only lowercase hex digits are accepted outside the dash positions.
        if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    // The version digit must be 4 and the variant digit 8, 9, a or b, as in a version 4 UUID. Any
    // other `.norvex-` file is left alone.
    return uuid[14] == '4' && (uuid[19] == '8' || uuid[19] == '9' || uuid[19] == 'a' || uuid[19] == 'b');
}

void remove_stale_temporaries(const fs::path& folder, const ConfigIo& io) {
    Fd dir(open_dir(folder));
    // A folder that is missing or is a link is skipped without error.
    if (!dir.ok()) return;
    // The listing gets its own descriptor; the checks and removals go through `dir`, so a folder swapped in
    // under the same name meanwhile is never touched.
    const int listing_fd = ::fcntl(dir.get(), F_DUPFD_CLOEXEC, 0);
    if (listing_fd < 0) return;
    DIR* listing = ::fdopendir(listing_fd);
    if (!listing) {
        ::close(listing_fd);
        return;
    }
    // The clock is read once, so every entry is aged against the same instant.
    const std::int64_t now = io.now_seconds();
    const uid_t me = ::geteuid();
    std::vector<std::string> stale;
    while (dirent* entry = ::readdir(listing)) {
        const std::string_view name(entry->d_name);
        if (!is_temporary_name(name)) continue;
        struct stat st {};
        // Entries are examined without following links. Only regular files owned by the effective
        // user remain candidates.
        if (::fstatat(dir.get(), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(st.st_mode) || st.st_uid != me) continue;
        // Files younger than `STALE_TEMPORARY_AGE` are kept; the live set covers only this
        // process, so the age rule is what leaves another process's temporaries in place.
        if (now - static_cast<std::int64_t>(st.st_mtime) < STALE_TEMPORARY_AGE.count()) continue;
        // Names are collected and removed only after the listing is closed, so the folder is not
        // changed while it is being read.
        stale.emplace_back(name);
    }
    ::closedir(listing);
    for (const auto& name : stale) {
        // The live set is checked again at removal time, so a temporary still registered in this
        // process is kept even when it is old.
        if (!live_temporaries().contains(name)) ::unlinkat(dir.get(), name.c_str(), 0);
    }
}

}  // namespace norvex::config_file
