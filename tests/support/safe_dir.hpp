#pragma once
// A private folder (mkdtemp, 0700, removed afterwards) on a chain of folders that neither group nor others may
// write, so the program's safe lookup keeps the executables a test puts there. It lies under the user's cache
// folder: the build folder may sit below /tmp. tests/e2e/lib.mjs follows the same rule.
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

namespace norvex::testing {

// Empty when `path` and every ancestor up to `/` (links followed) are folders that neither group nor others
// may write; otherwise why not.
inline std::string unsafe_ancestor(const std::filesystem::path& path) {
    for (std::filesystem::path p = path.lexically_normal();; p = p.parent_path()) {
        struct stat st{};
        if (::stat(p.c_str(), &st) != 0) return p.string() + " cannot be read";
        if (!S_ISDIR(st.st_mode)) return p.string() + " is not a folder";
        if (st.st_mode & (S_IWGRP | S_IWOTH)) return p.string() + " may be written by group or others";
        if (p == p.parent_path()) return {};
    }
}

using EnvLookup = std::function<std::optional<std::string>(const char*)>;

inline std::optional<std::string> process_env(const char* name) {
    const char* v = ::getenv(name);
    return v && *v ? std::optional<std::string>(v) : std::nullopt;
}

// The first safe cache folder among $NORVEX_TEST_CACHE_HOME (the user's, passed on by tests/e2e/run.sh),
// $XDG_CACHE_HOME and $HOME/.cache; a missing one is made (0700) below a safe parent. Without one, `why_not`
// tells what was tried.
inline std::optional<std::filesystem::path> safe_base_folder(std::string& why_not, const EnvLookup& env = process_env) {
    namespace fs = std::filesystem;
    std::vector<fs::path> candidates;
    for (const char* name : {"NORVEX_TEST_CACHE_HOME", "XDG_CACHE_HOME"})
        if (auto v = env(name); v && fs::path(*v).is_absolute()) candidates.emplace_back(*v);
    if (auto home = env("HOME"); home && fs::path(*home).is_absolute()) candidates.push_back(fs::path(*home) / ".cache");
    why_not = "no folder safe for the fixtures (every ancestor closed to group and others)";
    if (candidates.empty()) why_not += ": neither XDG_CACHE_HOME nor HOME is set";
    for (const fs::path& c : candidates) {
        std::error_code ec;
        std::string why;
        if (!fs::exists(c, ec)) {
            why = unsafe_ancestor(c.parent_path());
            if (why.empty() && fs::create_directory(c, ec)) fs::permissions(c, fs::perms::owner_all, fs::perm_options::replace, ec);
        }
        if (why.empty()) why = unsafe_ancestor(c);
        if (why.empty()) return c;
        why_not += "; " + why;
    }
    return std::nullopt;
}

// Where no safe folder can be had, the current test is skipped with the reason and the folder is an
// ordinary private one under the temporary folder, so fixture set-up still has somewhere to write.
class SafeDir {
public:
    explicit SafeDir(const std::string& prefix = "norvex-test", const EnvLookup& env = process_env) {
        namespace fs = std::filesystem;
        auto base = safe_base_folder(why_not_, env);
        if (base) why_not_.clear();
        std::string tmpl = ((base ? *base : fs::temp_directory_path()) / (prefix + "-XXXXXX")).string();
        if (!::mkdtemp(tmpl.data())) throw std::system_error(errno, std::system_category(), "mkdtemp " + tmpl);
        path_ = tmpl;
        fs::permissions(path_, fs::perms::owner_all, fs::perm_options::replace);
        if (!why_not_.empty()) skip();
    }
    ~SafeDir() {
        namespace fs = std::filesystem;
        std::error_code ec;
        // A test may have made a folder unreadable or unwritable; give it back before removing.
        for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            if (it->is_directory(ec) && !it->is_symlink(ec))
                fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
        }
        fs::remove_all(path_, ec);
    }
    SafeDir(const SafeDir&) = delete;
    SafeDir& operator=(const SafeDir&) = delete;

    bool safe() const { return why_not_.empty(); }
    const std::string& why_not() const { return why_not_; }
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& rel) const { return path_ / rel; }

private:
    // Recorded on the running test, whose body gtest then leaves out.
    void skip() const { GTEST_SKIP() << why_not_; }

    std::string why_not_;
    std::filesystem::path path_;
};

}  // namespace norvex::testing
