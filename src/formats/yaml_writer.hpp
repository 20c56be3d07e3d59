#pragma once
// Block-style YAML from a JSON value: two-space indentation, mapping keys in ascending byte order,
// every string that another YAML reader (1.1 or 1.2) could take for a non-string double-quoted.
#include <string>

#include <nlohmann/json.hpp>

#include "formats/json_reader.hpp"

namespace norvex::formats {

// Ends in a line feed; fails on invalid UTF-8, a non-finite number or nesting beyond kMaxNestingDepth.
Parsed<std::string> write_yaml(const nlohmann::json& value);

}  // namespace norvex::formats
