/*
 * Converts a parsed TOML item tree into the tagged JSON that the toml-test suite compares,
 * recursing through encode. Scalars become text through small helpers and are wrapped in an object
 * whose "type" key comes before "value", because ordered_json keeps insertion order. Arrays and
 * arrays of tables both become JSON arrays, and inline and standard tables both become objects
 * keyed by member name, so the output does not record how a table was written.
 */
#pragma once
// The tagged JSON form of a TOML document that the toml-test suite compares: every scalar becomes
// {"type": ..., "value": <text>}, tables become objects and arrays arrays.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "formats/toml.hpp"

namespace norvex::toml::tagged {

// Zero-pads to at least two digits, so 7 gives "07" and 12 stays "12".
inline std::string two(int n) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02d", n);
    return buf;
}

// Writes only the parts the value has: a date alone gives "1979-05-27", a time alone "07:32:00",
// and both are joined by 'T'. The fraction is appended as its stored text, not reformatted.
inline std::string datetime_text(const DateTime& dt) {
    std::string out;
    if (dt.has_date) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", dt.year, dt.month, dt.day);
        out += buf;
    }
    if (dt.has_date && dt.has_time) out += 'T';
    if (dt.has_time) {
        out += two(dt.hour) + ":" + two(dt.minute) + ":" + two(dt.second);
        if (!dt.fraction.empty()) out += "." + dt.fraction;
    }
    // An offset of zero is always written as 'Z'. Any other offset is a sign followed by hours and
    // minutes taken from its absolute value, so -330 gives "-05:30".
    if (dt.has_offset) {
        if (dt.offset_minutes == 0) {
            out += 'Z';
        } else {
            int m = dt.offset_minutes < 0 ? -dt.offset_minutes : dt.offset_minutes;
            out += dt.offset_minutes < 0 ? '-' : '+';
            out += two(m / 60) + ":" + two(m % 60);
        }
    }
    return out;
}

inline std::string float_text(double v) {
    // NaN and the infinities are spelled out before to_chars runs, so NaN is always "nan" whatever
    // its sign bit. Other values get to_chars' shortest round-trip text, for example 0.1 gives
    // "0.1".
    if (std::isnan(v)) return "nan";
    if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

inline nlohmann::ordered_json scalar(const char* type, std::string value) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["type"] = type;
    out["value"] = std::move(value);
    return out;
}

inline nlohmann::ordered_json encode(const Item& item) {
    switch (item.kind()) {
        case Kind::String: return scalar("string", *item.as_string());
        case Kind::Integer: return scalar("integer", std::to_string(*item.as_integer()));
        case Kind::Float: return scalar("float", float_text(*item.as_float()));
        case Kind::Boolean: return scalar("bool", *item.as_bool() ? "true" : "false");
        case Kind::OffsetDateTime: return scalar("datetime", datetime_text(*item.as_datetime()));
        case Kind::LocalDateTime: return scalar("datetime-local", datetime_text(*item.as_datetime()));
        case Kind::LocalDate: return scalar("date-local", datetime_text(*item.as_datetime()));
        case Kind::LocalTime: return scalar("time-local", datetime_text(*item.as_datetime()));
        case Kind::Array:
        case Kind::ArrayOfTables: {
            nlohmann::ordered_json out = nlohmann::ordered_json::array();
            for (std::size_t i = 0; i < item.size(); ++i) out.push_back(encode(item.at(i)));
            return out;
        }
        case Kind::InlineTable:
        case Kind::Table: {
            nlohmann::ordered_json out = nlohmann::ordered_json::object();
            for (const auto& [key, child] : item.members()) out[key] = encode(*child);
            return out;
        }
    }
    // Reached only if kind() returns a value outside the listed cases, and then yields JSON null.
    return nullptr;
}

}  // namespace norvex::toml::tagged
