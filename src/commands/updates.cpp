#include "commands/updates.hpp"

#include "database/database.hpp"
#include "updates/application.hpp"
#include "updates/updates.hpp"

namespace norvex {

namespace {

// Managed state a command needs; its absence is a start-up fault, reported rather than dereferenced.
std::unexpected<std::string> missing(const Arguments& args, std::string_view what) {
    return std::unexpected("command " + std::string(args.command()) + " has no " + std::string(what));
}

}  // namespace

CommandResult cmd_get_application_install_plan(AppState& state, const Arguments& args) {
    auto app_type = args.text("appType");
    if (!app_type) return std::unexpected(app_type.error());
    auto action = args.text("action");
    if (!action) return std::unexpected(action.error());
    if (!state.host) return missing(args, "host facts");
    return updates::get_application_install_plan(*state.host, *app_type, *action);
}

CommandResult cmd_run_application_install(AppState& state, const Arguments& args) {
    auto app_type = args.text("appType");
    if (!app_type) return std::unexpected(app_type.error());
    auto action = args.text("action");
    if (!action) return std::unexpected(action.error());
    auto confirmed = args.boolean("confirmed");
    if (!confirmed) return std::unexpected(confirmed.error());
    if (!state.host) return missing(args, "host facts");
    return updates::run_application_install(*state.host, *app_type, *action, *confirmed);
}

CommandResult cmd_check_application_updates(AppState& state, const Arguments& args) {
    if (!state.db) return missing(args, "database");
    if (!state.host) return missing(args, "host facts");
    return updates::check_application_updates(*state.db, *state.host, updates::process_release_cache());
}

CommandResult cmd_open_application_update(AppState& state, const Arguments& args) {
    auto app_type = args.text("appType");
    if (!app_type) return std::unexpected(app_type.error());
    if (!state.host) return missing(args, "host facts");
    return updates::open_application_update(*state.host, *app_type, updates::default_opener(*state.host));
}

}  // namespace norvex
