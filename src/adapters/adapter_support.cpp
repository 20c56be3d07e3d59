/*
 * Shared helpers for client adapters: copying new texts into the current-texts form, building a
 * managed id from a provider id, and checking that a model id can be written into a config file
 * literally.
 */
#include "adapters/adapter_support.hpp"

#include "utils/utf8.hpp"

namespace norvex::adapters {

CurrentTexts as_current(const NewTexts& texts) { return CurrentTexts(texts.begin(), texts.end()); }

// Each byte becomes two lowercase hex digits, so id "ab" becomes "norvex-6162" and distinct ids
// stay distinct.
std::string managed_id(const Provider& provider) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "norvex-";
    out.reserve(out.size() + provider.id.size() * 2);
    for (const char c : provider.id) {
        const auto byte = static_cast<unsigned char>(c);
        out += kHex[byte >> 4];
        out += kHex[byte & 0x0F];
    }
    return out;
}

// Rejects surrounding Unicode white space, template markers, invalid UTF-8, controls, spaces and
// quote or escape characters; "gpt-4o" passes, " gpt-4o" does not.
bool literal_model_id(std::string_view text) {
    if (text.empty() || formats::trim_unicode(text).size() != text.size()) return false;
    for (const std::string_view sequence : {"{env:", "{file:", "{{", "}}"})
        if (text.find(sequence) != std::string_view::npos) return false;
    std::size_t i = 0;
    while (i < text.size()) {
        char32_t c;
        const std::size_t n = formats::utf8_decode(text, i, c);
        if (n == 0) return false;
        i += n;
        if (c <= 0x20 || (c >= 0x7F && c <= 0x9F) || formats::unicode_space(c)) return false;
        if (c == '"' || c == '$' || c == '\'' || c == '\\' || c == '`') return false;
    }
    return true;
}

}  // namespace norvex::adapters
