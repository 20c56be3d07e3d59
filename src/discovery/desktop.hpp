#pragma once
// Desktop applications: the scan of the user's and the system's Applications folders for application
// bundles, the running processes and how a running Codex Desktop was started, and the assembly of the
// classified desktop application list the interface shows and client detection consults.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "discovery/text.hpp"
#include "platform/host.hpp"
#include "utils/command_result.hpp"

namespace norvex::discovery {

namespace fs = std::filesystem;

// ---- bundle scan ---------------------------------------------------------------------------------------

inline constexpr std::size_t FOLDER_ENTRY_LIMIT = 2048;
inline constexpr std::size_t BUNDLE_LIMIT = 512;
inline constexpr std::size_t INSPECTIONS_AT_ONCE = 6;

inline constexpr std::string_view NOTE_FOLDER_UNREADABLE = "部分应用目录无法读取，发现结果可能不完整";
inline constexpr std::string_view NOTE_ENTRY_LIMIT = "应用目录条目超过检测上限，发现结果可能不完整";
inline constexpr std::string_view NOTE_BUNDLE_LIMIT = "应用数量超过检测上限，发现结果可能不完整";
inline constexpr std::string_view NOTE_METADATA_SKIPPED =
    "部分应用元数据缺失、格式异常、超限或读取超时，已跳过，发现结果可能不完整";

struct ApplicationFolders {
    std::vector<fs::path> folders;  // the home folder's `Applications` (when known), then the system's
    bool home_known = false;
};

// One bundle folder found by the walk: its resolved identity and every path it was met under.
struct Candidate {
    fs::path canonical;
    std::vector<fs::path> paths;
};

struct CandidateWalk {
    std::vector<Candidate> candidates;
    std::vector<std::string> notes;
};

struct Bundle {
    std::string bundle_id;
    std::string name;
    fs::path path;
    std::vector<fs::path> executables;
    std::optional<std::string> version;
};

struct BundleMetadata {
    std::string bundle_id;
    std::string name;
    std::optional<std::string> version;
    std::optional<std::string> executable;
};

struct BundleScan {
    std::vector<Bundle> bundles;
    std::vector<std::string> notes;
};

ApplicationFolders application_roots(const HostFacts& host);
BundleScan scan_bundles(const HostFacts& host, const std::vector<fs::path>& folders);
CandidateWalk candidates(const std::vector<fs::path>& folders);
std::optional<Bundle> inspect_bundle(const HostFacts& host, const Candidate& candidate);
std::optional<BundleMetadata> bundle_metadata(const nlohmann::json& plist, std::string_view fallback_name);
// A copy of the text when it may be displayed: non-empty UTF-8 without surrounding white space, at most
// `max_bytes`, and without control, angle-bracket, zero-width or bidirectional-control characters.
std::optional<std::string> safe_text(std::string_view text, std::size_t max_bytes);

// ---- running processes ---------------------------------------------------------------------------------

// Executable paths of running processes, compared component by component.
using RunningSet = PathSet;

// One running process as listed: its id text (empty in a listing of executables alone) and its executable.
struct ListedProcess {
    std::string pid;
    std::string executable;
};
enum class ListingFault { Unavailable, NotUtf8 };
using ProcessListing = std::expected<std::vector<ListedProcess>, ListingFault>;

// The paths of a `ps` listing: lines trimmed, empty ones and those not starting with `/` skipped.
RunningSet running_set_from_listing(std::string_view listing);
// The running set of a listing's executables.
RunningSet running_set_of(const std::vector<ListedProcess>& processes);
// The executables of all running processes; none when the listing could not be taken.
std::optional<RunningSet> process_paths(const HostFacts& host);

struct Discovery {
    BundleScan scan;
    std::optional<RunningSet> running;
};
// The bundle scan and the process listing, run together.
Discovery detect(const HostFacts& host, const std::vector<fs::path>& folders);

inline constexpr std::string_view ISOLATION_NO_EXECUTABLE = "无法确认 Codex 主程序路径。";
inline constexpr std::string_view ISOLATION_NO_LAUNCHER = "无法定位 Norvex 启动程序。";
inline constexpr std::string_view ISOLATION_NO_LISTING = "无法读取 Codex 进程启动参数，不能确认隔离环境。";
inline constexpr std::string_view ISOLATION_BAD_LISTING = "Codex 进程信息格式异常，不能确认隔离环境。";
inline constexpr std::string_view ISOLATION_NOT_RUNNING = "Codex Desktop 未运行；请从 Norvex 正常重启后使用。";
inline constexpr std::string_view ISOLATION_UNCONFIRMED = "无法确认 Codex Desktop 的运行配置；请从 Norvex 启动。";

// True: a Codex Desktop process carries this program in CODEX_CLI_PATH; false: Codex runs and showed its
// environment without it; a text: why that could not be settled.
using IsolationOutcome = std::variant<bool, std::string>;
IsolationOutcome codex_runtime_isolation(const HostFacts& host, const std::vector<fs::path>& executables);

// The listings in the platform's form. The macOS form runs `ps` and splits its text by lines; the Linux
// form reads `proc_root`, one entry per process, so a path stays one path whatever characters it holds.
// Both are bounded as the `ps` capture is.
ProcessListing list_process_executables(const HostFacts& host);  // `comm=`
ProcessListing list_process_ids(const HostFacts& host);          // `pid=,comm=`
std::optional<std::string> process_command_text(const HostFacts& host, std::uint32_t pid);  // `eww … command=`

// ---- desktop application list --------------------------------------------------------------------------

struct DesktopApplication {
    std::string app_type;
    std::string name;
    bool is_installed = false;
    std::optional<std::string> version;
    std::optional<std::string> install_path;
    std::optional<bool> is_running;
    std::optional<bool> runtime_isolated;
    std::optional<std::string> runtime_summary;
    std::optional<std::string> detection_note;
    std::string category;
    bool known = false;

    bool operator==(const DesktopApplication&) const = default;
};

void to_json(Json& out, const DesktopApplication& app);

struct KnownApplication {
    std::string_view app_id;
    std::string_view name;
    std::string_view bundle_id;
    std::string_view category;
};

struct RecognisedBundle {
    std::string_view bundle_id;
    std::string_view category;
};

extern const std::array<KnownApplication, 15> KNOWN_APPLICATIONS;
extern const std::array<RecognisedBundle, 13> RECOGNISED_BUNDLE_IDS;

inline constexpr std::string_view NOTE_BASE = "仅发现与分类，不代表支持供应商配置接入";
inline constexpr std::string_view NOTE_UNRECOGNISED = "未收录的应用标识，按其他应用展示";
inline constexpr std::string_view NOTE_RUNNING_EXACT = "运行状态仅精确匹配主程序路径，不包含 CLI 或辅助进程";
inline constexpr std::string_view NOTE_RUNNING_UNKNOWN = "无法确认主程序路径或进程列表读取失败，运行状态未知";
inline constexpr std::string_view NOTE_VERSION_UNKNOWN = "版本字段缺失或异常，版本未知";
inline constexpr std::string_view NOTE_PATH_HIDDEN = "安装路径含不可安全展示的字符，已隐藏";
inline constexpr std::string_view NOTE_NOT_FOUND =
    "未在用户或系统 Applications 及 Utilities 一层发现目标应用；其他安装位置未检测";
inline constexpr std::string_view NOTE_DUPLICATE =
    "；发现多个相同应用标识的安装，优先显示用户目录及排序靠前的路径，运行状态仅对应所选安装";
inline constexpr std::string_view NOTE_DUPLICATE_MARKER = "相同应用标识";
inline constexpr std::string_view NOTE_NO_HOME = "无法确定用户目录，仅检查系统应用目录";
inline constexpr std::string_view NOTE_SEPARATOR = "；";

inline constexpr std::string_view SUMMARY_ISOLATED = "已从 Norvex 启动，保留原有会话目录。请以实际请求验证接入。";
inline constexpr std::string_view SUMMARY_NOT_ISOLATED =
    "当前未使用 Norvex 桌面接入。请从这里正常重启；直接从 Dock 启动保留 Codex 默认行为。";
inline constexpr std::string_view NOTE_ISOLATION_UNCONFIRMED = "；无法确认 Codex 隔离运行环境";

std::vector<std::string> detection_notes(std::vector<std::string> notes, bool home_known);
std::vector<DesktopApplication> assemble(std::vector<Bundle> bundles, const std::optional<RunningSet>& running,
                                         const std::vector<std::string>& notes);
DesktopApplication application_result(const KnownApplication& row);
bool is_agent(const DesktopApplication& app);

// The AI desktop applications with installation, version, running state and the Codex start check.
std::vector<DesktopApplication> detect_desktop_applications(const HostFacts& host);

}  // namespace norvex::discovery
