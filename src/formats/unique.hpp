#pragma once
// The duplicate-rejecting reader: one JSON, JSON5 or YAML document into a JSON value, refusing
// repeated keys, `<<` keys, non-finite numbers, local tags and more than one document.
#include <cstddef>
#include <string_view>

#include <nlohmann/json.hpp>

#include "formats/json_reader.hpp"

namespace norvex::formats {

// Nodes that aliases may copy into a YAML document, counting the kept copy of each anchored node an alias
// uses (a "billion laughs" stops here). The document's own nodes are bounded by its size alone.
inline constexpr std::size_t kMaxYamlExpandedNodes = 200'000;
// Bytes of scalar text (keys included) that those copies may hold: an alias of a long string copies the whole
// string, so nodes alone let a 100 KB text grow to gigabytes. 4 MiB is far above what aliases copy in any real
// configuration (they repeat short settings and small blocks) and costs milliseconds and a few MiB to build.
inline constexpr std::size_t kMaxYamlExpandedBytes = 4 * 1024 * 1024;

// The YAML scan stops past this many tokens (keys, values, entries, scalars, brackets), each weighted by one
// plus its flow-collection depth, as libyaml's own work is: far above any configuration file (100,000 plain
// keys are 400,000 tokens), and low enough that any text up to the 8 MiB file cap is read or refused quickly.
inline constexpr std::size_t kMaxYamlScanWork = 1'000'000;

struct Unique {
    nlohmann::json value;

    static Parsed<Unique> from_json(std::string_view text);
    static Parsed<Unique> from_json5(std::string_view text);
    // YAML 1.2 core schema as the configuration readers narrow it: see read_unique_yaml.
    static Parsed<Unique> from_yaml(std::string_view text);
};

// Documents read here are written back whole: an integer beyond 64 bits is refused rather than changed.
Parsed<nlohmann::json> read_unique_json(std::string_view text);
Parsed<nlohmann::json> read_unique_json5(std::string_view text);
// Plain scalars resolve by the YAML 1.2 core schema, except that a decimal with a leading zero stays
// a string and an integer needing more than 64 bits is an error; quoted and block scalars are strings.
Parsed<nlohmann::json> read_unique_yaml(std::string_view text);

// How a plain YAML scalar resolves (shared with the writer, which must quote whatever is not a string).
enum class PlainKind { Null, Bool, Int, Float, NonFinite, TooBig, String };
PlainKind resolve_plain(std::string_view text);

}  // namespace norvex::formats
