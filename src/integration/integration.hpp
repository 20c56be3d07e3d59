#pragma once
// Integration records: per client, the files as they were before the program first touched them (baseline),
// as the program last wrote them (applied), whether the connection is on and which account made it. Applying,
// reporting the state and switching off all go through the store, which fails closed: what it cannot prove is
// reported as damaged and never overwritten. Callers hold CONFIG_LOCK for the whole operation.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "database/client_dao.hpp"
#include "platform/environment.hpp"
#include "utils/command_result.hpp"
#include "config/config_file.hpp"
#include "config/config_transaction.hpp"

namespace norvex::integration {

namespace fs = std::filesystem;
using config_file::ConfigIo;
using config_file::ConfigResult;
using config_file::ConfigTransaction;
using config_file::FileEntry;

// Ordered (path, text or none) pairs: snapshots, current contents and transaction inputs.
using FileList = std::vector<FileEntry>;

inline constexpr std::string_view DAMAGED_TEXT =
    "接入记录或恢复快照缺失、损坏或路径不匹配。未认定为 Norvex 已开启；请保留备份并检查接入记录，勿直接覆盖配置。";
inline constexpr std::string_view CHANGED_TEXT = "配置已被外部修改，未覆盖当前配置。请重新检测后选择「重新接入」。";
inline constexpr std::string_view CANNOT_SAVE_TEXT =
    "无法安全保存接入配置或记录；已尝试回滚，恢复备份已保留。请检查文件权限和可用空间后重新读取状态。";
inline constexpr std::string_view BAD_ID_TEXT = "无效客户端 ID。";
inline constexpr std::string_view UNSUPPORTED_TEXT = "此客户端不支持 Norvex 配置接入。";
inline constexpr std::string_view OTHER_OWNER_TEXT = "请先关闭并恢复历史账号接入，再为当前账号接入。";

// record.json: compact JSON, members in declaration order, `owner` left out when absent.
struct Record {
    std::uint32_t version = 1;
    std::string client_id;
    std::string client_type;
    std::vector<fs::path> paths;
    std::string baseline;  // snapshot file name in `snapshots`
    std::string applied;   // snapshot file name; equal to `baseline` until the first write completes
    bool active = false;
    std::optional<std::string> owner;

    bool operator==(const Record&) const = default;
};

// Fails (with no text of its own) on a path that is not valid UTF-8.
std::optional<std::string> encode_record(const Record& record);
// Exactly the eight members (`owner` optional), none repeated, each of its type.
std::optional<Record> decode_record(std::string_view text);

ConfigResult<void> validate_client_id(std::string_view id);
bool has_integration_store(std::string_view client_type);

class Store {
public:
    // Checks the id, the type and the record path; creates nothing.
    static ConfigResult<Store> open(const fs::path& backup_root, const Client& client, std::vector<fs::path> paths);

    // None only when record.json does not exist; both snapshots are proven readable and of the store's shape.
    ConfigResult<std::optional<Record>> load() const;
    // Also finds a record written for the client's previous file layout (its `paths` are that layout's).
    ConfigResult<std::optional<Record>> load_with_legacy() const;
    // The snapshot's files, one per store path, in store order.
    ConfigResult<FileList> files(std::string_view name) const;
    // Writes a new snapshot and returns its file name.
    ConfigResult<std::string> snapshot(const FileList& files, const ConfigIo& io = ConfigIo::system()) const;
    // Replaces record.json through a transaction that the caller may roll back or keep.
    ConfigResult<ConfigTransaction> save(const Record& record, const ConfigIo& io = ConfigIo::system()) const;

    const fs::path& dir() const { return dir_; }
    const Client& client() const { return client_; }
    const std::vector<fs::path>& paths() const { return paths_; }
    fs::path record_path() const { return dir_ / "record.json"; }
    fs::path snapshots_dir() const { return dir_ / "snapshots"; }
    fs::path recovery_dir() const { return dir_ / "recovery"; }

private:
    Store(fs::path dir, Client client, std::vector<fs::path> paths)
        : dir_(std::move(dir)), client_(std::move(client)), paths_(std::move(paths)) {}

    fs::path dir_;
    Client client_;
    std::vector<fs::path> paths_;
};

// A regular file, no link on the way, nothing granted to group or others.
ConfigResult<void> private_file(const fs::path& path);
ConfigResult<FileList> current_files(const std::vector<fs::path>& paths);
// Same paths and texts; for Codex Desktop's three files the user's default Codex file need only still carry
// the program's provider settings.
bool matches_applied(std::string_view client_type, const FileList& current, const FileList& applied);
// Same length, paths and texts.
bool same_files(const FileList& a, const FileList& b);

// ---- applying --------------------------------------------------------------------------------------------------

// Both transactions are complete; dropping this keeps the change.
struct PendingIntegration {
    ConfigTransaction config;
    ConfigTransaction record;

    // Tries both, config files first; never overwrites a file changed since.
    ConfigResult<void> rollback(const ConfigIo& io = ConfigIo::system()) &&;
};

// An active integration of another account (or of none) blocks `owner`.
ConfigResult<void> require_owner(const Environment& env, const fs::path& backup_root, const Client& client,
                                 std::string_view owner);

// `changes`: one per file of the scope, in order, with the text the caller rendered from and the new text.
// `confirmed_reconnect`: the user accepted writing over a configuration changed outside the program.
ConfigResult<PendingIntegration> apply_owned_with_reconnect(const Environment& env, const fs::path& backup_root,
                                                            const Client& client,
                                                            const std::vector<config_file::WriteEntry>& changes,
                                                            std::string_view owner, bool confirmed_reconnect,
                                                            const ConfigIo& io = ConfigIo::system());

// ---- state and disabling ---------------------------------------------------------------------------------------

inline constexpr std::string_view SUMMARY_NOT_MANAGED = "未由 Norvex 管理；已有配置属于外部配置，开启需确认供应商和模型。";
inline constexpr std::string_view SUMMARY_OFF = "Norvex 接入已关闭，已恢复接入前配置。";
inline constexpr std::string_view SUMMARY_ON =
    "Norvex 接入已开启，当前配置与最近应用快照完全一致；关闭将恢复首次接入前配置。";
inline constexpr std::string_view SUMMARY_ON_CLAUDE =
    "当前配置与 Norvex 写入的快照一致，尚未确认 Claude 已加载；关闭将恢复首次接入前配置。";
inline constexpr std::string_view SUMMARY_ON_CODEX_DEFAULT =
    "已核对 Codex 普通启动的默认服务为 Norvex。当前会话的实际请求可在消费明细查看。";
inline constexpr std::string_view SUMMARY_GATEWAY_KEPT =
    "当前仍应用 Norvex 网关与模型配置，但配置或凭据已变化；未验证凭据有效性。为保护现有配置，暂停自动恢复，可备份后重新接入。";
inline constexpr std::string_view SUMMARY_CHANGED_RECONNECTABLE = "当前配置已变更，可备份后重新接入 Norvex。";
inline constexpr std::string_view SUMMARY_OLDER_CLAUDE_OFF = "旧版 Claude 配置已关闭，可重新接入。";
inline constexpr std::string_view SUMMARY_OLDER_CLAUDE_UNTOUCHED = "旧版 Claude 配置无法被 Claude 加载，可重新接入或恢复旧配置。";
inline constexpr std::string_view SUMMARY_OLDER_CLAUDE_EDITED =
    "旧版 Claude 配置无法被 Claude 加载；可重新接入，外部修改的旧 profile 将保留。";
inline constexpr std::string_view SUMMARY_CODEX_LAUNCH_ONLY =
    "此版本仅配置了 Norvex 启动方式。重新接入可将 Norvex 设为 Codex 普通启动的默认服务。";
inline constexpr std::string_view SUMMARY_OTHER_ACCOUNT = "此接入不属于当前账号。";

struct ClientIntegrationState {
    bool managed = false;
    bool codex_default_managed = false;
    bool enabled = false;
    bool can_disable = false;
    bool can_reconnect = false;
    std::string summary;

    bool operator==(const ClientIntegrationState&) const = default;
};

void to_json(Json& out, const ClientIntegrationState& state);

// Every flag off with the damaged summary: what the state is when nothing can be proven.
ClientIntegrationState damaged_state();

// Never fails; reads only. `display_owner`: the account the interface shows, none when nobody is shown.
ClientIntegrationState scoped_state_at(const fs::path& backup_root, const Client& client,
                                       const std::vector<fs::path>& paths,
                                       const std::optional<std::string>& display_owner);

// Puts the client's files back to the baseline and marks the record inactive.
ConfigResult<void> disable_at(const fs::path& backup_root, const Client& client, const std::vector<fs::path>& paths,
                              const ConfigIo& io = ConfigIo::system());

}  // namespace norvex::integration
