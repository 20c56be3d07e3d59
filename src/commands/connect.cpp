/*
 * Reads the arguments of desktop_connect, fills a ConnectRequest, and runs the connection with the
 * account context, database, host facts, service API base and data directory.
 */
#include "commands/connect.hpp"

#include "account/desktop_connect.hpp"
#include "commands/account.hpp"
#include "commands/adapter.hpp"

namespace norvex {

CommandResult cmd_desktop_connect(AppState& state, const Arguments& args) {
    // The request is declared first and filled only after every argument has been read and the
    // state checked.
    account::ConnectRequest request;
    NORVEX_ARG(client_id, args.text("clientId"));
    NORVEX_ARG(model_id, args.text("modelId"));
    NORVEX_ARG(protocol, args.text("protocol"));
    NORVEX_ARG(model_ids, args.text_list("modelIds"));
    // The three optional flags become false when they are absent or null.
    NORVEX_ARG(reconnect, args.optional_boolean("confirmedReconnect"));
    NORVEX_ARG(codex_default, args.optional_boolean("setCodexDefault"));
    NORVEX_ARG(owner, args.text("owner"));
    NORVEX_ARG(open_code_desktop, args.optional_boolean("openCodeDesktop"));
    // One check covers both the database and the host facts, and it reports both as "database".
    if (!state.db || !state.host) return missing_state(args, "database");
    request = {std::move(client_id), std::move(model_id), std::move(protocol), std::move(model_ids),
               reconnect.value_or(false), codex_default.value_or(false), std::move(owner),
               open_code_desktop.value_or(false)};
    auto account = account_context(state);
    account::ConnectContext ctx{account, *state.db, *state.host, state.host->service.api, app_data_dir(state.env)};
    return account::desktop_connect(ctx, request);
}

}  // namespace norvex
