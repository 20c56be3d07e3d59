#pragma once
// Private temporary folders and direct file access for the database and start-up tests.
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
#include "support/private_dir.hpp"

namespace norvex::testing {

namespace fs = std::filesystem;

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
