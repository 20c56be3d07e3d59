/*
 * Finds application bundles in the home and system Applications folders and one level of their
 * Utilities subfolders, reads each bundle's Info.plist on up to six threads, lists running
 * processes through `ps` or a proc tree, and merges both into a sorted, classified list.
 * `detect_desktop_applications` drives it: `application_roots` picks the folders, `detect` runs
 * `scan_bundles` (the `candidates` walk, then `inspect_bundle`) alongside `process_paths`,
 * `codex_runtime_isolation` checks the bundle with the codex identifier against process
 * environments, and `assemble` builds the entries. Notes gathered along the way are plain strings
 * that end up joined into each entry's detection note.
 */
#include "discovery/desktop.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <future>
#include <map>
#include <thread>

#include "database/record_json.hpp"
#include "discovery/capture.hpp"
#include "discovery/plist_field.hpp"
#include "utils/utf8.hpp"
#include "config/config_file.hpp"

namespace norvex::discovery {

namespace cf = config_file;

namespace {

// Uses stat rather than lstat, so a linked Info.plist is judged by its target; any failure is just
// false, with errno not kept.
bool stat_follow(const fs::path& path, struct stat& st) { return ::stat(path.c_str(), &st) == 0; }

void append_note(std::vector<std::string>& notes, std::string_view note) { notes.emplace_back(note); }

// Duplicate notes from several folders or bundles collapse to one here; the result is in byte
// order, not the order the notes were added.
void sort_unique(std::vector<std::string>& notes) {
    std::sort(notes.begin(), notes.end());
    notes.erase(std::unique(notes.begin(), notes.end()), notes.end());
}

}  // namespace

// ---- bundle scan ---------------------------------------------------------------------------------------

ApplicationFolders application_roots(const HostFacts& host) {
    ApplicationFolders out;
    // Only an absolute home path is used; a missing or relative one leaves home_known false, which
    // later adds NOTE_NO_HOME. The home folder goes first, so its bundles are met first and win
    // duplicate identifiers in assemble.
    if (auto home = host.env.home(); home && home->is_absolute()) {
        out.folders.push_back(*home / "Applications");
        out.home_known = true;
    }
    out.folders.push_back(host.system_applications);
    return out;
}

namespace {

// Keeps only valid UTF-8, non-hidden names without ".installing" anywhere (in any case) whose
// extension, lowered, is app; "Foo.installing.app" and ".Foo.app" are both dropped.
bool keeps_entry(std::string_view name) {
    if (!formats::utf8_valid(name) || name.empty() || name.front() == '.') return false;
    if (ascii_lower(name).find(".installing") != std::string::npos) return false;
    auto ext = cf::extension_of(fs::path(std::string(name)));
    return ext && ascii_lower(*ext) == "app";
}

// Lists one folder into `kept`; notes what made the listing incomplete.
void list_folder(const fs::path& folder, std::vector<fs::path>& kept, std::vector<std::string>& notes) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) {
        append_note(notes, NOTE_FOLDER_UNREADABLE);
        return;
    }
    std::size_t read = 0;
    for (;;) {
        // readdir returns null both at the end and on error, so errno is cleared before each call
        // and only a nonzero errno marks the listing as cut short.
        errno = 0;
        dirent* entry = ::readdir(dir);
        if (!entry) {
            if (errno != 0) append_note(notes, NOTE_FOLDER_UNREADABLE);
            break;
        }
        const std::string_view name(entry->d_name);
        if (name == "." || name == "..") continue;
        // Every entry except . and .. counts, kept or not; a folder of exactly 2048 entries gives
        // no note, and a 2049th entry adds NOTE_ENTRY_LIMIT and stops the listing.
        if (read == FOLDER_ENTRY_LIMIT) {
            append_note(notes, NOTE_ENTRY_LIMIT);
            break;
        }
        ++read;
        if (keeps_entry(name)) kept.push_back(folder / std::string(name));
    }
    ::closedir(dir);
}

}  // namespace

// Each root is visited with its Utilities subfolder. Folders are deduplicated by canonical path,
// so a folder reached twice is listed once. Bundles are keyed by canonical path text: a second
// path resolving to the same bundle joins that candidate's paths, so paths.front() is always the
// first path met.
CandidateWalk candidates(const std::vector<fs::path>& folders) {
    CandidateWalk walk;
    std::vector<fs::path> visited;
    PathSet visited_set;
    std::map<std::string, std::size_t> by_canonical;  // canonical path text → candidate position

    for (const auto& root : folders) {
        for (const fs::path& folder : {root, root / "Utilities"}) {
            auto canonical = canonical_path(folder);
            if (!canonical) {
                // A missing folder (ENOENT), such as a root without Utilities, is silent; any
                // other resolution failure is noted.
                if (canonical.error() != ENOENT) append_note(walk.notes, NOTE_FOLDER_UNREADABLE);
                continue;
            }
            if (visited_set.contains(*canonical)) continue;
            visited_set.insert(*canonical);

            std::vector<fs::path> kept;
            list_folder(folder, kept, walk.notes);
            // Sorting makes candidate order, and so each candidate's first path, independent of
            // the order readdir returns entries in.
            std::sort(kept.begin(), kept.end(), path_less);

            for (auto& path : kept) {
                // Non-folders and paths that cannot be resolved are dropped without a note.
                if (!is_folder_at(path)) continue;
                auto bundle = canonical_path(path);
                if (!bundle) continue;
                if (auto at = by_canonical.find(bundle->native()); at != by_canonical.end()) {
                    walk.candidates[at->second].paths.push_back(path);
                    continue;
                }
                // The limit counts only new bundles: extra paths for an already counted bundle are
                // still recorded after 512 bundles. Each bundle over the limit appends the note
                // again, and sort_unique collapses the repeats.
                if (walk.candidates.size() >= BUNDLE_LIMIT) {
                    append_note(walk.notes, NOTE_BUNDLE_LIMIT);
                    continue;
                }
                by_canonical.emplace(bundle->native(), walk.candidates.size());
                walk.candidates.push_back({*bundle, {path}});
            }
        }
    }
    sort_unique(walk.notes);
    return walk;
}

// Rejects rather than repairs: " Foo" fails because trimming changes its size, and "Foo" followed
// by a zero-width space fails the code point scan. max_bytes counts bytes, not characters.
std::optional<std::string> safe_text(std::string_view text, std::size_t max_bytes) {
    if (text.empty() || text.size() > max_bytes || !formats::utf8_valid(text)) return std::nullopt;
    if (formats::trim_unicode(text).size() != text.size()) return std::nullopt;
    for (std::size_t i = 0; i < text.size();) {
        char32_t c = 0;
        i += formats::utf8_decode(text, i, c);
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == '<' || c == '>' || (c >= 0x200B && c <= 0x200F) ||
            (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF) {
            return std::nullopt;
        }
    }
    return std::string(text);
}

namespace {

bool ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Dot-separated labels, each non-empty, made of ASCII letters, digits and '-', with at least one
// letter or digit; "com.example.app" passes, while "com..app", ".com", "com.-" and "com.a_b" fail.
// Case is kept here and lowered by the caller.
bool valid_identifier(std::string_view id) {
    if (id.empty() || id.size() > 255) return false;
    std::size_t start = 0;
    for (;;) {
        const std::size_t dot = id.find('.', start);
        const std::string_view part = id.substr(start, dot == std::string_view::npos ? id.npos : dot - start);
        if (part.empty()) return false;
        bool has_alnum = false;
        for (char c : part) {
            if (ascii_alnum(c)) {
                has_alnum = true;
            } else if (c != '-') {
                return false;
            }
        }
        if (!has_alnum) return false;
        if (dot == std::string_view::npos) return true;
        start = dot + 1;
    }
}

// Must start with a digit and use only ASCII letters, digits and . - + _ in at most 80 bytes;
// "1.2.3-beta+4" passes, "v1.2" and "1.2 (3)" fail.
bool valid_version(std::string_view v) {
    if (v.empty() || v.size() > 80 || !(v.front() >= '0' && v.front() <= '9')) return false;
    return std::all_of(v.begin(), v.end(),
                       [](char c) { return ascii_alnum(c) || c == '.' || c == '-' || c == '+' || c == '_'; });
}

// The pointer points into `object`, so it is valid only while that json value lives unchanged; a
// missing or non-string member gives nullptr.
const std::string* string_member(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return nullptr;
    return it->get_ptr<const std::string*>();
}

}  // namespace

std::optional<BundleMetadata> bundle_metadata(const nlohmann::json& plist, std::string_view fallback_name) {
    // A missing package type is accepted, but one that is present and is not the string APPL
    // refuses the bundle, as does an absent or invalid identifier.
    if (!plist.is_object()) return std::nullopt;
    const std::string* id = string_member(plist, "CFBundleIdentifier");
    if (!id || !valid_identifier(*id)) return std::nullopt;
    if (auto it = plist.find("CFBundlePackageType"); it != plist.end()) {
        if (!it->is_string() || it->get_ref<const std::string&>() != "APPL") return std::nullopt;
    }
    BundleMetadata meta;
    meta.bundle_id = ascii_lower(*id);

    std::optional<std::string> name;
    // The display name is tried first; one that is present but fails safe_text leaves `name`
    // empty, so the bundle name is tried next, then the folder stem, then the lowered identifier.
    for (const char* key : {"CFBundleDisplayName", "CFBundleName"}) {
        if (name) break;
        if (const std::string* value = string_member(plist, key)) name = safe_text(*value, 256);
    }
    if (!name) name = safe_text(fallback_name, 256);
    meta.name = name ? std::move(*name) : meta.bundle_id;

    // The first key holding a valid version wins, so an invalid short version falls back to
    // CFBundleVersion; if neither is valid, version stays empty.
    for (const char* key : {"CFBundleShortVersionString", "CFBundleVersion"}) {
        const std::string* value = string_member(plist, key);
        if (value && valid_version(*value)) {
            meta.version = *value;
            break;
        }
    }
    if (const std::string* exe = string_member(plist, "CFBundleExecutable")) {
        auto text = safe_text(*exe, 255);
        // The executable must be one path component: not . or .., with no slash, colon or
        // backslash, so joining it under Contents/MacOS stays one level down.
        if (text && *text != "." && *text != ".." && text->find_first_of("/:\\") == std::string::npos) {
            meta.executable = std::move(*text);
        }
    }
    return meta;
}

std::optional<Bundle> inspect_bundle(const HostFacts& host, const Candidate& candidate) {
    // The plist is read through the canonical folder, but the bundle is reported under the first
    // path it was found at.
    const fs::path& path = candidate.paths.front();
    const fs::path info = candidate.canonical / "Contents" / "Info.plist";
    struct stat st {};
    // Only a regular file of 1 to INFO_PLIST_SIZE_LIMIT bytes is handed to the converter; empty or
    // oversized files are refused unread.
    if (!stat_follow(info, st) || !S_ISREG(st.st_mode) || st.st_size < 1 ||
        static_cast<std::uintmax_t>(st.st_size) > INFO_PLIST_SIZE_LIMIT) {
        return std::nullopt;
    }
    auto plist = info_plist_json(host, info);
    if (!plist) return std::nullopt;

    std::string fallback;
    if (auto stem = cf::file_stem_of(path); stem && formats::utf8_valid(*stem)) fallback = *stem;
    auto meta = bundle_metadata(*plist, fallback);
    if (!meta) return std::nullopt;

    Bundle bundle{std::move(meta->bundle_id), std::move(meta->name), path, {}, std::move(meta->version)};
    if (meta->executable) {
        const fs::path relative = fs::path("Contents") / "MacOS" / *meta->executable;
        const fs::path exe = candidate.canonical / relative;
        // Executables are recorded only when the file exists and resolves inside the bundle's
        // canonical folder. The list then holds the resolved path, the unresolved path under the
        // canonical folder and the same relative path under every path the bundle was met at, so
        // the running set can match any of these spellings.
        if (is_file_at(exe)) {
            auto resolved = canonical_path(exe);
            if (resolved && path_within(*resolved, candidate.canonical)) {
                bundle.executables.push_back(*resolved);
                bundle.executables.push_back(exe);
                for (const auto& found : candidate.paths) bundle.executables.push_back(found / relative);
            }
        }
    }
    return bundle;
}

BundleScan scan_bundles(const HostFacts& host, const std::vector<fs::path>& folders) {
    CandidateWalk walk = candidates(folders);
    BundleScan scan;
    scan.notes = std::move(walk.notes);
    const std::size_t count = walk.candidates.size();
    std::vector<std::optional<Bundle>> results(count);
    // Workers claim indexes from this shared counter, so each candidate is inspected once and its
    // result lands at its own index, keeping bundle order equal to candidate order however the
    // threads are scheduled.
    std::atomic<std::size_t> next{0};
    auto worker = [&] {
        for (std::size_t i = next++; i < count; i = next++) {
            try {
                results[i] = inspect_bundle(host, walk.candidates[i]);
            } catch (...) {
                results[i].reset();
            }
        }
    };
    // At most six inspections (and so six conversion children) run at a time.
    std::vector<std::thread> workers;
    // The calling thread is itself a worker, so with 10 candidates five threads are started plus
    // the caller; with no candidates, none run.
    const std::size_t threads = std::min(count, INSPECTIONS_AT_ONCE);
    for (std::size_t t = 1; t < threads; ++t) workers.emplace_back(worker);
    if (threads > 0) worker();
    for (auto& t : workers) t.join();

    for (auto& result : results) {
        if (result) {
            scan.bundles.push_back(std::move(*result));
        } else {
            // Every failed inspection appends this note; detection_notes collapses the repeats
            // later.
            append_note(scan.notes, NOTE_METADATA_SKIPPED);
        }
    }
    return scan;
}

// ---- running processes ---------------------------------------------------------------------------------

namespace {

// Lines split at line feeds, a carriage return before the feed dropped.
template <class F>
void for_each_line(std::string_view text, F&& f) {
    // A trailing newline gives no empty final line, since the loop stops once start reaches the
    // end: "a\r\nb\n" yields "a" and "b", while "a\n\nb" also passes the empty middle line.
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        const bool last = end == std::string_view::npos;
        std::string_view line = text.substr(start, last ? text.npos : end - start);
        if (!last && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        f(line);
        if (last) break;
        start = end + 1;
    }
}

bool all_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<std::uint32_t> parse_pid(std::string_view text) {
    // One leading '+' is allowed, then digits only; from_chars rejects values above the uint32
    // range, so "+42" gives 42 while "-1", "" and "99999999999" give nothing.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (!all_digits(text)) return std::nullopt;
    std::uint32_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// A small file of /proc read whole, within `limit`.
std::optional<std::string> read_proc_file(const fs::path& file, std::size_t limit) {
    // The 'e' mode flag asks glibc to open the file close-on-exec, so child processes do not
    // inherit the descriptor.
    FILE* f = std::fopen(file.c_str(), "rbe");
    if (!f) return std::nullopt;
    std::string data;
    char chunk[16384];
    std::size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) {
        data.append(chunk, n);
        // Checked after each chunk, so more than `limit` bytes are never returned; a file of
        // exactly `limit` bytes is accepted.
        if (data.size() > limit) {
            std::fclose(f);
            return std::nullopt;
        }
    }
    // A read error yields nothing rather than the partial data read so far.
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) return std::nullopt;
    return data;
}

// Every process of `proc_root` with the target of its `exe` link, in listing order.
template <class F>
bool for_each_process(const fs::path& proc_root, F&& f) {
    DIR* dir = ::opendir(proc_root.c_str());
    // False only when the root cannot be opened; a callback that stops the walk early still counts
    // as a successful listing.
    if (!dir) return false;
    while (dirent* entry = ::readdir(dir)) {
        const std::string_view name(entry->d_name);
        if (!all_digits(name)) continue;
        // readlink does not NUL-terminate, so the buffer is cut to the returned length.
        std::string target(PATH_MAX, '\0');
        const fs::path link = proc_root / std::string(name) / "exe";
        ssize_t n = ::readlink(link.c_str(), target.data(), target.size());
        if (n <= 0) continue;  // kernel threads, processes gone, or another user's
        target.resize(static_cast<std::size_t>(n));
        if (!f(name, target)) break;
    }
    ::closedir(dir);
    return true;
}

// The processes of `proc_root` as entries, refused past the bound of a `ps` capture of the same listing.
ProcessListing proc_listing(const fs::path& proc_root, bool with_pid) {
    std::vector<ListedProcess> processes;
    std::size_t size = 0;
    bool utf8 = true;
    const bool listed = for_each_process(proc_root, [&](std::string_view pid, std::string& exe) {
        // Mirrors the size of the matching `ps` output: the executable and a newline, plus the pid
        // and a space when ids are listed, so both forms share PS_OUTPUT_LIMIT. Passing it stops
        // the walk.
        size += (with_pid ? pid.size() + 1 : 0) + exe.size() + 1;
        utf8 = utf8 && formats::utf8_valid(exe);
        processes.push_back({with_pid ? std::string(pid) : std::string(), std::move(exe)});
        return size <= PS_OUTPUT_LIMIT;
    });
    // A listing past the bound is treated like an unreadable root, and the size check comes before
    // the UTF-8 check, matching the order in ps_text.
    if (!listed || size > PS_OUTPUT_LIMIT) return std::unexpected(ListingFault::Unavailable);
    if (!utf8) return std::unexpected(ListingFault::NotUtf8);
    return processes;
}

// A `ps` capture, which must be UTF-8.
std::expected<std::string, ListingFault> ps_text(const HostFacts& host, std::vector<std::string> args) {
    // A failed, oversized or timed-out capture is Unavailable; text that is not UTF-8 is NotUtf8.
    auto text = capture({host.programs.ps, std::move(args)}, PS_OUTPUT_LIMIT, host.capture_timeout);
    if (!text) return std::unexpected(ListingFault::Unavailable);
    if (!formats::utf8_valid(*text)) return std::unexpected(ListingFault::NotUtf8);
    return std::move(*text);
}

// NUL-separated strings joined with spaces, as `ps` prints arguments and environment.
void append_joined(std::string& out, std::string_view nul_separated) {
    while (!nul_separated.empty() && nul_separated.back() == '\0') nul_separated.remove_suffix(1);
    // Trailing NULs are dropped first, so "a\0b\0" appends "a b" with no trailing space, while
    // "a\0\0b" gives "a  b". A space also goes before the first piece whenever `out` already holds
    // text, which is how environ follows cmdline.
    std::size_t start = 0;
    while (start <= nul_separated.size() && !nul_separated.empty()) {
        std::size_t end = nul_separated.find('\0', start);
        if (!out.empty()) out += ' ';
        out.append(nul_separated.substr(start, end == std::string_view::npos ? nul_separated.npos : end - start));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
}

}  // namespace

namespace {

// The `ps` line rule: each line trimmed; empty ones and those not starting with `/` skipped.
std::vector<ListedProcess> executables_of_listing(std::string_view listing) {
    std::vector<ListedProcess> out;
    for_each_line(listing, [&](std::string_view line) {
        const std::string_view path = formats::trim_unicode(line);
        // The pid stays empty in this form; running_set_of ignores it.
        if (!path.empty() && path.front() == '/') out.push_back({{}, std::string(path)});
    });
    return out;
}

// `pid=,comm=` lines: the id up to the first white space, the path after it without leading white space.
std::vector<ListedProcess> processes_of_listing(std::string_view listing) {
    std::vector<ListedProcess> out;
    for_each_line(listing, [&](std::string_view line) {
        line = trim_start_white_space(line);
        std::size_t at = 0, width = 0;
        while (at < line.size() && !starts_with_white_space(line.substr(at), &width)) ++at;
        // A line without white space after the id, such as a bare pid, is dropped; "  42 /A/B"
        // gives pid "42" and path "/A/B".
        if (at >= line.size()) return;
        out.push_back({std::string(line.substr(0, at)), std::string(trim_start_white_space(line.substr(at + width)))});
    });
    return out;
}

}  // namespace

RunningSet running_set_of(const std::vector<ListedProcess>& processes) {
    RunningSet set;
    for (const auto& p : processes) {
        // Only executables starting with '/' enter the set, so names that are not absolute paths
        // never match a bundle executable.
        if (!p.executable.empty() && p.executable.front() == '/') set.insert(fs::path(p.executable));
    }
    return set;
}

RunningSet running_set_from_listing(std::string_view listing) { return running_set_of(executables_of_listing(listing)); }

ProcessListing list_process_executables(const HostFacts& host) {
    if (host.fact_source == HostFacts::FactSource::SystemPrograms) {
        // -ax lists every process, ww removes width truncation, and the trailing '=' suppresses
        // the header line, so every line is one executable.
        auto text = ps_text(host, {"-axww", "-o", "comm="});
        if (!text) return std::unexpected(text.error());
        return executables_of_listing(*text);
    }
    return proc_listing(host.proc_root, false);
}

ProcessListing list_process_ids(const HostFacts& host) {
    if (host.fact_source == HostFacts::FactSource::SystemPrograms) {
        auto text = ps_text(host, {"-axww", "-o", "pid=,comm="});
        if (!text) return std::unexpected(text.error());
        return processes_of_listing(*text);
    }
    return proc_listing(host.proc_root, true);
}

std::optional<std::string> process_command_text(const HostFacts& host, std::uint32_t pid) {
    if (host.fact_source == HostFacts::FactSource::SystemPrograms) {
        // The 'e' modifier makes `ps` append the environment where it may be read, which the proc
        // form below rebuilds.
        return capture({host.programs.ps, {"eww", "-p", std::to_string(pid), "-o", "command="}}, PS_OUTPUT_LIMIT,
                       host.capture_timeout);
    }
    // Arguments, then the environment where this user may read it, joined as `ps eww` shows them.
    const fs::path dir = host.proc_root / std::to_string(pid);
    auto args = read_proc_file(dir / "cmdline", PS_OUTPUT_LIMIT);
    // Without a readable cmdline, for instance when the process has exited, there is no text; an
    // unreadable environ just leaves the arguments alone.
    if (!args) return std::nullopt;
    std::string text;
    append_joined(text, *args);
    if (auto environ = read_proc_file(dir / "environ", PS_OUTPUT_LIMIT)) append_joined(text, *environ);
    // The bound includes the newline added below, which matches the line ending of the `ps`
    // capture.
    if (text.size() + 1 > PS_OUTPUT_LIMIT) return std::nullopt;
    return text + "\n";
}

std::optional<RunningSet> process_paths(const HostFacts& host) {
    auto listing = list_process_executables(host);
    // A failed listing gives nullopt, not an empty set, so assemble can report running state as
    // unknown instead of not running.
    if (!listing) return std::nullopt;
    return running_set_of(*listing);
}

Discovery detect(const HostFacts& host, const std::vector<fs::path>& folders) {
    // The process listing runs on its own thread while the scan runs here; get() waits for it
    // before `host` goes out of use and rethrows any exception it raised.
    auto running = std::async(std::launch::async, [&host] { return process_paths(host); });
    Discovery out;
    out.scan = scan_bundles(host, folders);
    out.running = running.get();
    return out;
}

IsolationOutcome codex_runtime_isolation(const HostFacts& host, const std::vector<fs::path>& executables) {
    // The checks run in this order, so the first missing prerequisite decides the message: no
    // executable, no own path, no listing, then no matching process.
    if (executables.empty()) return std::string(ISOLATION_NO_EXECUTABLE);
    if (!host.self_executable) return std::string(ISOLATION_NO_LAUNCHER);
    const std::string launcher = cf::display_path(*host.self_executable);
    auto listing = list_process_ids(host);
    if (!listing) {
        return std::string(listing.error() == ListingFault::NotUtf8 ? ISOLATION_BAD_LISTING : ISOLATION_NO_LISTING);
    }

    PathSet codex;
    for (const auto& exe : executables) codex.insert(exe);
    std::vector<std::uint32_t> pids;
    for (const auto& process : *listing) {
        // Processes match only by exact path against one of the recorded executable spellings.
        if (!codex.contains(fs::path(process.executable))) continue;
        if (auto pid = parse_pid(process.pid)) pids.push_back(*pid);
    }
    if (pids.empty()) return std::string(ISOLATION_NOT_RUNNING);

    // The leading space requires the variable to start a separate word, so a name merely ending in
    // CODEX_CLI_PATH does not match.
    static constexpr std::string_view kCliPath = " CODEX_CLI_PATH=";
    bool environment_seen = false;
    for (std::uint32_t pid : pids) {
        // Another process's environment is looked at here and nowhere else, and never kept.
        auto text = process_command_text(host, pid);
        if (!text || !formats::utf8_valid(*text)) continue;
        const std::size_t at = text->find(kCliPath);
        if (at != std::string::npos) {
            const std::string_view rest = std::string_view(*text).substr(at + kCliPath.size());
            // The value must equal the launcher path and be followed by the end of the text or
            // white space; with launcher "/opt/n" the text " CODEX_CLI_PATH=/opt/n HOME=/h"
            // matches but "/opt/n2" does not.
            if (rest.starts_with(launcher) &&
                (rest.size() == launcher.size() || starts_with_white_space(rest.substr(launcher.size())))) {
                // One matching process settles the outcome as true, whatever the other processes
                // show.
                return true;
            }
            // The variable set to another path, or a visible HOME, counts as an environment that
            // was seen; only when no process showed either is the result unconfirmed rather than
            // false.
            environment_seen = true;
        } else if (text->find(" HOME=") != std::string::npos) {
            environment_seen = true;
        }
    }
    if (environment_seen) return false;
    return std::string(ISOLATION_UNCONFIRMED);
}

// ---- desktop application list --------------------------------------------------------------------------

const std::array<KnownApplication, 15> KNOWN_APPLICATIONS{{
    {"claude-desktop", "Claude Desktop", "com.anthropic.claudefordesktop", "ai"},
    {"cursor-desktop", "Cursor", "com.todesktop.230313mzl4w4u92", "ai"},
    {"vscode", "VS Code", "com.microsoft.vscode", "development"},
    {"windsurf", "Windsurf", "com.exafunction.windsurf", "ai"},
    {"trae", "Trae", "com.trae.app", "ai"},
    {"antigravity", "Antigravity", "com.google.antigravity", "ai"},
    {"chatgpt-classic", "ChatGPT Classic", "com.openai.chat", "ai"},
    {"codex-desktop", "Codex Desktop", "com.openai.codex", "ai"},
    {"claude-code", "Claude Code", "unknown.claude-code", "ai"},
    {"opencode-desktop", "OpenCode Desktop", "ai.opencode.desktop", "ai"},
    {"openclaw", "OpenClaw", "unknown.openclaw", "ai"},
    {"hermes", "Hermes", "unknown.hermes", "ai"},
    {"desktop-com.tencent.workbuddy.mac", "WorkBuddy", "com.tencent.workbuddy.mac", "ai"},
    {"deepseek", "DeepSeek", "unknown.deepseek", "ai"},
    {"kilo", "Kilo", "unknown.kilo", "ai"},
}};

// Identifiers that are classified but get no fixed entry: unlike KNOWN_APPLICATIONS, they produce
// no not-found entry when absent. They are lower-case because bundle identifiers are lowered
// before comparison.
const std::array<RecognisedBundle, 13> RECOGNISED_BUNDLE_IDS{{
    {"com.apple.dt.xcode", "development"},
    {"com.google.android.studio", "development"},
    {"com.sublimetext.3", "development"},
    {"com.sublimetext.4", "development"},
    {"com.navicat.navicatpremium", "development"},
    {"com.termius.mac", "development"},
    {"com.termius-dmg.mac", "development"},
    {"com.tencent.wechat.devtools", "development"},
    {"com.ant.miniprogram", "development"},
    {"com.alipay.alipayleytool", "development"},
    {"com.apple.transporterapp", "development"},
    {"fit.wxcertutil", "development"},
    {"com.vuzideri.desktop", "ai"},
}};

void to_json(Json& out, const DesktopApplication& app) {
    // Every field is written; empty optionals become null through nullable.
    out = Json::object();
    out["app_type"] = app.app_type;
    out["name"] = app.name;
    out["is_installed"] = app.is_installed;
    out["version"] = nullable(app.version);
    out["install_path"] = nullable(app.install_path);
    out["is_running"] = nullable(app.is_running);
    out["runtime_isolated"] = nullable(app.runtime_isolated);
    out["runtime_summary"] = nullable(app.runtime_summary);
    out["detection_note"] = nullable(app.detection_note);
    out["category"] = app.category;
    out["known"] = app.known;
}

std::vector<std::string> detection_notes(std::vector<std::string> notes, bool home_known) {
    // Added before sorting, so it is deduplicated and ordered along with the scan notes.
    if (!home_known) append_note(notes, NOTE_NO_HOME);
    sort_unique(notes);
    return notes;
}

DesktopApplication application_result(const KnownApplication& row) {
    // An entry for a known application that was not found; version, path, running and isolation
    // fields stay empty.
    DesktopApplication app;
    app.app_type = row.app_id;
    app.name = row.name;
    app.category = row.category;
    app.is_installed = false;
    app.known = true;
    return app;
}

bool is_agent(const DesktopApplication& app) {
    // Every "ai" entry counts as an agent except the one built from the "ai" identifier in
    // RECOGNISED_BUNDLE_IDS, whose app_type gets the "desktop-" prefix.
    return app.category == "ai" && app.app_type != "desktop-com.vuzideri.desktop";
}

namespace {

std::string join_notes(const std::vector<std::string_view>& notes) {
    std::string out;
    for (std::size_t i = 0; i < notes.size(); ++i) {
        // The separator goes between notes only, never before the first or after the last.
        if (i) out += NOTE_SEPARATOR;
        out += notes[i];
    }
    return out;
}

// Any category other than these two sorts after development.
int category_rank(std::string_view category) {
    if (category == "ai") return 0;
    if (category == "development") return 1;
    return 2;
}

}  // namespace

std::vector<DesktopApplication> assemble(std::vector<Bundle> bundles, const std::optional<RunningSet>& running,
                                         const std::vector<std::string>& notes) {
    std::vector<DesktopApplication> list;
    // Maps an identifier to its entry's position in `list`; std::less<> lets string_view keys be
    // looked up without building a string.
    std::map<std::string, std::size_t, std::less<>> index;  // bundle identifiers come from the bundles

    for (auto& bundle : bundles) {
        // This hard-coded identifier is dropped when no executable was confirmed; since it then
        // stays out of `index`, its KNOWN_APPLICATIONS row gets a not-found entry below.
        if (bundle.bundle_id == "com.tencent.workbuddy.mac" && bundle.executables.empty()) continue;
        // The first bundle per identifier wins: home folder first, then sorted path order. Later
        // ones only append the duplicate remark, once, because the marker check finds it already
        // present.
        if (auto at = index.find(bundle.bundle_id); at != index.end()) {
            auto& note = list[at->second].detection_note;
            if (note && note->find(NOTE_DUPLICATE_MARKER) == std::string::npos) *note += NOTE_DUPLICATE;
            continue;
        }
        const KnownApplication* row = nullptr;
        // Table identifiers are distinct, so at most one row matches even though the loop does not
        // stop early.
        for (const auto& known : KNOWN_APPLICATIONS) {
            if (known.bundle_id == bundle.bundle_id) row = &known;
        }
        std::string category = "other";
        bool known = false;
        if (row) {
            category = row->category;
            known = true;
        } else {
            for (const auto& recognised : RECOGNISED_BUNDLE_IDS) {
                if (recognised.bundle_id == bundle.bundle_id) {
                    category = recognised.category;
                    known = true;
                }
            }
        }

        DesktopApplication app;
        std::vector<std::string_view> entry_notes{NOTE_BASE};
        if (!known) entry_notes.push_back(NOTE_UNRECOGNISED);
        // A failed process listing or a bundle without confirmed executables leaves is_running
        // unset (null), which is different from false.
        if (!running || bundle.executables.empty()) {
            entry_notes.push_back(NOTE_RUNNING_UNKNOWN);
        } else {
            app.is_running = std::any_of(bundle.executables.begin(), bundle.executables.end(),
                                         [&](const fs::path& exe) { return running->contains(exe); });
            entry_notes.push_back(NOTE_RUNNING_EXACT);
        }
        if (!bundle.version) entry_notes.push_back(NOTE_VERSION_UNKNOWN);
        const std::string& path_text = bundle.path.native();
        // The path is shown only when absolute, valid UTF-8 and passing safe_text within 4096
        // bytes; otherwise it is hidden and noted.
        if (bundle.path.is_absolute() && formats::utf8_valid(path_text)) app.install_path = safe_text(path_text, 4096);
        if (!app.install_path) entry_notes.push_back(NOTE_PATH_HIDDEN);
        for (const auto& note : notes) entry_notes.push_back(note);

        // Unlisted identifiers get "desktop-" plus the identifier, e.g.
        // "desktop-com.example.tool".
        app.app_type = row ? std::string(row->app_id) : "desktop-" + bundle.bundle_id;
        app.name = std::move(bundle.name);
        app.is_installed = true;
        app.version = std::move(bundle.version);
        app.detection_note = join_notes(entry_notes);
        app.category = std::move(category);
        app.known = known;
        index.emplace(bundle.bundle_id, list.size());
        list.push_back(std::move(app));
    }

    // Known rows with no found bundle get a not-installed entry carrying the scan-wide notes after
    // the not-found note.
    for (const auto& row : KNOWN_APPLICATIONS) {
        if (index.contains(std::string(row.bundle_id))) continue;
        DesktopApplication app = application_result(row);
        std::vector<std::string_view> entry_notes{NOTE_NOT_FOUND};
        for (const auto& note : notes) entry_notes.push_back(note);
        app.detection_note = join_notes(entry_notes);
        list.push_back(std::move(app));
    }

    struct Keyed {
        std::string lower_name;
        DesktopApplication app;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(list.size());
    // Each name is lowered once here instead of inside every comparison.
    for (auto& app : list) keyed.push_back({unicode_lower(app.name), std::move(app)});
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
        // Installed entries first, then ai, development and other, then lowered name, then
        // app_type as a final tie-break.
        if (a.app.is_installed != b.app.is_installed) return a.app.is_installed;
        const int ra = category_rank(a.app.category), rb = category_rank(b.app.category);
        if (ra != rb) return ra < rb;
        if (a.lower_name != b.lower_name) return a.lower_name < b.lower_name;
        return a.app.app_type < b.app.app_type;
    });
    list.clear();
    for (auto& k : keyed) list.push_back(std::move(k.app));
    return list;
}

std::vector<DesktopApplication> detect_desktop_applications(const HostFacts& host) {
    const ApplicationFolders roots = application_roots(host);
    Discovery found = detect(host, roots.folders);

    std::optional<IsolationOutcome> isolation;
    // Only the first bundle with this identifier is checked, which is the same one assemble keeps,
    // so the result describes the installation that is shown.
    for (const auto& bundle : found.scan.bundles) {
        if (bundle.bundle_id == "com.openai.codex") {
            isolation = codex_runtime_isolation(host, bundle.executables);
            break;
        }
    }
    auto notes = detection_notes(std::move(found.scan.notes), roots.home_known);
    auto apps = assemble(std::move(found.scan.bundles), found.running, notes);

    if (isolation) {
        auto codex = std::find_if(apps.begin(), apps.end(), [](const auto& a) { return a.app_type == "codex-desktop"; });
        if (codex != apps.end()) {
            // A bool outcome sets runtime_isolated and a fixed summary; a text outcome becomes the
            // summary and leaves runtime_isolated null.
            if (const bool* yes = std::get_if<bool>(&*isolation)) {
                codex->runtime_isolated = *yes;
                codex->runtime_summary = std::string(*yes ? SUMMARY_ISOLATED : SUMMARY_NOT_ISOLATED);
            } else {
                codex->runtime_summary = std::get<std::string>(*isolation);
                // assemble always sets detection_note, so this appends the unconfirmed remark
                // after the entry's other notes.
                if (codex->detection_note) *codex->detection_note += NOTE_ISOLATION_UNCONFIRMED;
            }
        }
    }
    std::vector<DesktopApplication> agents;
    // Only agent entries are returned, moved out of `apps` in sorted order; development and other
    // entries are discarded.
    for (auto& app : apps) {
        if (is_agent(app)) agents.push_back(std::move(app));
    }
    return agents;
}

}  // namespace norvex::discovery
