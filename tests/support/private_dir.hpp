/*
 * Owns the folder for the object's lifetime. Copying is deleted, so only one object ever removes
 * it.
 */
#pragma once
// A private temporary folder for tests and benchmarks (mkdtemp, mode 0700), removed with everything in it.
#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>

namespace norvex::testing {

class PrivateDir {
public:
    explicit PrivateDir(const std::string& prefix = "norvex-test") {
        // mkdtemp rewrites the trailing XXXXXX in place, so the template must be a writable
        // string.
        std::string tmpl = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
        if (!::mkdtemp(tmpl.data())) throw std::system_error(errno, std::system_category(), "mkdtemp");
        path_ = tmpl;
        // The replace option sets exactly owner read, write and execute.
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
    }
    ~PrivateDir() {
        // Errors go into ec, so removal failures never throw from the destructor.
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    PrivateDir(const PrivateDir&) = delete;
    PrivateDir& operator=(const PrivateDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& rel) const { return path_ / rel; }

private:
    std::filesystem::path path_;
};

}  // namespace norvex::testing
