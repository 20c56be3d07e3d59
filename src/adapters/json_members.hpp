#pragma once
// Small lookups the adapters share when they walk parsed documents, check literal texts and count files.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "adapters/adapter_support.hpp"
#include "utils/utf8.hpp"

namespace norvex::adapters {

// The member of an object, or null when the value is no object or lacks the key.
inline const nlohmann::json* member(const nlohmann::json& value, std::string_view key) {
    if (!value.is_object()) return nullptr;
    const auto it = value.find(key);
    return it == value.end() ? nullptr : &*it;
}

// True when the value is a string equal to `expected`.
inline bool is_string(const nlohmann::json* value, std::string_view expected) {
    return value && value->is_string() && value->get_ref<const std::string&>() == expected;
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

// A client's file set must have exactly `expected` texts.
inline Outcome<void> exact_count(std::string_view client_type, std::size_t n, std::size_t expected) {
    if (n == expected) return {};
    return std::unexpected(std::string(client_type) + " requires exactly " + std::to_string(expected) +
                           " configuration files");
}

}  // namespace norvex::adapters
