#pragma once
// Routes an interface call by name to its command: strict arguments, worker threads, one answer per call.
#include <array>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "commands/app_state.hpp"
#include "commands/arguments.hpp"
#include "utils/command_result.hpp"

namespace norvex {

// How one answer goes back to the page. `answer` is called exactly once for every handled call, from
// whichever thread finished the command; `channel` carries the messages of per-call channels.
struct Responder {
    std::function<void(CommandResult)> answer;
    ChannelSink channel;
};

using CommandHandler = CommandResult (*)(AppState&, const Arguments&);

enum class Execution { Task, Synchronous };

struct CommandSpec {
    std::string_view name;
    Execution execution = Execution::Task;
    // nullptr: the command is known but not built yet, and is answered like an unknown name.
    CommandHandler handler = nullptr;
};

inline constexpr std::size_t kCommandCount = 49;

// The 49 interface commands in handler order.
std::span<const CommandSpec> command_table();

// Exact, case-sensitive match; nullptr when the name is not in `table`.
const CommandSpec* find_command(std::span<const CommandSpec> table, std::string_view name);

// The shell's rejection of a call that no command handles.
std::string unknown_command_text(std::string_view name);

// Returns false, having done nothing, when no wired command has this name. Otherwise the call is
// answered through `responder`: at once for the synchronous command, later from `state.runtime` for
// every other one.
bool dispatch(AppState& state, std::string_view name, Json args, Responder responder);
bool dispatch(std::span<const CommandSpec> table, AppState& state, std::string_view name, Json args,
              Responder responder);

}  // namespace norvex
