#pragma once
// Vendor release feeds: the fixed catalogue of feeds, the version grammar and order, the readers of the
// JSON feeds and of the appcast XML, the download-address rules, and the rule that turns an installed
// client and its feed's outcome into the result the Applications page shows. Pure functions only: no
// network, disk or child process here.
#include <array>
#include <chrono>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "utils/command_result.hpp"

namespace norvex::updates {

// ---- catalogue -----------------------------------------------------------------------------------------

// The processor architecture word in vendors' feed and download paths.
inline constexpr std::string_view ARCH_TOKEN = "x64";
inline constexpr std::string_view ARCH_SUFFIX = "-x64";

enum class SourceKind { Npm, ClaudeDesktop, Cursor, CodexDesktop, WorkBuddy };

struct Source {
    SourceKind kind = SourceKind::Npm;
    std::string package;  // Npm only
    bool operator==(const Source&) const = default;
};

// Feed origins by role ("https://host", no trailing "/"). The defaults are the vendors' hosts.
struct FeedHosts {
    std::string npm = "https://registry.npmjs.org";
    std::string claude_desktop = "https://downloads.claude.ai";
    std::string cursor = "https://api2.cursor.sh";
    std::string codex_desktop = "https://persistent.oaistatic.com";
    std::string workbuddy = "https://www.codebuddy.cn";
};

// The role names under which feed origins may be replaced (HostFacts::feed_origins).
inline constexpr std::array<std::string_view, 5> FEED_ROLES = {"npm", "claude-desktop", "cursor", "codex-desktop",
                                                                "workbuddy"};

// Download hosts, compared as whole strings; never contacted by the program.
inline constexpr std::string_view CLAUDE_DOWNLOAD_HOST = "downloads.claude.ai";
inline constexpr std::string_view CURSOR_DOWNLOAD_HOST = "downloads.cursor.com";
inline constexpr std::string_view CODEX_DOWNLOAD_HOST = "persistent.oaistatic.com";
inline constexpr std::string_view WORKBUDDY_DOWNLOAD_HOST = "download.codebuddy.cn";

std::string source_url(const Source& source, const FeedHosts& hosts);

struct CliSourceRow {
    std::string_view client_type;
    std::string_view package;
    std::string_view executable;
};
extern const std::array<CliSourceRow, 4> CLI_SOURCES;
const CliSourceRow* cli_source(std::string_view client_type);

struct DesktopSource {
    std::string_view bundle_id;
    Source source;
};
std::optional<DesktopSource> desktop_source(std::string_view app_type);

// ---- records -------------------------------------------------------------------------------------------

struct Installed {
    std::optional<Source> source;
    std::string app_type;
    std::optional<std::string> current_version;
    std::optional<std::string> build_version;
    std::optional<std::string> message;
    bool managed = false;
};

struct Release {
    std::string version;
    std::optional<std::string> build_version;
    std::optional<std::string> download_url;
    bool operator==(const Release&) const = default;
};

struct CheckError {
    enum class Kind { Timeout, Network, Status, TooLarge, Invalid };
    Kind kind = Kind::Invalid;
    std::uint16_t status = 0;  // Status only
    bool operator==(const CheckError&) const = default;

    std::string message() const;
};

using FeedResult = std::variant<Release, CheckError>;

struct CachedRelease {
    FeedResult result;
    std::chrono::steady_clock::time_point fetched_at;
    std::int64_t checked_at = 0;
};

struct ApplicationUpdate {
    std::string app_type;
    std::optional<std::string> current_version;
    std::optional<std::string> latest_version;
    std::string status;
    std::string message;
    std::optional<std::string> source_url;
    std::optional<std::string> download_url;
    std::int64_t checked_at = 0;
    bool can_install = false;
    bool can_download = false;
};
void to_json(Json& out, const ApplicationUpdate& update);

// ---- versions ------------------------------------------------------------------------------------------

struct Version {
    std::vector<std::uint64_t> numbers;
    std::optional<std::string> pre_release;
};

std::optional<Version> parse_version(std::string_view text);
std::optional<std::string> clean_version(std::string_view text);
std::optional<std::strong_ordering> compare_versions(std::string_view left, std::string_view right);

// ---- readers -------------------------------------------------------------------------------------------

inline constexpr std::size_t FEED_BODY_LIMIT = 1'048'576;
inline constexpr std::size_t APPCAST_DEPTH_LIMIT = 32;
inline constexpr std::size_t DOWNLOAD_URL_LIMIT = 4096;

FeedResult parse_json_release(const Source& source, std::string_view body);
FeedResult parse_appcast(const Source& source, std::string_view body);
// The reader of the source's format.
FeedResult read_feed(const Source& source, std::string_view body);

std::optional<std::string> artifact_url(SourceKind kind, std::string_view version, std::string_view url);

// ---- results -------------------------------------------------------------------------------------------

inline constexpr std::string_view STATUS_UPDATE_AVAILABLE = "update_available";
inline constexpr std::string_view STATUS_UP_TO_DATE = "up_to_date";
inline constexpr std::string_view STATUS_UNKNOWN = "unknown";
inline constexpr std::string_view STATUS_FAILED = "failed";
inline constexpr std::string_view STATUS_UNSUPPORTED = "unsupported";

inline constexpr std::string_view MSG_NO_SOURCE = "尚无可靠的官方更新源适配，请在应用内检查更新；这不代表已是最新";
inline constexpr std::string_view MSG_NO_ARTIFACT =
    "官方源未提供通过平台架构及安全校验的完整安装包，暂不支持直接下载；请在应用内检查更新";

// `now_unix` is the result's time when there is no feed outcome.
ApplicationUpdate update_result(Installed installed, const CachedRelease* cached, const FeedHosts& hosts,
                                std::int64_t now_unix);

}  // namespace norvex::updates
