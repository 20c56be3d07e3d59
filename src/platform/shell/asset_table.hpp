#pragma once
// The front end compiled into the executable: brotli-compressed files by path, and how a request is served.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "utils/error.hpp"

namespace norvex::shell {

struct AssetEntry {
    std::string_view path;  // begins with "/"
    std::span<const unsigned char> compressed;
};

struct AssetTable {
    std::span<const AssetEntry> entries;
    // Policy sources that admit the build's script module: "'sha256-…'".
    std::span<const std::string_view> script_hashes;
};

// The table generated from the front end's build output.
const AssetTable& embedded_assets();

// The page's content security policy as sent, with `script_hashes` added to `script-src`.
std::string content_security_policy(std::span<const std::string_view> script_hashes);

// The entry a request path names: query and fragment dropped, "/" is "/index.html", then the path
// itself, the path with ".html" added, and finally "/index.html".
const AssetEntry* resolve_asset(const AssetTable& table, std::string_view request_path);

std::string_view media_type(std::string_view path);

// Decompressed bytes; refuses output beyond `limit` bytes.
Result<std::string> decompress(std::span<const unsigned char> compressed, std::size_t limit = 64u << 20);

struct AssetResponse {
    int status = 200;
    std::string media_type;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
};

// What the app's scheme answers for `request_path`. HTML answers carry the policy header.
Result<AssetResponse> serve_asset(const AssetTable& table, std::string_view request_path);

}  // namespace norvex::shell
