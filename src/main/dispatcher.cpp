/*
 * Routes a command name to its row in a fixed table and runs that row's handler, either on the
 * calling thread or as a task on the app's runtime. Reply ties each dispatch to one answer: its
 * copies share one state, the first send wins, and if every copy is destroyed unanswered the last
 * one reports an error. run_guarded builds the arguments and calls the handler inside one try
 * block. dispatch returns false only for an unknown name or an empty handler, and sends nothing in
 * that case.
 */
#include "main/dispatcher.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>

#include "commands/adapter.hpp"
#include "commands/backup.hpp"
#include "commands/model.hpp"
#include "commands/model_preset.hpp"
#include "commands/provider.hpp"
#include "commands/stats.hpp"
#include "commands/integration.hpp"
#include "commands/discovery.hpp"
#include "commands/account.hpp"
#include "commands/updates.hpp"
#include "commands/self_update.hpp"
#include "commands/launches.hpp"
#include "commands/connect.hpp"

namespace norvex {

namespace {

// Guarantees the one answer: the first send wins, and a reply dropped unanswered (a task that never
// ran or that threw) still answers.
class Reply {
public:
    // Only the responder's answer callback is kept; the command name is stored just to label the
    // unanswered error.
    Reply(std::string command, std::function<void(CommandResult)> answer)
        : state_(std::make_shared<State>(std::move(command), std::move(answer))) {}

    void send(CommandResult result) const { state_->send(std::move(result)); }

private:
    struct State {
        State(std::string c, std::function<void(CommandResult)> a) : command(std::move(c)), answer(std::move(a)) {}
        // Runs when the last copy of the reply is destroyed. After an earlier send, the exchange
        // below makes this a no-op; otherwise the responder still gets an error naming the
        // command.
        ~State() { send(std::unexpected("command " + command + " ended without an answer")); }
        void send(CommandResult result) {
            // exchange sets the flag and returns its old value atomically, so of two concurrent
            // sends only the first reaches the callback. An empty callback still marks the reply
            // answered.
            if (answered.exchange(true)) return;
            if (answer) answer(std::move(result));
        }
        std::string command;
        std::function<void(CommandResult)> answer;
        std::atomic<bool> answered{false};
    };
    std::shared_ptr<State> state_;
};

// Arguments is built inside the try, so a throw while reading the arguments is reported like a
// handler failure. The exception's own message is not passed on; only the command name is.
CommandResult run_guarded(const CommandSpec& entry, AppState& state, const Json& args, const ChannelSink& channels) {
    try {
        Arguments arguments(entry.name, args, channels);
        return entry.handler(state, arguments);
    } catch (const std::exception&) {
        return std::unexpected("command " + std::string(entry.name) + " failed unexpectedly");
    } catch (...) {
        return std::unexpected("command " + std::string(entry.name) + " failed unexpectedly");
    }
}

// Adding a command: name its adapter in its row (write one in its area's src/commands file when no template fits).
constexpr std::array<CommandSpec, kCommandCount> kCommands{{
    {"list_providers", Execution::Task, db_command<commands::list_providers>},
    {"get_provider", Execution::Task, db_command_by<"id", commands::get_provider>},
    {"list_models", Execution::Task, db_command<commands::list_models>},
    {"list_models_by_provider", Execution::Task, db_command_by<"providerId", commands::list_models_by_provider>},
    {"get_model", Execution::Task, db_command_by<"id", commands::get_model>},
    {"list_model_presets", Execution::Task, db_command<commands::list_model_presets>},
    {"list_model_presets_by_provider", Execution::Task, db_command_by<"provider", commands::list_model_presets_by_provider>},
    {"list_clients", Execution::Task, cmd_list_clients},
    {"get_client", Execution::Task, cmd_get_client},
    {"detect_clients", Execution::Task, cmd_detect_clients},
    {"detect_client", Execution::Task, cmd_detect_client},
    {"detect_client_bundles", Execution::Task, cmd_detect_client_bundles},
    {"detect_desktop_applications", Execution::Task, cmd_detect_desktop_applications},
    {"check_application_updates", Execution::Task, cmd_check_application_updates},
    {"open_application_update", Execution::Task, cmd_open_application_update},
    {"restart_claude_desktop", Execution::Task, cmd_restart_claude_desktop},
    {"restart_codex_desktop", Execution::Task, cmd_restart_codex_desktop},
    {"pair_opencode_desktop", Execution::Task, cmd_pair_opencode_desktop},
    {"launch_antigravity_cli", Execution::Task, cmd_launch_antigravity_cli},
    {"get_client_integration_state", Execution::Task, cmd_get_client_integration_state},
    {"disable_client_integration", Execution::Task, cmd_disable_client_integration},
    {"inspect_client_connection", Execution::Task, cmd_inspect_client_connection},
    {"get_client_config_paths", Execution::Task, cmd_get_client_config_paths},
    {"get_application_install_plan", Execution::Task, cmd_get_application_install_plan},
    {"run_application_install", Execution::Task, cmd_run_application_install},
    {"backup_client_config", Execution::Task, cmd_backup_client_config},
    {"restore_client_config", Execution::Task, cmd_restore_client_config},
    {"list_backups", Execution::Task, cmd_list_backups},
    {"delete_backup", Execution::Task, cmd_delete_backup},
    {"desktop_login_start", Execution::Task, cmd_desktop_login_start},
    {"desktop_login_password", Execution::Task, cmd_desktop_login_password},
    {"desktop_register", Execution::Task, cmd_desktop_register},
    {"desktop_register_verification", Execution::Task, cmd_desktop_register_verification},
    {"desktop_login_two_factor", Execution::Task, cmd_desktop_login_two_factor},
    {"desktop_login_poll", Execution::Task, account_command<account::desktop_login_poll>},
    {"desktop_login_cancel", Execution::Task, account_command<account::desktop_login_cancel>},
    {"desktop_account", Execution::Task, account_command<account::desktop_account>},
    {"desktop_local_owner", Execution::Task, account_command<account::desktop_local_owner>},
    {"desktop_models", Execution::Task, cmd_desktop_models},
    {"desktop_open_website", Execution::Synchronous, cmd_desktop_open_website},
    {"desktop_public_model_catalog", Execution::Task, account_command<account::desktop_public_model_catalog>},
    {"desktop_usage", Execution::Task, cmd_desktop_usage},
    {"desktop_logout", Execution::Task, account_command<account::desktop_logout>},
    {"desktop_connect", Execution::Task, cmd_desktop_connect},
    {"get_daily_usage", Execution::Task, db_command<static_cast<DbCommand>(commands::get_daily_usage)>},
    {"get_monthly_usage", Execution::Task, db_command<static_cast<DbCommand>(commands::get_monthly_usage)>},
    {"get_provider_usage", Execution::Task, cmd_get_provider_usage},
    {"desktop_install_release", Execution::Task, cmd_desktop_install_release},
    {"desktop_check_release", Execution::Task, cmd_desktop_check_release},
}};

// These are the length bounds that find_command checks before scanning. 9 is the length of
// "get_model" and 30 is the length of "list_model_presets_by_provider". A row whose name falls
// outside them can never be found, in this table or in any other table passed in.
constexpr std::size_t kShortestName = 9;
constexpr std::size_t kLongestName = 30;

}  // namespace

std::span<const CommandSpec> command_table() { return kCommands; }

const CommandSpec* find_command(std::span<const CommandSpec> table, std::string_view name) {
    // A name outside the bounds, such as an empty one or one of 31 characters, is rejected without
    // touching the table.
    if (name.size() < kShortestName || name.size() > kLongestName) return nullptr;
    for (const auto& entry : table) {
        // Scans the table in order, comparing sizes first, and the first row with an equal name
        // wins.
        if (entry.name.size() == name.size() && entry.name == name) return &entry;
    }
    return nullptr;
}

std::string unknown_command_text(std::string_view name) { return "Command " + std::string(name) + " not found"; }

bool dispatch(AppState& state, std::string_view name, Json args, Responder responder) {
    return dispatch(command_table(), state, name, std::move(args), std::move(responder));
}

bool dispatch(std::span<const CommandSpec> table, AppState& state, std::string_view name, Json args,
              Responder responder) {
    const CommandSpec* entry = find_command(table, name);
    // No answer is sent and the responder is not used, so answering is left to the caller.
    if (!entry || !entry->handler) return false;

    Reply reply(std::string(entry->name), std::move(responder.answer));
    // Synchronous rows run on the calling thread. The local reply then goes out of scope already
    // answered, so its destructor sends nothing.
    if (entry->execution == Execution::Synchronous) {
        reply.send(run_guarded(*entry, state, args, responder.channel));
        return true;
    }
    // A known command with no runtime still counts as dispatched: it answers with an error and
    // returns true.
    if (!state.runtime) {
        reply.send(std::unexpected("command " + std::string(entry->name) + " has no runtime to run on"));
        return true;
    }
    // When the runtime refuses or drops the task, the reply's last copy still answers.
    state.runtime->spawn([entry, &state, args = std::move(args), channels = std::move(responder.channel), reply] {
        // The task holds state by reference, so state must outlive every spawned task. args and
        // the channel are moved in, and the reply is copied so its State survives this function's
        // return.
        reply.send(run_guarded(*entry, state, args, channels));
    });
    // True is returned once the task is handed to the runtime, before the command has run.
    return true;
}

}  // namespace norvex
