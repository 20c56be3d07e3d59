#include "main/startup.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "commands/codex_desktop_runtime.hpp"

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

std::expected<int, std::string> run_antigravity_terminal(const std::string& /*owner*/, Database& /*db*/) {
    return std::unexpected(std::string("Antigravity launcher is not available in this build"));
}

int run_startup(int argc, char** argv, const Environment& env, const DesktopRunner& run_desktop) {
    if (auto status = commands::run_if_requested(env)) return *status;

    auto data_dir = app_data_dir(env);
    if (!data_dir) return fatal("Failed to get data directory");

    if (auto ec = make_private_data_dir(*data_dir)) return fatal("Failed to create app data directory: " + io_error_debug(ec));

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
