/*
 * Builds the environment snapshot from the process and answers lookups from it; the home directory
 * falls back from HOME to the user database entry for the real user id.
 */
#include "platform/environment.hpp"

#include <pwd.h>
#include <unistd.h>

#include <vector>

extern char** environ;

namespace norvex {

Environment Environment::from_process() {
    Environment env;
    for (char** p = environ; p && *p; ++p) {
        std::string_view entry(*p);
        auto eq = entry.find('=');
        if (eq == std::string_view::npos) continue;
        // Each entry is split at the first '=', so "A=b=c" maps A to "b=c"; emplace keeps the
        // first of duplicate names.
        env.vars.emplace(std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1)));
    }
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf returns -1 when it has no fixed limit, and a 16384-byte buffer is used then.
    std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd pw{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir &&
        found->pw_dir[0] != '\0') {
        env.account_home = std::filesystem::path(found->pw_dir);
    }
    return env;
}

std::optional<std::string> Environment::get(std::string_view name) const {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
}

std::optional<std::string> Environment::get_nonempty(std::string_view name) const {
    auto value = get(name);
    if (!value || value->empty()) return std::nullopt;
    return value;
}

std::optional<std::filesystem::path> Environment::home() const {
    if (auto h = get_nonempty("HOME")) return std::filesystem::path(*h);
    return account_home;
}

std::optional<std::filesystem::path> app_data_dir(const Environment& env) {
    if (auto xdg = env.get_nonempty("XDG_DATA_HOME")) {
        std::filesystem::path p(*xdg);
        // A relative XDG_DATA_HOME is ignored and the home-based path is used instead.
        if (p.is_absolute()) return p / "norvex";
    }
    auto home = env.home();
    if (!home) return std::nullopt;
    return *home / ".local" / "share" / "norvex";
}

}  // namespace norvex
