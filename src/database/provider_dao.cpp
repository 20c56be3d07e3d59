/*
 * Maps providers rows to records and JSON, and checks a provider's name, URL and protocol.
 * validate_provider tests the name with a small UTF-8 decoder that looks for any code point that
 * is not white space. It then checks the parts of the parsed URL, and finally checks the protocol
 * against a fixed set.
 */
#include "database/provider_dao.hpp"

#include "database/record_json.hpp"
#include "formats/url.hpp"

namespace norvex {

void to_json(Json& out, const Provider& p) {
    out = Json::object();
    out["id"] = p.id;
    out["name"] = p.name;
    out["base_url"] = p.base_url;
    out["protocol"] = p.protocol;
    out["api_key_id"] = nullable(p.api_key_id);
    out["is_active"] = p.is_active;
    out["health_score"] = p.health_score;
    out["health_status"] = p.health_status;
    out["created_at"] = p.created_at;
    out["updated_at"] = p.updated_at;
}

Result<Provider> provider_dao::from_row(const sqlite::Row& row) {
    sqlite::FirstError e;
    Provider p;
    p.id = e(row.text("id"));
    p.name = e(row.text("name"));
    p.base_url = e(row.text("base_url"));
    p.protocol = e(row.text("protocol"));
    p.api_key_id = e(row.optional_text("api_key_id"));
    p.is_active = e(row.boolean("is_active"));
    p.health_score = e(row.int32("health_score"));
    p.health_status = e(row.optional_text("health_status")).value_or("unknown");
    p.created_at = e(row.int64("created_at"));
    p.updated_at = e(row.int64("updated_at"));
    if (e.error) return fail(*e.error);
    return p;
}

namespace {

// Unicode White_Space code points.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}

// True when the text holds anything but white space; a malformed byte counts as content.
bool has_content(std::string_view text) {
    size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // The lead byte gives the length: below 0x80 it is one byte, 110xxxxx two, 1110xxxx three
        // and 11110xxx four. Continuation bytes and any other pattern give 0, which counts as
        // content.
        size_t len = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xe ? 3 : (lead >> 3) == 0x1e ? 4 : 0;
        if (len == 0 || i + len > text.size()) return true;
        // Keeps the payload bits of the lead byte; for len 2, 0x7f >> 2 is 0x1f. For example, C2
        // A0 gives (0x02 << 6) | 0x20 = 0xA0, which is white space and is skipped.
        char32_t c = len == 1 ? lead : lead & (0x7f >> len);
        for (size_t k = 1; k < len; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xc0) != 0x80) return true;
            c = (c << 6) | (next & 0x3f);
        }
        if (!is_white_space(c)) return true;
        i += len;
    }
    // Empty text, or text made only of white space, has no content, so such a name is rejected.
    return false;
}

}  // namespace

Result<void> validate_provider(std::string_view name, std::string_view base_url, std::string_view protocol) {
    if (!has_content(name)) return fail(AppError::invalid_input("Provider name is required"));
    auto url = formats::parse_url(base_url);
    if (!url) return fail(AppError::invalid_input("Invalid provider URL"));
    const bool http = url->scheme == "http" || url->scheme == "https";
    // All of these URL checks share one message, so the caller cannot tell which part of the URL
    // was wrong.
    if (!http || !url->host || url->host->empty() || !url->username.empty() || !url->password.empty() || url->query ||
        url->fragment) {
        return fail(AppError::invalid_input("Use an HTTP(S) base URL without credentials, query or fragment"));
    }
    // The match is exact and case-sensitive, so "OpenAI" or "openai " is rejected.
    if (protocol != "anthropic" && protocol != "openai" && protocol != "gemini") {
        return fail(AppError::invalid_input("Unsupported provider protocol"));
    }
    return {};
}

Result<std::vector<Provider>> ProviderDao::list() const {
    return db_.fetch_all<Provider>("SELECT * FROM providers ORDER BY created_at DESC", {}, provider_dao::from_row);
}

Result<Provider> ProviderDao::find_by_id(const std::string& id) const {
    return db_.fetch_one<Provider>("SELECT * FROM providers WHERE id = ?", {id}, provider_dao::from_row);
}

}  // namespace norvex
