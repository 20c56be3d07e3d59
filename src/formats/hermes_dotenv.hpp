#pragma once
// The line editor of Hermes' key file: every line it does not own stays as it was.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formats/json_reader.hpp"

namespace norvex::formats {

// Views into the text given to env_lines.
struct EnvLine {
    std::string_view text;                 // the line without its line ending
    std::optional<std::string_view> key;   // absent for blank and comment lines
    std::string_view value;                // trimmed, quotes kept
};

Parsed<std::vector<EnvLine>> env_lines(std::string_view text);

// The first value of `key` without surrounding quotes; nothing when no line holds it.
Parsed<std::optional<std::string>> env_value(std::string_view text, std::string_view key);

// Removes every line of `key` and appends KEY='value'.
Parsed<std::string> env_write(std::string_view text, std::string_view key, std::string_view value);

}  // namespace norvex::formats
