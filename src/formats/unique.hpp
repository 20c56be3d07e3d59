#pragma once
// The duplicate-rejecting reader: one JSON, JSON5 or YAML document into a JSON value, refusing
// repeated keys, `<<` keys, non-finite numbers, local tags and more than one document.
#include <cstddef>
#include <string_view>

#include <nlohmann/json.hpp>

#include "formats/json_reader.hpp"

namespace norvex::formats {

// Total nodes a YAML document may hold once its aliases are expanded (a "billion laughs" stops here).
inline constexpr std::size_t kMaxYamlExpandedNodes = 200'000;

struct Unique {
    nlohmann::json value;

    static Parsed<Unique> from_json(std::string_view text);
    static Parsed<Unique> from_json5(std::string_view text);
    // YAML 1.2 core schema as the configuration readers narrow it: see read_unique_yaml.
    static Parsed<Unique> from_yaml(std::string_view text);
};

Parsed<nlohmann::json> read_unique_json(std::string_view text);
Parsed<nlohmann::json> read_unique_json5(std::string_view text);
// Plain scalars resolve by the YAML 1.2 core schema, except that a decimal with a leading zero stays
// a string and an integer needing more than 64 bits is an error; quoted and block scalars are strings.
Parsed<nlohmann::json> read_unique_yaml(std::string_view text);

// How a plain YAML scalar resolves (shared with the writer, which must quote whatever is not a string).
enum class PlainKind { Null, Bool, Int, Float, NonFinite, TooBig, String };
PlainKind resolve_plain(std::string_view text);

}  // namespace norvex::formats
