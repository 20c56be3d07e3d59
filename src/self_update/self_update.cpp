/*
 * Checks for and installs a newer release of the running program. check_release fetches the
 * manifest and accepts only a version strictly above the current one with an https entry for this
 * platform, keeping it as the pending release. install_release requires that same version,
 * downloads the archive into a private folder with throttled progress, verifies its signature and
 * hands it to the installer, which checks again on the bytes it unpacks. Both commands only try
 * the shared mutex.
 */
#include "self_update/self_update.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <system_error>

#include "utils/utf8.hpp"
#include "formats/url.hpp"
#include "platform/http_client.hpp"
#include "self_update/archive.hpp"
#include "self_update/minisign.hpp"
#include "self_update/version.hpp"

namespace norvex::self_update {

namespace {

constexpr const char* kBusy = "UPDATE_BUSY";
constexpr const char* kCheckFailed = "UPDATE_CHECK_FAILED";
constexpr const char* kDownloadFailed = "UPDATE_DOWNLOAD_FAILED";
constexpr const char* kVerificationFailed = "UPDATE_VERIFICATION_FAILED";
constexpr const char* kInstallFailed = "UPDATE_INSTALL_FAILED";
// Release hosts may send the client on to a mirror or a storage address, always over https.
constexpr int kRedirects = 5;

// The search resumes after the inserted text, so a replacement that contains the pattern is not
// expanded again.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// Control characters, '+', DEL and every non-ASCII byte are percent-encoded.
std::string encode_version(std::string_view version) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : version) {
        // Each such byte becomes two hex digits of its value, e.g. '+' (0x2B) gives "%2B", so the
        // '+' survives in a query string, where a bare '+' can stand for a space.
        if (c < 0x20 || c == '+' || c >= 0x7f) {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string endpoint_address(const UpdaterConfig& config) {
    std::string address = config.endpoint;
    const std::pair<std::string_view, std::string> fields[] = {
        {"current_version", encode_version(config.current_version)},
        {"target", config.target},
        {"arch", config.arch},
    };
    for (const auto& [name, value] : fields) {
        replace_all(address, "{{" + std::string(name) + "}}", value);
        replace_all(address, "%7B%7B" + std::string(name) + "%7D%7D", value);
    }
    return address;
}

// Every updater request goes out over https only, redirects included, with the shared connect
// timeout and extra certificates; callers set the total timeout and body limit.
http::Request base_request(const UpdaterConfig& config, std::string url, std::string_view accept) {
    http::Request request;
    request.url = std::move(url);
    request.headers = {{"Accept", std::string(accept)}, {"User-Agent", "Norvex/" + config.current_version}};
    request.connect_timeout = config.connect_timeout;
    request.https_only = true;
    request.https_redirects = kRedirects;
    request.extra_ca_pem = config.extra_ca_pem;
    return request;
}

// The pointer points into `object` and is valid only while it lives; a non-object, a missing
// member or a non-string member all give null.
const std::string* string_member(const nlohmann::json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

// The download address and signature of this platform, or nothing when the manifest has no entry for it.
std::optional<std::pair<std::string, std::string>> platform_entry(const nlohmann::json& manifest,
                                                                  const UpdaterConfig& config) {
    // Without "platforms" the manifest itself is the entry; with it, the first configured key
    // found decides, and an entry lacking a string url or signature fails the lookup instead of
    // falling through to the next key.
    auto platforms = manifest.find("platforms");
    if (platforms == manifest.end()) {
        auto url = string_member(manifest, "url");
        auto signature = string_member(manifest, "signature");
        if (!url || !signature) return std::nullopt;
        return std::pair{*url, *signature};
    }
    if (!platforms->is_object()) return std::nullopt;
    for (const auto& key : config.platform_keys) {
        auto entry = platforms->find(key);
        if (entry == platforms->end()) continue;
        auto url = string_member(*entry, "url");
        auto signature = string_member(*entry, "signature");
        if (!url || !signature) return std::nullopt;
        return std::pair{*url, *signature};
    }
    return std::nullopt;
}

// A private folder (0700) removed with everything in it when this goes.
class PrivateFolder {
public:
    // mkdtemp replaces the X's and creates the folder; on failure the path stays empty, which the
    // caller checks.
    explicit PrivateFolder(const std::filesystem::path& root) {
        std::string pattern = (root / "norvex-update-XXXXXX").string();
        if (::mkdtemp(pattern.data())) path_ = pattern;
    }
    ~PrivateFolder() {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

Json downloading(std::uint64_t received, std::optional<std::uint64_t> total) {
    Json message = {{"stage", "downloading"}, {"received", received}, {"total", nullptr}};
    if (total) message["total"] = *total;
    return message;
}

// Downloads the release into `file`, sending the throttled `downloading` messages.
bool download(const UpdaterConfig& config, const PendingRelease& release, const std::filesystem::path& file,
              const std::function<void(Json)>& progress) {
    // O_EXCL refuses an existing file, so the download always lands in a new owner-only file.
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    std::uint64_t received = 0;
    std::optional<std::uint64_t> total;
    bool success_status = false;
    bool written = true;
    auto last = std::chrono::steady_clock::now();

    http::Request request = base_request(config, release.url, "application/octet-stream");
    request.total_timeout = release.download_timeout;
    request.max_body = config.max_archive;
    request.on_headers = [&](long status, const std::vector<http::Header>&, std::optional<std::uint64_t> length) {
        success_status = status >= 200 && status <= 299;
        total = length;
        return true;
    };
    request.sink = [&](std::string_view chunk) {
        // The body of a non-2xx reply is never written: the chunk is refused before any write.
        if (!success_status) return false;
        // Loops over partial writes and retries on EINTR; a zero or failed write marks the file
        // incomplete and refuses the chunk.
        for (std::string_view rest = chunk; !rest.empty();) {
            ssize_t n = ::write(fd, rest.data(), rest.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return written = false;
            rest.remove_prefix(static_cast<std::size_t>(n));
        }
        const bool first = received == 0;
        received += chunk.size();
        const auto now = std::chrono::steady_clock::now();
        // A message goes out for the first chunk, once progress_interval has passed since the
        // last, and when the announced total is reached, so a known length always gets its final
        // count reported.
        if (first || now - last >= config.progress_interval || (total && received == *total)) {
            last = now;
            progress(downloading(received, total));
        }
        return true;
    };
    auto reply = http::perform(request);
    // fsync and close run even after a failed transfer, so the descriptor is released in every
    // case; success needs a 2xx status, every chunk written, and the data flushed and closed.
    const bool flushed = ::fsync(fd) == 0;
    const bool closed = ::close(fd) == 0;
    return reply && success_status && reply->status >= 200 && reply->status <= 299 && written && flushed && closed;
}

// Checks archive bytes against the release's signature and, when asked, the signed version.
bool verified(const UpdaterConfig& config, const PendingRelease& release, std::string_view archive) {
    auto signature = verify_minisign(config.pubkey, release.signature, archive);
    if (!signature) return false;
    // The signed "version:" field must parse and equal the announced version, build metadata
    // included; "v1.4.0" signed for an announced "1.4.0" passes, a missing field fails.
    if (!config.require_signed_version) return true;
    auto signed_version = parse_version(trusted_comment_version(signature->trusted_comment));
    auto announced = parse_version(release.version);
    return signed_version && announced && compare_versions(*signed_version, *announced) == 0;
}

}  // namespace

UpdaterConfig platform_config() {
    UpdaterConfig config;
#if defined(__APPLE__)
    config.target = "darwin";
#else
    config.target = "linux";
#endif
#if defined(__x86_64__)
    config.arch = "x86_64";
#elif defined(__aarch64__)
    config.arch = "aarch64";
#elif defined(__i386__)
    config.arch = "i686";
#else
    config.arch = "unknown";
#endif
#if defined(__APPLE__)
    // macOS tries the "-app" key before the plain one.
    config.platform_keys = {config.target + "-" + config.arch + "-app", config.target + "-" + config.arch};
#else
    config.platform_keys = {config.target + "-" + config.arch};
#endif
    return config;
}

CommandResult check_release(UpdateState& state, const UpdaterConfig& config) {
    std::unique_lock lock(state.lock, std::try_to_lock);
    if (!lock.owns_lock()) return std::unexpected(kBusy);
    // Dropped first, so any failing or empty check leaves nothing to install.
    state.pending_release.reset();

    if (formats::trim_unicode(config.pubkey).empty()) return Json(nullptr);
    auto current = parse_version(config.current_version);
    const std::string address = endpoint_address(config);
    if (!current || !formats::parse_url(address)) return std::unexpected(kCheckFailed);

    http::Request request = base_request(config, address, "application/json");
    request.total_timeout = config.check_timeout;
    request.max_body = config.max_manifest;
    auto reply = http::perform(request);
    if (!reply || reply->status < 200 || reply->status > 299) return std::unexpected(kCheckFailed);
    if (reply->status == 204) return Json(nullptr);

    // Read with sorted members: the ordered form searches its members on every insert, so a reply of very
    // many members would cost quadratic time.
    nlohmann::json manifest = nlohmann::json::parse(reply->body, nullptr, false);
    if (manifest.is_discarded() || !manifest.is_object()) return std::unexpected(kCheckFailed);
    const std::string* version_text = string_member(manifest, "version");
    // Read from "version", or from "name" when that is missing or not a string; an announced
    // version equal to or below the running one, e.g. 1.4.0 against 1.4.0, gives null.
    if (!version_text) version_text = string_member(manifest, "name");
    auto announced = version_text ? parse_version(*version_text) : std::nullopt;
    if (!announced) return std::unexpected(kCheckFailed);
    if (compare_versions(*announced, *current) != std::strong_ordering::greater) return Json(nullptr);

    auto entry = platform_entry(manifest, config);
    if (!entry) return std::unexpected(kCheckFailed);
    auto url = formats::parse_url(entry->first);
    // The download address must also carry no user name or password.
    if (!url || url->scheme != "https" || !url->username.empty() || !url->password.empty())
        return std::unexpected(kCheckFailed);

    PendingRelease release;
    // Stored in printed parsed form, so "v1.5.0" is kept as "1.5.0", the exact string
    // install_release later compares against.
    release.version = announced->text();
    release.current_version = current->text();
    if (auto notes = string_member(manifest, "notes")) release.notes = *notes;
    release.url = entry->first;
    release.signature = entry->second;
    release.download_timeout = config.download_timeout;
    auto mandatory = manifest.find("mandatory");
    // Only a JSON true makes the release mandatory; a string "true" or a missing member gives
    // false.
    const bool is_mandatory = mandatory != manifest.end() && mandatory->is_boolean() && mandatory->get<bool>();
    release.manifest = std::move(manifest);

    Json record = {{"version", release.version},
                   {"currentVersion", release.current_version},
                   {"notes", nullptr},
                   {"mandatory", is_mandatory}};
    if (release.notes) record["notes"] = *release.notes;
    state.pending_release = std::move(release);
    return record;
}

CommandResult install_release(UpdateState& state, const UpdaterConfig& config, std::string_view version,
                              const std::function<void(Json)>& progress, const Installer& installer) {
    std::unique_lock lock(state.lock, std::try_to_lock);
    if (!lock.owns_lock()) return std::unexpected(kBusy);
    // The version must equal the one the last check returned; no pending release, or another
    // version, gives UPDATE_CHECK_FAILED.
    if (!state.pending_release || state.pending_release->version != version) return std::unexpected(kCheckFailed);
    const PendingRelease release = *state.pending_release;

    // A failed delivery (the page dropped the channel) never stops the installation.
    auto send = [&](Json message) {
        try {
            if (progress) progress(std::move(message));
        } catch (...) {
        }
    };
    send(downloading(0, std::nullopt));

    PrivateFolder folder(config.temp_root);
    // The folder's destructor removes the archive on every return path below.
    if (folder.path().empty()) return std::unexpected(kDownloadFailed);
    const auto archive = folder.path() / "release.tar.gz";
    if (!download(config, release, archive, send)) return std::unexpected(kDownloadFailed);
    send(Json{{"stage", "verifying"}});
    {
        // The mapping lives only in this block, so the archive is unmapped before the installer
        // reads it.
        MappedFile bytes(archive);
        if (!bytes.ok() || !verified(config, release, bytes.view())) return std::unexpected(kVerificationFailed);
    }

    send(Json{{"stage", "installing"}});
    // `release` is a local copy that outlives the installer call, so the reference capture stays
    // valid.
    const ArchiveCheck check = [&](std::string_view bytes) { return verified(config, release, bytes); };
    try {
        // A missing install function, a failed result or any exception all give
        // UPDATE_INSTALL_FAILED; the result is null whether or not a restart function is set.
        if (!installer.install || !installer.install(archive, check)) return std::unexpected(kInstallFailed);
    } catch (...) {
        return std::unexpected(kInstallFailed);
    }
    if (installer.restart) installer.restart();
    return Json(nullptr);
}

}  // namespace norvex::self_update
