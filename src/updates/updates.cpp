/*
 * Checks installed CLI clients and desktop agent apps against their vendor release feeds, and
 * opens a desktop app's installer address in the system browser. `feed_hosts` and `update_client`
 * build the feed origins and an optional extra CA bundle, and `fetch_release` makes one bounded
 * request and maps its failures to `CheckError`. `installed_desktop` confirms a desktop app's
 * bundle identity and declared feed before it gets a `Source`. `check_application_updates` holds
 * the cache lock throughout, fetches only feeds that are missing or stale, and builds results from
 * the cache. `open_application_update` skips the cache: it re-detects, re-verifies and re-fetches
 * before launching the opener.
 */
#include "updates/updates.hpp"

#include <algorithm>
#include <array>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <utility>
#include <vector>

#include "database/database.hpp"
#include "discovery/client.hpp"
#include "discovery/plist_field.hpp"
#include "discovery/text.hpp"
#include "platform/http_client.hpp"

namespace norvex::updates {

namespace fs = std::filesystem;

// ---- client and fetch ----------------------------------------------------------------------------------

FeedHosts feed_hosts(const HostFacts& host) {
    FeedHosts hosts;
    // Index i pairs `FEED_ROLES[i]` with `by_role[i]`, so the two must stay in the same order.
    std::string* by_role[] = {&hosts.npm, &hosts.claude_desktop, &hosts.cursor, &hosts.codex_desktop, &hosts.workbuddy};
    for (std::size_t i = 0; i < FEED_ROLES.size(); ++i) {
        const std::string_view role = FEED_ROLES[i];
#if defined(NORVEX_TEST_HOOKS) && NORVEX_TEST_HOOKS
        std::string name = "NORVEX_TEST_FEED_ORIGIN_";
        // Uppercases ASCII letters and turns '-' into '_', e.g. "claude-desktop" becomes
        // "NORVEX_TEST_FEED_ORIGIN_CLAUDE_DESKTOP".
        for (char c : role) name += c == '-' ? '_' : static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
        if (auto origin = host.env.get_nonempty(name)) *by_role[i] = *origin;
#endif
        // Runs after the test variable, so a non-empty `feed_origins` entry wins; an empty one
        // keeps the earlier value.
        if (auto it = host.feed_origins.find(role); it != host.feed_origins.end() && !it->second.empty()) {
            *by_role[i] = it->second;
        }
    }
    return hosts;
}

std::expected<UpdateClient, std::string> update_client(const HostFacts& host) {
    UpdateClient client;
    client.hosts = feed_hosts(host);
    // An empty path means no extra CA. A named file that cannot be read, or is empty, fails the
    // whole client instead of falling back to the default trust store.
    if (!host.service.extra_ca_file.empty()) {
        std::ifstream in(host.service.extra_ca_file, std::ios::binary);
        std::stringstream pem;
        pem << in.rdbuf();
        if (!in || pem.str().empty()) return std::unexpected(std::string(MSG_CLIENT_FAILED));
        client.extra_ca_pem = pem.str();
    }
    return client;
}

FeedResult fetch_release(const UpdateClient& client, const Source& source) {
    http::Request request;
    request.url = source_url(source, client.hosts);
    request.headers = {{"User-Agent", std::string(UPDATE_USER_AGENT)}};
    request.connect_timeout = client.connect_timeout;
    request.total_timeout = client.total_timeout;
    request.max_body = FEED_BODY_LIMIT;
    request.proxy = http::Proxy::None;
    request.extra_ca_pem = client.extra_ca_pem;
    auto response = http::perform(request);
    if (!response) {
        const auto& error = response.error();
        // `TooLarge` comes from `max_body`. A read error whose detail mentions "timed out" counts
        // as a timeout, and every other transport failure counts as a network error.
        switch (error.kind) {
            case http::ErrorKind::TooLarge: return CheckError{CheckError::Kind::TooLarge, 0};
            case http::ErrorKind::Timeout: return CheckError{CheckError::Kind::Timeout, 0};
            case http::ErrorKind::Read:
                if (error.detail.find("timed out") != std::string::npos) return CheckError{CheckError::Kind::Timeout, 0};
                return CheckError{CheckError::Kind::Network, 0};
            default: return CheckError{CheckError::Kind::Network, 0};
        }
    }
    // Any non-2xx status becomes a Status error without parsing the body, e.g. 404 gives Status
    // 404; the clamp keeps the code within `uint16_t`.
    if (response->status < 200 || response->status > 299) {
        return CheckError{CheckError::Kind::Status, static_cast<std::uint16_t>(std::clamp(response->status, 0L, 65535L))};
    }
    return read_feed(source, response->body);
}

// ---- installed facts -----------------------------------------------------------------------------------

namespace {

// Folds only ASCII A–Z; other bytes must match exactly, and different lengths never match.
bool ascii_equal_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
               return lower(x) == lower(y);
           });
}

std::optional<std::string> clean(const std::optional<std::string>& text) {
    return text ? clean_version(*text) : std::nullopt;
}

}  // namespace

// The result has a `source` only when the bundle identifier matches and the declared feed is
// absent or equals the expected feed address. Otherwise `message` says why and no feed is checked.
Installed installed_desktop(const HostFacts& host, const discovery::DesktopApplication& app, const FeedHosts& hosts) {
    Installed installed;
    installed.app_type = app.app_type;
    installed.current_version = clean(app.version);
    const auto known = desktop_source(app.app_type);
    if (!known || !app.install_path) return installed;

    const fs::path plist = fs::path(*app.install_path) / "Contents/Info.plist";
    const auto read = [&](std::string_view key) {
        // The four Info.plist reads run concurrently. `plist` and `key` are copied into each task,
        // and all four futures are joined before any check.
        return std::async(std::launch::async, [&host, plist, key] { return discovery::plist_field(host, plist, key); });
    };
    auto identifier = read("CFBundleIdentifier");
    auto short_version = read("CFBundleShortVersionString");
    auto build = read("CFBundleVersion");
    auto feed = read("SUFeedURL");
    const auto id = identifier.get();
    const auto version = short_version.get();
    const auto build_text = build.get();
    const auto declared = feed.get();

    // On an identity mismatch the version from discovery is kept and the plist version is not
    // used.
    if (!id || !ascii_equal_ignoring_case(*id, known->bundle_id)) {
        installed.message = std::string(MSG_IDENTITY);
        return installed;
    }
    // Replaces the discovered version even when the plist has no short version, leaving it empty.
    installed.current_version = clean(version);
    installed.build_version = clean(build_text);
    // The comparison is on whole strings against the address built from the current `hosts`, so an
    // overridden origin changes the expected value.
    if (declared && *declared != source_url(known->source, hosts)) {
        installed.message = std::string(MSG_FOREIGN_FEED);
        return installed;
    }
    installed.source = known->source;
    return installed;
}

// ---- the check -----------------------------------------------------------------------------------------

ReleaseCache& process_release_cache() {
    // One cache for the process, shared by every caller that uses this accessor.
    static ReleaseCache cache;
    return cache;
}

namespace {

// True only when the resolved executable lies inside the canonical tools folder under home; any
// step that yields nothing gives false.
bool managed_cli(const HostFacts& host, std::string_view executable) {
    const auto home = host.env.home();
    if (!home) return false;
    const auto folder = discovery::canonical_path(*home / ".local/share/norvex/tools/lib/node_modules");
    if (!folder) return false;
    const auto exe = discovery::resolve_cli_executable(host.env, executable);
    return exe && discovery::path_within(*exe, *folder);
}

CachedRelease stamp(FeedResult result, const ReleaseCache& cache, const HostFacts& host) {
    // The steady clock time drives freshness, and the Unix time is the time shown in results.
    return {std::move(result), cache.clock(), host.now_unix()};
}

}  // namespace

CommandResult check_application_updates(SharedDatabase& db, const HostFacts& host, ReleaseCache& cache) {
    // The lock is held for the whole check, so concurrent checks run one after another and only
    // one thread writes `cache.entries`.
    std::lock_guard guard(cache.lock);

    auto clients_task = std::async(std::launch::async, [&] { return discovery::detect_clients(db, host); });
    auto apps_task = std::async(std::launch::async, [&] { return discovery::detect_desktop_applications(host); });
    auto clients = clients_task.get();
    auto apps = apps_task.get();
    // Only client detection can fail here; desktop detection returns a plain list.
    if (!clients) return std::unexpected(std::string(MSG_DETECT_FAILED));

    const FeedHosts hosts = feed_hosts(host);
    std::vector<Installed> installed;
    std::set<std::string, std::less<>> taken;
    for (const auto& row : *clients) {
        const CliSourceRow* cli = cli_source(row.client_type);
        // Only the first installed row of each known client type is kept.
        if (!cli || !row.is_installed || taken.contains(row.client_type)) continue;
        taken.insert(row.client_type);
        Installed entry;
        entry.source = Source{SourceKind::Npm, std::string(cli->package)};
        entry.app_type = row.client_type;
        entry.current_version = clean(row.version);
        entry.managed = managed_cli(host, cli->executable);
        installed.push_back(std::move(entry));
    }
    for (const auto& app : apps) {
        if (!app.is_installed || !discovery::is_agent(app)) continue;
        installed.push_back(installed_desktop(host, app, hosts));
    }

    // The client is built after detection, so a bad CA file fails the check only once something is
    // installed.
    auto client = update_client(host);
    if (!client) return std::unexpected(client.error());

    struct Fetch {
        std::string url;
        std::future<CachedRelease> result;
    };
    std::vector<Fetch> fetches;
    std::set<std::string, std::less<>> met;
    for (const auto& entry : installed) {
        if (!entry.source) continue;
        std::string url = source_url(*entry.source, client->hosts);
        // Entries that share a feed address trigger one fetch.
        if (!met.insert(url).second) continue;
        if (auto it = cache.entries.find(url); it != cache.entries.end()) {
            const auto age = std::chrono::duration_cast<std::chrono::seconds>(cache.clock() - it->second.fetched_at);
            // Age is truncated to whole seconds; an entry younger than `fresh_for` is reused and
            // not refetched.
            if (age < cache.fresh_for) continue;
        }
        // The task copies the client and source so it does not depend on loop variables.
        auto task = std::async(std::launch::async, [&cache, &host, c = *client, source = *entry.source] {
            return stamp(fetch_release(c, source), cache, host);
        });
        fetches.push_back({std::move(url), std::move(task)});
    }
    for (auto& fetch : fetches) {
        try {
            // Failures are cached like releases and replace any older outcome for the same
            // address.
            cache.entries.insert_or_assign(fetch.url, fetch.result.get());
        } catch (...) {
            // The futures still running are joined when `fetches` goes; each ends within its own time-out.
            return std::unexpected(std::string(MSG_TASK_FAILED));
        }
    }

    std::vector<ApplicationUpdate> results;
    results.reserve(installed.size());
    const std::int64_t now = host.now_unix();
    for (auto& entry : installed) {
        // Entries without a source, or without a cached outcome, reach `update_result` with null,
        // and `now` becomes their time.
        const CachedRelease* cached = nullptr;
        if (entry.source) {
            auto it = cache.entries.find(source_url(*entry.source, client->hosts));
            if (it != cache.entries.end()) cached = &it->second;
        }
        results.push_back(update_result(std::move(entry), cached, client->hosts, now));
    }
    // Stable sort keeps detection order (CLI rows first) among results with the same `app_type`.
    std::stable_sort(results.begin(), results.end(),
                     [](const ApplicationUpdate& a, const ApplicationUpdate& b) { return a.app_type < b.app_type; });
    Json out = Json::array();
    for (const auto& r : results) out.push_back(r);
    return out;
}

// ---- opening a download --------------------------------------------------------------------------------

Opener default_opener(const HostFacts& host) {
    Opener opener;
#if defined(__APPLE__)
    opener.program = host.programs.open;
    // "--" ends option parsing, so the address that follows is never read as an option.
    opener.leading_args = {"--"};
#else
    // xdg-open reads no options after its address, and needs the session's display to reach a browser.
    static constexpr std::array<std::string_view, 9> names = {
        "DISPLAY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS", "XDG_CURRENT_DESKTOP",
        "XDG_SESSION_TYPE", "HOME", "PATH", "LANG"};
    opener.program = host.programs.xdg_open;
    // The child gets only the listed variables from the host environment.
    opener.env = process::allow_listed(host.env, names);
#endif
    return opener;
}

// Opens only after the app is found installed again, its identity and feed are re-confirmed, and a
// fresh fetch allows a download; any failing step returns its message and launches nothing.
CommandResult open_application_update(const HostFacts& host, std::string_view app_type, const Opener& opener) {
    const auto known = desktop_source(app_type);
    if (!known) return std::unexpected(std::string("该应用尚无可靠的官方安装包直链，不支持直接下载"));
    const auto apps = discovery::detect_desktop_applications(host);
    auto found = std::find_if(apps.begin(), apps.end(),
                              [&](const discovery::DesktopApplication& a) { return a.app_type == app_type && a.is_installed; });
    if (found == apps.end()) return std::unexpected(std::string("无法重新确认已安装应用，未请求下载安装包"));
    const FeedHosts hosts = feed_hosts(host);
    Installed installed = installed_desktop(host, *found, hosts);
    if (!installed.source) {
        return std::unexpected(installed.message ? *installed.message
                                                 : std::string("无法确认已安装应用标识或官方更新渠道，未请求下载安装包"));
    }
    auto client = update_client(host);
    if (!client) return std::unexpected(client.error());
    FeedResult fetched = fetch_release(*client, *installed.source);
    if (const auto* error = std::get_if<CheckError>(&fetched)) return std::unexpected(error->message());
    // Errors have already returned, so only a Release reaches `update_result` here.
    const CachedRelease cached{std::move(fetched), std::chrono::steady_clock::now(), host.now_unix()};
    const ApplicationUpdate result = update_result(std::move(installed), &cached, client->hosts, host.now_unix());
    // `can_download` and `download_url` are checked separately; a missing address gets its own
    // message.
    if (!result.can_download) return std::unexpected(result.message);
    if (!result.download_url) return std::unexpected(std::string("官方安装包直链不可用"));

    process::Command command;
    command.program = opener.program;
    command.args = opener.leading_args;
    command.args.push_back(*result.download_url);
    command.env = opener.env;
    command.cwd = fs::path("/");
    // The browser the opener starts must outlive it.
    const auto run = process::run_detached(std::move(command), opener.wait);
    // Success means the opener exited with a success status within `opener.wait`; a non-zero exit,
    // a timeout and any other outcome each return their own message.
    switch (run.outcome) {
        case process::Outcome::TimedOut: return std::unexpected(std::string("请求浏览器下载官方安装包超时"));
        case process::Outcome::Exited:
            if (run.status.success()) return Json(nullptr);
            return std::unexpected(std::string("系统浏览器未能接收官方安装包下载请求"));
        default: return std::unexpected(std::string("无法启动系统浏览器请求下载官方安装包"));
    }
}

}  // namespace norvex::updates
