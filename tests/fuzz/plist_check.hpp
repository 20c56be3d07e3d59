#pragma once
// The oracle both property-list targets share: the whole conversion stays within its output limit and its
// JSON reads back unchanged; every field read is clean text within its limit and agrees with the
// conversion wherever the conversion succeeded.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "discovery/plist_bytes.hpp"
#include "formats/json_text.hpp"
#include "fuzz_check.hpp"

namespace norvex::fuzz {

// What a field read of `value` must give: `plutil -extract KEY raw` output, then the field rules.
inline std::optional<std::string> expected_field(const nlohmann::json& value) {
    std::string raw;
    if (value.is_string()) {
        raw = value.get<std::string>();
    } else if (value.is_boolean()) {
        raw = value.get<bool>() ? "true" : "false";
    } else if (value.is_number_float()) {
        raw = formats::json_number_text(value.get<double>());
    } else if (value.is_number()) {
        raw = value.dump();
    } else {
        return std::nullopt;
    }
    raw += '\n';
    if (raw.size() > discovery::PLIST_FIELD_OUTPUT_LIMIT) return std::nullopt;
    return discovery::plist_field_text(raw);
}

inline void check_field(const std::optional<std::string>& field) {
    if (!field) return;
    check(field->size() < discovery::PLIST_FIELD_OUTPUT_LIMIT, "field text passed its limit");
    check(discovery::plist_field_text(*field) == *field, "field text is not clean");
}

inline void check_plist(std::string_view bytes) {
    // A far deadline keeps every run alike; the CPU bound is the time oracle.
    const std::chrono::milliseconds far = std::chrono::hours(1);
    const auto json = discovery::info_plist_json_from_bytes(bytes, far);
    if (json) {
        const std::string text = formats::json_text(*json);
        check(text.size() <= discovery::INFO_PLIST_JSON_LIMIT, "conversion passed its output limit");
        check(nlohmann::json::parse(text) == *json, "converted JSON does not read back");
    }
    // Every field read parses the whole text again, as `plutil -extract` does: a few keys are enough.
    for (const char* key : {"CFBundleShortVersionString", "K"}) {
        check_field(discovery::plist_field_from_bytes(bytes, key, far));
    }
    if (!json || !json->is_object()) return;
    int looked = 0;
    for (const auto& [key, value] : json->items()) {
        if (++looked > 4) break;
        const auto field = discovery::plist_field_from_bytes(bytes, key, far);
        check_field(field);
        check(field == expected_field(value), "field read differs from the conversion");
    }
}

}  // namespace norvex::fuzz
