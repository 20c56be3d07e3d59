#pragma once
// Property lists already read into memory: the whole document as JSON and one top-level value as text. XML
// goes through libplist, binary lists through BinaryPlist; both forms keep the same limits and refusals. No
// file, process or host facts, so the fuzz targets reach this code directly.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace norvex::discovery {

inline constexpr std::uintmax_t PLIST_FIELD_FILE_LIMIT = 1'048'576;
inline constexpr std::size_t PLIST_FIELD_OUTPUT_LIMIT = 4096;
inline constexpr std::uintmax_t INFO_PLIST_SIZE_LIMIT = 1'048'576;
inline constexpr std::size_t INFO_PLIST_JSON_LIMIT = 2'097'152;

// What `plutil -extract KEY raw` printed, as the field's text: trimmed, UTF-8, no control characters.
std::optional<std::string> plist_field_text(std::string_view output);

// Stops at INFO_PLIST_JSON_LIMIT bytes of JSON or at the deadline. Dates, data and other values JSON cannot
// hold fail, as `plutil -convert json` does; so does a string or key holding NUL or not UTF-8.
std::optional<nlohmann::json> info_plist_json_from_bytes(std::string_view data, std::chrono::milliseconds deadline);

// The text `plutil -extract KEY raw` would give for a top-level string, boolean or number, under the limits of
// the conversion.
std::optional<std::string> plist_field_from_bytes(std::string_view data, std::string_view key,
                                                  std::chrono::milliseconds deadline);

}  // namespace norvex::discovery
