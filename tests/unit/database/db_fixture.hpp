#pragma once
// Private temporary folders and direct file access for the database and start-up tests.
#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

#include "database/database.hpp"
#include "database/sqlite.hpp"

namespace norvex::testing {

namespace fs = std::filesystem;

class PrivateDir {
public:
    PrivateDir() {
        std::string tmpl = (fs::temp_directory_path() / "norvex-db-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) throw std::system_error(errno, std::system_category(), "mkdtemp");
        path_ = tmpl;
        fs::permissions(path_, fs::perms::owner_all, fs::perm_options::replace);
    }
    ~PrivateDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    PrivateDir(const PrivateDir&) = delete;
    PrivateDir& operator=(const PrivateDir&) = delete;

    const fs::path& path() const { return path_; }
    fs::path operator/(const fs::path& rel) const { return path_ / rel; }

private:
    fs::path path_;
};

inline std::string read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void write_bytes(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Another program's view of the file: a plain connection outside the pool.
inline void raw_exec(const fs::path& db_path, const std::string& sql) {
    auto conn = sqlite::Connection::open(db_path, {});
    ASSERT_TRUE(conn) << conn.error().display();
    auto done = (*conn)->execute_script(sql);
    ASSERT_TRUE(done) << done.error().display() << "\n" << sql;
}

inline Database open_db(const fs::path& path, int64_t now = 1'700'000'000) {
    auto db = Database::open(path, {.pool = {}, .now = [now] { return now; }});
    if (!db) throw std::runtime_error("Database::open failed: " + db.error().debug());
    return std::move(*db);
}

}  // namespace norvex::testing
