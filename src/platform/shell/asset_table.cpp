/*
 * Serves the front end compiled into the program. A request path is matched to a table entry by
 * linear search, its brotli bytes are decompressed under a size cap, and the media type comes from
 * the path's suffix. HTML answers also get a content security policy whose script-src lists the
 * table's script hashes. Nothing is shared between calls; each works only from the table it is
 * given.
 */
#include "platform/shell/asset_table.hpp"

#include <brotli/decode.h>

#include <memory>

namespace norvex::shell {

namespace {

// The policy is split at the end of script-src so that hashes land inside that directive: with
// hashes A and B it reads "script-src 'self' A B; style-src ...".
constexpr std::string_view kPolicyBeforeScripts = "default-src 'self'; script-src 'self'";
constexpr std::string_view kPolicyAfterScripts =
    "; style-src 'self' 'unsafe-inline'; img-src 'self' asset: http://asset.localhost data: blob:; "
    "font-src 'self' data:; connect-src 'self' ipc: http://ipc.localhost http://localhost:1420 "
    "ws://localhost:1420; object-src 'none'; base-uri 'self'; frame-ancestors 'none'";

bool ends_with(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Linear scan; with duplicate paths the first entry wins.
const AssetEntry* find(const AssetTable& table, std::string_view path) {
    for (const auto& entry : table.entries) {
        if (entry.path == path) return &entry;
    }
    return nullptr;
}

}  // namespace

std::string content_security_policy(std::span<const std::string_view> script_hashes) {
    std::string policy(kPolicyBeforeScripts);
    for (auto hash : script_hashes) {
        policy += ' ';
        policy += hash;
    }
    policy += kPolicyAfterScripts;
    return policy;
}

const AssetEntry* resolve_asset(const AssetTable& table, std::string_view request_path) {
    // With no '?' or '#', find_first_of gives npos and the whole path is kept. "/app?x=1" becomes
    // "/app", then "/app.html" is tried, then "/index.html", so null comes back only when the
    // table lacks "/index.html".
    std::string_view path = request_path.substr(0, request_path.find_first_of("?#"));
    if (path.empty() || path == "/") path = "/index.html";
    if (const AssetEntry* entry = find(table, path)) return entry;
    if (const AssetEntry* entry = find(table, std::string(path) + ".html")) return entry;
    return find(table, "/index.html");
}

std::string_view media_type(std::string_view path) {
    struct Kind { std::string_view extension, type; };
    static constexpr Kind kKinds[] = {
        {".html", "text/html"},        {".js", "text/javascript"}, {".css", "text/css"},
        {".svg", "image/svg+xml"},     {".png", "image/png"},      {".json", "application/json"},
        {".ico", "image/x-icon"},      {".woff2", "font/woff2"},
    };
    // The first matching suffix in table order wins, and the match is case-sensitive, so ".HTML"
    // falls through to octet-stream.
    for (const auto& kind : kKinds) {
        if (ends_with(path, kind.extension)) return kind.type;
    }
    return "application/octet-stream";
}

Result<std::string> decompress(std::span<const unsigned char> compressed, std::size_t limit) {
    std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
    if (!decoder) return fail(AppError::other("brotli decoder unavailable"));
    std::string out;
    std::size_t available_in = compressed.size();
    const uint8_t* next_in = compressed.data();
    char buffer[16384];
    // Each pass decodes into the 16 KiB buffer. The limit is checked only after appending, so up
    // to limit + 16384 bytes are held before refusing. Input that is all consumed without an end
    // (more input needed) counts as damaged.
    for (;;) {
        std::size_t available_out = sizeof buffer;
        auto* next_out = reinterpret_cast<uint8_t*>(buffer);
        BrotliDecoderResult result =
            BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
        out.append(buffer, sizeof buffer - available_out);
        if (out.size() > limit) return fail(AppError::other("embedded file exceeds its size limit"));
        if (result == BROTLI_DECODER_RESULT_SUCCESS) return out;
        if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
        return fail(AppError::other("embedded file is damaged"));
    }
}

Result<AssetResponse> serve_asset(const AssetTable& table, std::string_view request_path) {
    const AssetEntry* entry = resolve_asset(table, request_path);
    if (!entry) return fail(AppError::not_found(std::string(request_path)));
    auto body = decompress(entry->compressed);
    if (!body) return fail(body.error());
    AssetResponse response;
    response.media_type = std::string(media_type(entry->path));
    response.body = std::move(*body);
    // Exact comparison: only paths ending ".html" carry the policy header.
    if (response.media_type == "text/html")
        response.headers.emplace_back("Content-Security-Policy", content_security_policy(table.script_hashes));
    return response;
}

}  // namespace norvex::shell
