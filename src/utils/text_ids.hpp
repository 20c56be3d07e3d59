#pragma once
// Display texts and identifiers that every room needs, the database's rows as much as configuration files.
#include <filesystem>
#include <string>
#include <string_view>

namespace norvex {

// Invalid sequences become U+FFFD.
std::string lossy_utf8(std::string_view text);
// The path as display text (invalid UTF-8 replaced).
std::string display_path(const std::filesystem::path& path);
// A fresh version-4 UUID, lower-case hyphenated.
std::string new_uuid_v4();

}  // namespace norvex
