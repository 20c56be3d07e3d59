/*
 * Two helpers: testdata joins a relative path onto the compile-time NORVEX_TESTDATA_DIR, and slurp
 * reads a whole file as raw bytes, giving an empty string if it cannot be opened.
 */
#pragma once
// Reading the public conformance data under NORVEX_TESTDATA_DIR.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace norvex::test {

inline std::filesystem::path testdata(const std::string& sub) { return std::filesystem::path(NORVEX_TESTDATA_DIR) / sub; }

inline std::string slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

}  // namespace norvex::test
