#pragma once
// Small lookups the adapters share when they walk parsed documents and check literal texts.
#include <string_view>

#include <nlohmann/json.hpp>

#include "formats/json_utf8.hpp"

namespace norvex::adapters {

// The member of an object, or null when the value is no object or lacks the key.
inline const nlohmann::json* member(const nlohmann::json& value, std::string_view key) {
    if (!value.is_object()) return nullptr;
    const auto it = value.find(key);
    return it == value.end() ? nullptr : &*it;
}

// True when the text holds a character in U+0000–U+001F or U+007F–U+009F.
inline bool has_control(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        char32_t c;
        const std::size_t n = formats::utf8_decode(text, i, c);
        if (n == 0) {
            ++i;
            continue;
        }
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
        i += n;
    }
    return false;
}

}  // namespace norvex::adapters
