#pragma once
// Client update checks: the installed clients and applications established afresh, the allow-listed
// vendor feeds fetched over HTTPS with tight limits and kept for a short while, one result per client;
// and the opening of a vendor's verified download in the browser.
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "discovery/desktop.hpp"
#include "platform/host.hpp"
#include "platform/process.hpp"
#include "updates/release_feeds.hpp"
#include "utils/command_result.hpp"
#include "utils/fifo_mutex.hpp"

namespace norvex {
class SharedDatabase;
}

namespace norvex::updates {

inline constexpr std::string_view UPDATE_USER_AGENT = "Norvex-update-check/1";
inline constexpr std::string_view MSG_CLIENT_FAILED = "无法初始化官方更新查询连接";
inline constexpr std::string_view MSG_DETECT_FAILED =
    "无法重新检测已安装 CLI，未使用界面传入的版本或旧版本冒充检查结果";
inline constexpr std::string_view MSG_TASK_FAILED = "官方更新检查任务未完成，请重试";
inline constexpr std::string_view MSG_IDENTITY = "无法重新确认已安装应用标识，未访问更新源";
inline constexpr std::string_view MSG_FOREIGN_FEED =
    "应用声明的更新渠道不在固定官方白名单内，未访问该地址；请在应用内检查更新";

// The feed origins: the built-in hosts, replaced per role by HostFacts::feed_origins and, in test-hook
// builds only, by NORVEX_TEST_FEED_ORIGIN_<ROLE> (role upper-cased, "-" as "_").
FeedHosts feed_hosts(const HostFacts& host);

// The settings shared by one check's fetches.
struct UpdateClient {
    FeedHosts hosts;
    std::string extra_ca_pem;
    std::chrono::milliseconds connect_timeout{10'000};
    std::chrono::milliseconds total_timeout{15'000};
};
std::expected<UpdateClient, std::string> update_client(const HostFacts& host);
FeedResult fetch_release(const UpdateClient& client, const Source& source);

Installed installed_desktop(const HostFacts& host, const discovery::DesktopApplication& app, const FeedHosts& hosts);

// CHECK_LOCK with the feed outcomes it guards, by URL text. The clock and the freshness are parameters
// so tests can move time.
class ReleaseCache {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    explicit ReleaseCache(Clock clock = [] { return std::chrono::steady_clock::now(); },
                          std::chrono::seconds fresh_for = std::chrono::seconds(180))
        : clock(std::move(clock)), fresh_for(fresh_for) {}

    FifoMutex lock;
    std::map<std::string, CachedRelease, std::less<>> entries;  // only while `lock` is held
    Clock clock;
    std::chrono::seconds fresh_for;
};
ReleaseCache& process_release_cache();

// The check as the interface command runs it; the JSON array of results sorted by `app_type`.
CommandResult check_application_updates(SharedDatabase& db, const HostFacts& host, ReleaseCache& cache);

// The program that hands an address to the user's browser, with its arguments before the address and its
// whole environment.
struct Opener {
    std::filesystem::path program;
    std::vector<std::string> leading_args;
    process::EnvList env;
    std::chrono::milliseconds wait{5'000};
};
// macOS: `open --` with an empty environment; Linux: xdg-open with the display and session variables it
// needs to reach the desktop.
Opener default_opener(const HostFacts& host);

CommandResult open_application_update(const HostFacts& host, std::string_view app_type, const Opener& opener);

}  // namespace norvex::updates
