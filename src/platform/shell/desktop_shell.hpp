#pragma once
// The desktop window: GTK + WebKitGTK, the app's own scheme, the command bridge and the opener.
// The shell knows no command: each page call goes to a `BridgeHandler` that the process entry supplies.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "utils/command_result.hpp"

namespace norvex::shell {

// Where a call's outcome goes. Both may be called from any thread; `answer` once, `message` for the
// per-call channels until then. What the page load that asked no longer exists to receive is dropped.
struct BridgeReply {
    std::function<void(CommandResult)> answer;
    std::function<void(std::uint32_t channel, Json message)> message;
};

class BridgeHandler {
public:
    virtual ~BridgeHandler() = default;
    // One page call of a command that is not the shell's own, on the main thread. Must not block.
    virtual void call(std::string_view command, Json args, BridgeReply reply) = 0;
};

struct ShellOptions {
    // Started by a WebDriver session: allow automation and hand it the window's web view.
    bool automation = false;
    // Where files the page downloads are saved; none refuses them.
    std::optional<std::filesystem::path> download_folder;
};

// Opens the window `main` and runs the event loop until the application quits; returns the exit status.
int run_desktop(BridgeHandler& handler, const ShellOptions& options);

// Asks the running event loop to end, from any thread; run_desktop then returns.
void quit_desktop();

}  // namespace norvex::shell
