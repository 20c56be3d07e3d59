#include "main/startup.hpp"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "main/commands_account.hpp"
#include "platform/host.hpp"
#include "runtime/codex_desktop_runtime.hpp"

namespace norvex {

namespace {

int fatal(std::string_view message) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
    std::fflush(stderr);
    return kFatalExitStatus;
}

}  // namespace

std::expected<int, std::string> run_antigravity_terminal(const std::string& /*owner*/, Database& /*db*/) {
    return std::unexpected(std::string("Antigravity launcher is not available in this build"));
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

    std::error_code ec;
    std::filesystem::create_directories(*data_dir, ec);
    if (ec) return fatal("Failed to create app data directory: " + io_error_debug(ec));

    auto db = Database::open(*data_dir / "database.db");
    if (!db) return fatal("Failed to initialize database: " + db.error().debug());

    if (argc > 1 && std::string_view(argv[1]) == kAntigravitySwitch) {
        const std::string owner = argc > 2 ? argv[2] : "";
        auto outcome = run_antigravity_terminal(owner, *db);
        if (outcome) return *outcome;
        std::fprintf(stderr, "%s\n", outcome.error().c_str());
        return 1;
    }

    return run_desktop(std::make_shared<SharedDatabase>(std::move(*db)));
}

}  // namespace norvex
