#include "main/startup.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "commands/account.hpp"
#include "platform/host.hpp"
#include "runtime/codex_desktop_runtime.hpp"

#include "commands/app_state.hpp"
#include "commands/account.hpp"
#include "platform/sidecar.hpp"
#include "runtime/antigravity_launcher.hpp"

namespace norvex {

namespace {

int fatal(std::string_view message) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
    std::fflush(stderr);
    return kFatalExitStatus;
}

// The data folder holds the database with the issued client keys: created 0700 (its parents as usual), and
// an existing one from an earlier start loses any access it gave to others.
std::error_code make_private_data_dir(const std::filesystem::path& dir) {
    std::error_code ec;
    if (auto parent = dir.parent_path(); !parent.empty()) std::filesystem::create_directories(parent, ec);
    if (ec) return ec;
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return {errno, std::system_category()};
    if (!std::filesystem::is_directory(dir, ec)) return ec ? ec : std::make_error_code(std::errc::not_a_directory);
    // Best effort on a folder someone else owns; the database files are still made private.
    (void)::chmod(dir.c_str(), 0700);
    return {};
}

}  // namespace

std::expected<int, std::string> run_antigravity_terminal(const std::string& owner, Database& db, const Environment& env) {
    AppState state;
    state.env = env;
    state.host = std::make_shared<const HostFacts>(HostFacts::production(env));
    auto account = account_context(state);
    runtime::LauncherContext ctx{state.host.get(), [&account](std::string_view wanted) {
                                     return account::verify_local_owner(account, wanted);
                                 }};
    return runtime::run_antigravity_terminal(ctx, owner, db);
}

int run_startup(int argc, char** argv, const Environment& env, const DesktopRunner& run_desktop) {
    if (env.get(runtime::kCodexNativeBinVar)) {
        const ServiceOrigins service = HostFacts::production(env).service;
        runtime::RuntimeSettings settings;
        settings.api_base_url = service.api + "/v1";
        settings.extra_ca_pem = read_extra_ca(service.extra_ca_file);
        const std::vector<std::string> args(argv + std::min(argc, 1), argv + argc);
        if (auto status = runtime::run_if_requested(env, args, settings)) return *status;
    }

    auto data_dir = app_data_dir(env);
    if (!data_dir) return fatal("Failed to get data directory");

    if (auto ec = make_private_data_dir(*data_dir)) return fatal("Failed to create app data directory: " + io_error_debug(ec));

    auto db = Database::open(*data_dir / "database.db");
    if (!db) return fatal("Failed to initialize database: " + db.error().debug());

    if (argc > 1 && std::string_view(argv[1]) == kAntigravitySwitch) {
        const std::string owner = argc > 2 ? argv[2] : "";
        auto outcome = run_antigravity_terminal(owner, *db, env);
        if (outcome) return *outcome;
        std::fprintf(stderr, "%s\n", outcome.error().c_str());
        return 1;
    }

    const int status = run_desktop(std::make_shared<SharedDatabase>(std::move(*db)));
    // A normal end stops the OpenCode server rather than leaving it to the parent-death signal.
    opencode::stop();
    return status;
}

}  // namespace norvex
