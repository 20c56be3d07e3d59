#pragma once
// desktop_account: `desktop_connect`, the program's central operation. It confirms that the interface, the
// keychain session and the service agree on who is signed in, checks the client and the selection, asks the
// service for a key issued for this client and these models, renders the client's files, applies them as one
// guarded integration with a backup and records the sync in the client row, rolling everything back (backup
// kept) when that last record fails.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "account/desktop_account.hpp"
#include "database/database.hpp"
#include "integration/integration.hpp"
#include "platform/host.hpp"
#include "utils/command_result.hpp"
#include "config/config_file.hpp"

namespace norvex::account {

struct ConnectRequest {
    std::string client_id;
    std::string model_id;
    std::string protocol;
    std::vector<std::string> model_ids;
    bool confirmed_reconnect = false;
    bool set_codex_default = false;
    std::string owner;
    bool open_code_desktop = false;
};

struct ConnectContext {
    Context& account;  // service, keychain, AUTH and the OpenCode server slot
    SharedDatabase& db;
    const HostFacts& host;  // environment, client probes, process listing, clock
    // The service's model API origin that grants must name (https, no path, no trailing "/").
    std::string api_origin;
    std::optional<std::filesystem::path> data_dir;
    config_file::ConfigIo io = config_file::ConfigIo::system();
};

inline constexpr std::string_view kSyncRolledBack = "同步记录保存失败；配置与接入记录已回滚，备份已保留。";
inline constexpr std::string_view kSyncNotRolledBack =
    "同步记录保存失败且回滚未能完成；请保留备份并重新读取接入状态，检查文件权限。";

// Stamps the row's last sync; keeps the pending integration only when exactly that row changed, otherwise
// rolls it back (the backup stays either way).
Outcome<void> record_sync(integration::PendingIntegration&& pending, const Database& db, const std::string& client_id,
                          std::int64_t now, const config_file::ConfigIo& io = config_file::ConfigIo::system());

// Success: SwitchResult.
CommandResult desktop_connect(ConnectContext& ctx, const ConnectRequest& request);

}  // namespace norvex::account
