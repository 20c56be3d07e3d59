#pragma once
// Private temporary folders and fault-injecting file operations for the configuration-file tests.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "unit/database/db_fixture.hpp"
#include "config/config_file.hpp"

namespace norvex::testing {

namespace fs = std::filesystem;

// The database tests' private folder (mkdtemp, mode 0700) serves here too.
using TempDir = PrivateDir;

inline void write_file(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// The file's text, or nothing when it does not exist.
inline std::optional<std::string> slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline unsigned mode_of(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

// Files of a folder, names only, sorted.
inline std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// Runs `work` without the rights of the files' owner and returns its text: directly for an ordinary user, and
// for root in a child process that has become `nobody` (root could read a file of mode 0000). None when that
// cannot be arranged here (no right to change user, or `folder` not open to others on the way).
inline std::optional<std::string> as_other_user(const fs::path& folder, const std::function<std::string()>& work) {
    if (::geteuid() != 0) return work();
    static constexpr char kCannot = '\x01';
    int fds[2];
    if (::pipe(fds) != 0) return std::nullopt;
    const pid_t pid = ::fork();
    if (pid < 0) return std::nullopt;
    if (pid == 0) {
        ::close(fds[0]);
        const bool other = ::setgid(65534) == 0 && ::setuid(65534) == 0 && ::access(folder.c_str(), X_OK) == 0;
        const std::string out = other ? work() : std::string(1, kCannot);
        (void)!::write(fds[1], out.data(), out.size());
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (out == std::string(1, kCannot)) return std::nullopt;
    return out;
}

// A file of `size` bytes that takes no room on disk, with the given mode.
inline void sparse_file(const fs::path& path, std::uintmax_t size, fs::perms mode) {
    write_file(path, "");
    fs::resize_file(path, size);
    fs::permissions(path, mode, fs::perm_options::replace);
}

// Counts every write, flush, rename and removal, and fails the ones chosen by number (counted from 1) or, with
// `fail_from`, every call from that number on. A failed write still puts half of its data on disk.
class FaultyOps : public config_file::FileOps {
public:
    int fail_at = 0;
    int fail_from = 0;
    int calls = 0;

    std::error_code write(int fd, std::string_view data) override {
        if (tick()) {
            (void)FileOps::write(fd, data.substr(0, data.size() / 2));
            return std::make_error_code(std::errc::no_space_on_device);
        }
        return FileOps::write(fd, data);
    }
    std::error_code sync(int fd) override {
        if (tick()) return std::make_error_code(std::errc::io_error);
        return FileOps::sync(fd);
    }
    std::error_code rename(int dirfd, const std::string& from, const std::string& to) override {
        if (tick()) return std::make_error_code(std::errc::permission_denied);
        return FileOps::rename(dirfd, from, to);
    }
    std::error_code remove(int dirfd, const std::string& name) override {
        if (tick()) return std::make_error_code(std::errc::permission_denied);
        return FileOps::remove(dirfd, name);
    }

private:
    bool tick() {
        ++calls;
        return calls == fail_at || (fail_from > 0 && calls >= fail_from);
    }
};

}  // namespace norvex::testing
