#pragma once
// JSON with comments: reading, and editing one member in place while every other byte stays.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "formats/json_reader.hpp"

namespace norvex::formats {

// The same text with every comment (and, when asked, every trailing comma) blanked to spaces; line
// feeds inside block comments stay, so offsets and line numbers do not move.
Parsed<std::string> clean_jsonc_options(std::string_view text, bool remove_trailing_commas);

// JSON or JSONC into a value of any kind; a repeated key keeps its last value.
Parsed<nlohmann::json> parse_jsonc(std::string_view text);

// Replaces or inserts the member at `path` (one or more names) with `value` written compactly.
Parsed<std::string> set_jsonc(std::string_view text, const std::vector<std::string>& path,
                              const nlohmann::json& value);

// Two-space indented JSON, keys in byte order, no final line feed.
Parsed<std::string> pretty(const nlohmann::json& value);

// Strict JSON that must be an object; an absent text reads as `{}`. It is read to be written back whole,
// so an integer beyond 64 bits is refused rather than changed.
Parsed<nlohmann::json> object(std::optional<std::string_view> text);

// A string member that holds at least one non-white-space character, exactly as stored.
std::optional<std::string> text(const nlohmann::json& value, std::string_view key);

}  // namespace norvex::formats
