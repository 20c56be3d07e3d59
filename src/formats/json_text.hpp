#pragma once
// The one JSON writer of the program: the layout of nlohmann's dump, but every float in the shortest form
// that reads back to the same double.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace norvex::formats {

enum class InvalidUtf8 {
    Throw,    // nlohmann::json::type_error (316), as dump() does by default
    Replace,  // each ill-formed sequence becomes U+FFFD
};

struct JsonTextOptions {
    int indent = -1;            // below zero: compact; otherwise that many spaces per level, ": " after keys
    bool ensure_ascii = false;  // escape everything from U+007F up as \uXXXX
    InvalidUtf8 invalid = InvalidUtf8::Throw;
};

// A finite double as JSON: shortest round-trip digits, fixed notation from 1e-4 up to below 1e15 with a ".0"
// kept on whole numbers, otherwise d.ddde±XX. A non-finite value is `null`.
std::string json_number_text(double value);
void append_json_number(std::string& out, double value);

// A JSON string literal (quotes included) escaped as the writer escapes strings.
void append_json_string(std::string& out, std::string_view text, const JsonTextOptions& options = {});

std::string json_text(const nlohmann::json& value, const JsonTextOptions& options = {});
std::string json_text(const nlohmann::ordered_json& value, const JsonTextOptions& options = {});

}  // namespace norvex::formats
