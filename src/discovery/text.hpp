#pragma once
// Text and path helpers shared by the discovery modules: Unicode case mapping and white space, control
// characters, and paths compared component by component without touching the file system.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <set>
#include <vector>

#include "utils/utf8.hpp"

namespace norvex::discovery {

namespace fs = std::filesystem;

// Unicode lower-case mapping (full, locale-independent) of UTF-8 text.
std::string unicode_lower(std::string_view text);
std::string ascii_lower(std::string_view text);
using formats::has_control_character;
// The pieces between runs of Unicode White_Space.
std::vector<std::string_view> split_white_space(std::string_view text);
// The text without Unicode White_Space at its start.
std::string_view trim_start_white_space(std::string_view text);
// Whether the text begins with a Unicode White_Space character; the character's length in `length`.
bool starts_with_white_space(std::string_view text, std::size_t* length = nullptr);

// File status with links followed.
bool is_folder_at(const fs::path& path);
bool is_file_at(const fs::path& path);
// The canonical path (absolute, every link resolved), or the errno of the failure.
std::expected<fs::path, int> canonical_path(const fs::path& path);

// Component-wise byte order, as in a sorted folder listing.
bool path_less(const fs::path& a, const fs::path& b);
// True when `inner` is `outer` or lies below it, compared by components.
bool path_within(const fs::path& inner, const fs::path& outer);

// A set of paths with component-wise equality: doubled or trailing separators and inner `.` make no
// difference, and nothing is resolved.
class PathSet {
public:
    void insert(const fs::path& path);
    bool contains(const fs::path& path) const;
    std::size_t size() const { return keys_.size(); }
    bool empty() const { return keys_.empty(); }

private:
    // Ordered: paths come from process listings and folder contents, and a hash set of them could be made
    // to degrade to one chain.
    std::set<std::string> keys_;
};

}  // namespace norvex::discovery
