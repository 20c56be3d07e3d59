// Process entry: the start-up sequence decides the mode; the desktop mode runs the window with the
// command dispatcher behind its bridge.
#include <cstring>
#include <memory>

#include "main/dispatcher.hpp"
#include "main/startup.hpp"
#include "main/worker_pool.hpp"
#include "platform/environment.hpp"
#include "platform/shell/desktop_shell.hpp"
#include "platform/shell/opener.hpp"

namespace norvex {
namespace {

class DesktopApp final : public AppFacilities {
public:
    Result<void> open_url(std::string_view url) override { return shell::open_address(url); }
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

int run_window(std::shared_ptr<SharedDatabase> db, const Environment& env, const shell::ShellOptions& options) {
    auto pool = std::make_shared<WorkerPool>();
    AppState state;
    state.env = env;
    state.host = std::make_shared<const HostFacts>(HostFacts::production(env));
    state.app = std::make_shared<DesktopApp>();
    state.update = std::make_shared<UpdateState>();
    state.db = std::move(db);
    state.runtime = pool;
    CommandBridge bridge(state);
    int status = shell::run_desktop(bridge, options);
    // Commands still running finish before the state they use goes away.
    pool->shutdown();
    return status;
}

}  // namespace
}  // namespace norvex

int main(int argc, char** argv) {
    norvex::shell::ShellOptions options;
    const norvex::Environment env = norvex::Environment::from_process();
#if NORVEX_TEST_HOOKS
    // WebDriver sessions are for the test-hook build only; a release ignores the switch like any argument.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--automation") == 0) options.automation = true;
    }
#endif
    return norvex::run_startup(argc, argv, env, [&](std::shared_ptr<norvex::SharedDatabase> db) {
        return norvex::run_window(std::move(db), env, options);
    });
}
