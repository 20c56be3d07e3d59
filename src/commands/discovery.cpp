/*
 * Adapters for the discovery commands. Each reads its arguments, checks the state it needs, calls
 * the discovery operation and turns the result into JSON. Operations that return a Found go
 * through reply, which maps an error to command_error and otherwise serialises the value.
 */
#include "commands/discovery.hpp"

#include "commands/adapter.hpp"
#include "database/database.hpp"
#include "discovery/client.hpp"
#include "discovery/desktop.hpp"

namespace norvex {

namespace {

// Works for any Found<T> whose value converts to Json.
template <class T>
CommandResult reply(const discovery::Found<T>& found) {
    if (!found) return command_error(found.error());
    // The value is serialised only on success, after the error check above.
    Json out = *found;
    return out;
}

}  // namespace

CommandResult cmd_list_clients(AppState& state, const Arguments& args) {
    // The checks run in order, so a missing argument is reported before missing state.
    NORVEX_NEED(db, "database");
    return reply(discovery::list_clients(*state.db));
}

CommandResult cmd_get_client(AppState& state, const Arguments& args) {
    NORVEX_ARG(id, args.text("id"));
    NORVEX_NEED(db, "database");
    return reply(discovery::get_client(*state.db, id));
}

CommandResult cmd_detect_clients(AppState& state, const Arguments& args) {
    NORVEX_NEED(db, "database");
    NORVEX_NEED(host, "host facts");
    return reply(discovery::detect_clients(*state.db, *state.host));
}

CommandResult cmd_detect_client(AppState& state, const Arguments& args) {
    NORVEX_ARG(client_type, args.text("clientType"));
    NORVEX_NEED(db, "database");
    NORVEX_NEED(host, "host facts");
    return reply(discovery::detect_client(*state.db, *state.host, client_type));
}

CommandResult cmd_detect_client_bundles(AppState& state, const Arguments& args) {
    NORVEX_NEED(db, "database");
    NORVEX_NEED(host, "host facts");
    return reply(discovery::detect_client_bundles(*state.db, *state.host));
}

CommandResult cmd_detect_desktop_applications(AppState& state, const Arguments& args) {
    NORVEX_NEED(host, "host facts");
    // This operation returns a plain value and not a Found, so it has no error path and bypasses
    // reply.
    Json out = discovery::detect_desktop_applications(*state.host);
    return out;
}

CommandResult cmd_inspect_client_connection(AppState& state, const Arguments& args) {
    NORVEX_ARG(client_id, args.text("clientId"));
    NORVEX_NEED(db, "database");
    NORVEX_NEED(host, "host facts");
    return reply(discovery::inspect_client_connection(*state.db, *state.host, client_id));
}

CommandResult cmd_get_client_config_paths(AppState& state, const Arguments& args) {
    NORVEX_ARG(client_id, args.text("clientId"));
    NORVEX_NEED(db, "database");
    NORVEX_NEED(host, "host facts");
    // Only the host's environment is passed on, not the whole host.
    return reply(discovery::get_client_config_paths(*state.db, state.host->env, client_id));
}

}  // namespace norvex
