/*
 * IntegrationTest gives each test a TempDir home, an environment holding only HOME, and a store
 * root under that home. Its helpers resolve client paths through config_file, open a Store, read
 * or hand-write record.json, and build write entries from what is on disk. PathFaults is handed to
 * operations through ConfigIo::ops and intercepts one chosen call, matched by kind, target file
 * and ordinal. The usual flow is client_of, then paths_of, then apply or changes_to, then
 * disable_at, checked with slurp, on_disk and record_of.
 */
#pragma once
// A fresh home per test, clients of any type at their expected paths, and file operations that fail (or let
// another program step in) exactly where a test names the file.
#include <unistd.h>

#include <climits>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "integration/integration.hpp"
#include "unit/config/config_fixture.hpp"
#include "config/config_backup.hpp"
#include "config/config_paths.hpp"

namespace norvex::integration {
// Declared in the type's own namespace so gtest finds it by argument-dependent lookup and prints
// failed state comparisons as JSON.
inline void PrintTo(const ClientIntegrationState& s, std::ostream* os) { *os << Json(s).dump(); }
}  // namespace norvex::integration

namespace norvex::integration::testing {

using norvex::testing::mode_of;
using norvex::testing::names_in;
using norvex::testing::slurp;
using norvex::testing::TempDir;
using norvex::testing::write_file;

// Where a descriptor or a folder entry points.
inline fs::path fd_path(int fd) {
    char buf[PATH_MAX];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    // readlink does not NUL-terminate, so the returned length bounds the string; on failure the
    // path is empty.
    const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
    return n > 0 ? fs::path(std::string(buf, static_cast<std::size_t>(n))) : fs::path();
}

// Fails the `nth` call of one kind whose target matches, or runs `hook` right after it instead.
class PathFaults : public config_file::FileOps {
public:
    enum class Op { Write, Sync, Rename, Remove };
    Op op = Op::Write;
    std::function<bool(const fs::path&)> matches;
    // Counts matching calls of the chosen kind from 1: with nth 2, the first matching write passes
    // and the second fails.
    int nth = 1;
    std::function<void()> hook;  // when set, the call succeeds and the hook runs after it
    // Incremented on every matching call, including those after nth, so a test can confirm the
    // target was reached.
    int seen = 0;

    std::error_code write(int fd, std::string_view data) override {
        if (hit(Op::Write, fd_path(fd))) {
            if (!hook) {
                (void)FileOps::write(fd, data.substr(0, data.size() / 2));
                return std::make_error_code(std::errc::no_space_on_device);
            }
            // With a hook the real write happens first, then the hook runs, and the real result is
            // returned unchanged.
            auto ec = FileOps::write(fd, data);
            hook();
            return ec;
        }
        return FileOps::write(fd, data);
    }
    std::error_code sync(int fd) override {
        if (hit(Op::Sync, fd_path(fd))) {
            if (!hook) return std::make_error_code(std::errc::io_error);
            auto ec = FileOps::sync(fd);
            hook();
            return ec;
        }
        return FileOps::sync(fd);
    }
    std::error_code rename(int dirfd, const std::string& from, const std::string& to) override {
        // Matches on the destination name inside dirfd's directory, not on the source.
        if (hit(Op::Rename, fd_path(dirfd) / to)) {
            if (!hook) return std::make_error_code(std::errc::permission_denied);
            auto ec = FileOps::rename(dirfd, from, to);
            hook();
            return ec;
        }
        return FileOps::rename(dirfd, from, to);
    }
    std::error_code remove(int dirfd, const std::string& name) override {
        if (hit(Op::Remove, fd_path(dirfd) / name)) {
            if (!hook) return std::make_error_code(std::errc::permission_denied);
            auto ec = FileOps::remove(dirfd, name);
            hook();
            return ec;
        }
        return FileOps::remove(dirfd, name);
    }

private:
    bool hit(Op kind, const fs::path& target) {
        if (kind != op || !matches || !matches(target)) return false;
        // Only the call whose count equals nth is hit; every later matching call passes through.
        return ++seen == nth;
    }
};

inline std::function<bool(const fs::path&)> named(std::string name) {
    // Compares only the last component, so a file of that name in any directory matches.
    return [name](const fs::path& p) { return p.filename() == name; };
}
inline std::function<bool(const fs::path&)> inside(fs::path dir) {
    // Only direct children of dir match; a file deeper down does not.
    return [dir](const fs::path& p) { return config_file::same_path(p.parent_path(), dir); };
}

class IntegrationTest : public ::testing::Test {
public:
    TempDir home;
    Environment env = home_only(home.path());
    // Depends on home being declared first; the store then lives inside the temporary home.
    fs::path root = home / ".local/share/norvex/backups";

    static Environment home_only(const fs::path& home) {
        Environment e;
        e.vars["HOME"] = home.string();
        return e;
    }

    Client client_of(const std::string& type, const std::string& id = "client-1") const {
        Client c;
        c.id = id;
        c.name = type;
        c.client_type = type;
        auto path = config_file::expected_config_path(env, type);
        EXPECT_TRUE(path) << type;
        // On failure the test is marked failed but continues with config_path left unset.
        if (path) c.config_path = path->string();
        return c;
    }

    std::vector<fs::path> paths_of(const Client& c) const {
        auto paths = config_file::client_config_paths(env, c);
        EXPECT_TRUE(paths) << (paths ? "" : paths.error());
        // On failure an empty list is returned after the test is marked failed.
        return paths ? *paths : std::vector<fs::path>{};
    }

    Store store_of(const Client& c, std::optional<std::vector<fs::path>> paths = std::nullopt) const {
        // Passing explicit paths opens the store for another layout, as in the older-layout test.
        auto s = Store::open(root, c, paths ? *paths : paths_of(c));
        EXPECT_TRUE(s) << (s ? "" : s.error());
        return *s;
    }

    fs::path store_dir(const Client& c) const { return root / "integrations" / c.id; }

    // What the files hold now, one entry per path.
    FileList on_disk(const std::vector<fs::path>& paths) const {
        FileList out;
        for (const auto& p : paths) out.push_back({p, slurp(p)});
        return out;
    }

    // Change entries from the files as they are now to `texts`, file for file.
    std::vector<config_file::WriteEntry> changes_to(const std::vector<fs::path>& paths,
                                                    const std::vector<std::string>& texts) const {
        std::vector<config_file::WriteEntry> out;
        // The old text is what is on disk now (empty if the file is absent); pairing stops at the
        // shorter list.
        for (std::size_t i = 0; i < paths.size() && i < texts.size(); ++i) out.push_back({paths[i], slurp(paths[i]), texts[i]});
        return out;
    }

    ConfigResult<PendingIntegration> apply(const Client& c, const std::vector<std::string>& texts,
                                           std::string owner = "owner-a", bool confirmed = false,
                                           const ConfigIo& io = ConfigIo::system()) {
        auto paths = paths_of(c);
        // Only the first texts.size() files are touched: two texts for a three-path client leave
        // the third file alone.
        paths.resize(std::min(paths.size(), texts.size()));
        return apply_owned_with_reconnect(env, root, c, changes_to(paths, texts), owner, confirmed, io);
    }

    std::optional<Record> record_of(const Client& c) const {
        auto text = slurp(store_dir(c) / "record.json");
        // A missing record file yields an empty result instead of a decode attempt.
        return text ? decode_record(*text) : std::nullopt;
    }

    // Writes a record by hand, privately, as a fixture.
    void put_record(const Client& c, const Record& r) const {
        const fs::path path = store_dir(c) / "record.json";
        write_file(path, *encode_record(r));
        // Replaces whatever permission bits write_file left with owner read and write only.
        fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
    }
};

}  // namespace norvex::integration::testing
