/*
 * Adapters for the desktop restarts, the OpenCode Desktop pairing and the Antigravity CLI launch.
 * Each fills a request struct with raw host and database pointers and callbacks, then calls the
 * runtime or OpenCode operation while this function's locals are still alive.
 */
#include "commands/launches.hpp"

#include "commands/account.hpp"
#include "commands/adapter.hpp"
#include "database/database.hpp"
#include "opencode/opencode_desktop.hpp"
#include "runtime/codex_connection.hpp"
#include "runtime/desktop.hpp"

namespace norvex {

CommandResult cmd_restart_claude_desktop(AppState& state, const Arguments& args) {
    NORVEX_NEED(host, "host facts");
    return runtime::restart_claude_desktop(*state.host);
}

CommandResult cmd_restart_codex_desktop(AppState& state, const Arguments& args) {
    NORVEX_NEED(host, "host facts");
    NORVEX_NEED(db, "database");
    runtime::CodexRestart restart;
    // The raw pointers come from the state's handles and stay valid only while those handles are
    // held.
    restart.host = state.host.get();
    restart.db = state.db.get();
    restart.current_owner = [account = account_context(state)]() mutable { return account::current_owner(account); };
    // The same check the runtime makes at start, so Codex Desktop is never pointed at a runtime that would refuse.
    restart.validate_connection = [host = state.host]() -> std::expected<void, std::string> {
        // The base address is the service API with "/v1" appended.
        return runtime::validate_connection(runtime::CodexPaths{&host->env, host->service.api + "/v1"});
    };
    return runtime::restart_codex_desktop(restart);
}

CommandResult cmd_pair_opencode_desktop(AppState& state, const Arguments& args) {
    NORVEX_NEED(host, "host facts");
    NORVEX_NEED(db, "database");
    auto account = account_context(state);
    opencode::Pairing pairing;
    pairing.host = state.host.get();
    pairing.db = state.db.get();
    // Points at a local, so pairing must not be used after this function returns.
    pairing.account = &account;
    return opencode::pair_opencode_desktop(pairing);
}

CommandResult cmd_launch_antigravity_cli(AppState& state, const Arguments& args) {
    NORVEX_ARG(owner, args.text("owner"));
    NORVEX_NEED(host, "host facts");
    auto account = account_context(state);
    runtime::AntigravityLaunch launch;
    launch.host = state.host.get();
    // Captures the local account by reference, so launch_antigravity_cli must not keep the
    // callback past its return.
    launch.verify_local_owner = [&account](std::string_view wanted) {
        return account::verify_local_owner(account, wanted);
    };
    return runtime::launch_antigravity_cli(launch, owner);
}

}  // namespace norvex
