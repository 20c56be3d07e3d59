// Process entry: the start-up sequence decides the mode; the desktop mode runs the window with the
// command dispatcher behind its bridge.
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

#include "main/dispatcher.hpp"
#include "main/startup.hpp"
#include "main/worker_pool.hpp"
#include "platform/downloads.hpp"
#include "platform/environment.hpp"
#include "platform/shell/desktop_shell.hpp"
#include "platform/shell/opener.hpp"

namespace norvex {
namespace {

class DesktopApp final : public AppFacilities {
public:
    Result<void> open_url(std::string_view url) override { return shell::open_address(url); }
    void request_restart() override {
        restart_ = true;
        shell::quit_desktop();
    }
    bool restart_requested() const { return restart_; }

private:
    std::atomic<bool> restart_{false};
};

// The window's calls go to the command table.
class CommandBridge final : public shell::BridgeHandler {
public:
    explicit CommandBridge(AppState& state) : state_(state) {}

    void call(std::string_view command, Json args, shell::BridgeReply reply) override {
        auto answer = reply.answer;
        if (!dispatch(state_, command, std::move(args), Responder{std::move(reply.answer), std::move(reply.message)}))
            answer(std::unexpected(unknown_command_text(command)));
    }

private:
    AppState& state_;
};

// After an installed update: the same arguments, now on the new program at the path this one started from.
[[noreturn]] void restart(const std::filesystem::path& program, char** argv) {
    ::execv(program.c_str(), argv);
    std::fprintf(stderr, "failed to restart the application: %s\n", std::strerror(errno));
    std::exit(1);
}

int run_window(std::shared_ptr<SharedDatabase> db, const Environment& env, const shell::ShellOptions& options,
               char** argv) {
    auto pool = std::make_shared<WorkerPool>();
    auto app = std::make_shared<DesktopApp>();
    AppState state;
    state.env = env;
    state.host = std::make_shared<const HostFacts>(HostFacts::production(env));
    state.app = app;
    state.update = std::make_shared<UpdateState>();
    state.db = std::move(db);
    state.runtime = pool;
    CommandBridge bridge(state);
    int status = shell::run_desktop(bridge, options);
    // Commands still running finish before the state they use goes away.
    pool->shutdown();
    if (app->restart_requested() && state.host->self_executable) {
        auto program = *state.host->self_executable;
        state = AppState{};  // closes the database before the new program opens it
        restart(program, argv);
    }
    return status;
}

}  // namespace
}  // namespace norvex

int main(int argc, char** argv) {
    norvex::shell::ShellOptions options;
    const norvex::Environment env = norvex::Environment::from_process();
    options.download_folder = norvex::download_folder(env);
#if NORVEX_TEST_HOOKS
    // WebDriver sessions are for the test-hook build only; a release ignores the switch like any argument.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--automation") == 0) options.automation = true;
    }
#endif
    return norvex::run_startup(argc, argv, env, [&](std::shared_ptr<norvex::SharedDatabase> db) {
        return norvex::run_window(std::move(db), env, options, argv);
    });
}
