#pragma once
// Strict JSON and JSON5 reading into nlohmann::json, with a nesting-depth limit.
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace norvex::formats {

// Format functions answer with a plain message text that callers pass on or replace.
template <class T>
using Parsed = std::expected<T, std::string>;

inline constexpr std::string_view kDuplicateOrMergeKey = "Duplicate or merge configuration key";
inline constexpr std::string_view kNonFiniteNumber = "Non-finite configuration number";

// Deepest nesting of arrays/objects (sequences/mappings) any reader accepts.
inline constexpr std::size_t kMaxNestingDepth = 128;

enum class JsonSyntax { Json, Json5 };

enum class DuplicateKeys {
    Reject,    // a repeated key or a `<<` key fails; non-finite numbers fail with kNonFiniteNumber
    LastWins,  // plain JSON reading: a repeated key keeps its last value
    // Record reading: a repeated key fails; `<<` is an ordinary key and a number beyond the double range
    // reads as an infinity, so the members a reader ignores can hold anything.
    RejectRepeats,
};

// What an integer beyond 64 bits becomes. A document that is written back whole must refuse it: a double
// would write back another number.
enum class BigIntegers { AsDouble, Refuse };

// Reads one whole document. Non-negative integers become unsigned, negative ones signed; an integer
// beyond 64 bits becomes a double or is refused. Errors name a line and column.
Parsed<nlohmann::json> read_json(std::string_view text, JsonSyntax syntax, DuplicateKeys keys,
                                 BigIntegers big = BigIntegers::AsDouble);

// Locale-independent decimal text (optional '-', digits, '.', exponent) to double; an overflow
// gives an infinity, an underflow zero.
double decimal_to_double(std::string_view text);

}  // namespace norvex::formats
