#pragma once
// A snapshot of what the outside world tells the program (variables, home directory). Production takes it
// once at start-up; tests build their own.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace norvex {

struct Environment {
    std::map<std::string, std::string, std::less<>> vars;
    // Home directory as the platform reports it for the current user when HOME is unset or empty.
    std::optional<std::filesystem::path> account_home;

    static Environment from_process();

    // A set variable, even when its value is empty.
    std::optional<std::string> get(std::string_view name) const;
    // A set variable with a non-empty value.
    std::optional<std::string> get_nonempty(std::string_view name) const;

    // HOME when set and non-empty, else the account's home directory.
    std::optional<std::filesystem::path> home() const;
};

// `$XDG_DATA_HOME/norvex` (an absolute XDG_DATA_HOME only), else `~/.local/share/norvex`. Every file the
// program keeps for itself (database, backups, integration records) lies below it.
std::optional<std::filesystem::path> app_data_dir(const Environment& env);

}  // namespace norvex
