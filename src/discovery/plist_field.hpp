#pragma once
// Reading application Info.plist files: one value as text (`plist_field`) and the whole document as JSON
// for the bundle scan. The macOS form asks `plutil`; the Linux form reads XML property lists with libplist
// and binary ones with its own bounded reader, under the same size, output and time limits.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "discovery/plist_bytes.hpp"
#include "platform/host.hpp"

namespace norvex::discovery {

// The value of a top-level key of a property-list file as trimmed text, or nothing.
std::optional<std::string> plist_field(const HostFacts& host, const std::filesystem::path& file, std::string_view key);
std::optional<std::string> plist_field_plutil(const std::filesystem::path& plutil, const std::filesystem::path& file,
                                              std::string_view key, std::chrono::milliseconds deadline);
std::optional<std::string> plist_field_native(const std::filesystem::path& file, std::string_view key,
                                              std::chrono::milliseconds deadline = std::chrono::seconds(2));

// The whole property list as JSON (the caller has checked the file's size). Dates, data and other values
// JSON cannot hold make the conversion fail, as `plutil -convert json` does.
std::optional<nlohmann::json> info_plist_json(const HostFacts& host, const std::filesystem::path& file);
std::optional<nlohmann::json> info_plist_json_plutil(const std::filesystem::path& plutil,
                                                     const std::filesystem::path& file,
                                                     std::chrono::milliseconds deadline);
// Stops at INFO_PLIST_JSON_LIMIT bytes of JSON or at the deadline.
std::optional<nlohmann::json> info_plist_json_native(const std::filesystem::path& file,
                                                     std::chrono::milliseconds deadline = std::chrono::seconds(2));

}  // namespace norvex::discovery
