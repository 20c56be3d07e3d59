/*
 * Adapts four install and update commands. Each adapter reads its text or boolean arguments by
 * name, checks that `AppState` holds the host facts, and for the update check also the database,
 * then calls into `updates`. The update check passes the cache returned by
 * `updates::process_release_cache()`. Opening an update uses the opener that `default_opener`
 * builds for the same host.
 */
#include "commands/updates.hpp"

#include "commands/adapter.hpp"
#include "database/database.hpp"
#include "updates/application.hpp"
#include "updates/updates.hpp"

namespace norvex {

CommandResult cmd_get_application_install_plan(AppState& state, const Arguments& args) {
    NORVEX_ARG(app_type, args.text("appType"));
    NORVEX_ARG(action, args.text("action"));
    NORVEX_NEED(host, "host facts");
    return updates::get_application_install_plan(*state.host, app_type, action);
}

CommandResult cmd_run_application_install(AppState& state, const Arguments& args) {
    NORVEX_ARG(app_type, args.text("appType"));
    NORVEX_ARG(action, args.text("action"));
    // `confirmed` goes to `run_application_install` unchanged; the plan command takes no such
    // flag.
    NORVEX_ARG(confirmed, args.boolean("confirmed"));
    NORVEX_NEED(host, "host facts");
    return updates::run_application_install(*state.host, app_type, action, confirmed);
}

CommandResult cmd_check_application_updates(AppState& state, const Arguments& args) {
    NORVEX_NEED(db, "database");
    NORVEX_NEED(host, "host facts");
    return updates::check_application_updates(*state.db, *state.host, updates::process_release_cache());
}

CommandResult cmd_open_application_update(AppState& state, const Arguments& args) {
    NORVEX_ARG(app_type, args.text("appType"));
    NORVEX_NEED(host, "host facts");
    return updates::open_application_update(*state.host, app_type, updates::default_opener(*state.host));
}

}  // namespace norvex
