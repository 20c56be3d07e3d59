/*
 * Reads a record with repeated member names refused. It then walks every array and object and
 * fails with kNonFiniteNumber when any float is infinite or NaN.
 */
#include "formats/json_record.hpp"

#include <cmath>

namespace norvex::formats {

namespace {

// Integers, strings, booleans and null pass as they are. Only floats, and the containers holding
// them, are checked.
bool finite_throughout(const nlohmann::json& value) {
    if (value.is_number_float()) return std::isfinite(value.get<double>());
    if (!value.is_structured()) return true;
    for (const auto& item : value)
        if (!finite_throughout(item)) return false;
    return true;
}

}  // namespace

Parsed<nlohmann::json> read_record_json(std::string_view text) {
    auto value = read_json(text, JsonSyntax::Json, DuplicateKeys::RejectRepeats);
    if (value && !finite_throughout(*value)) return std::unexpected(std::string(kNonFiniteNumber));
    return value;
}

}  // namespace norvex::formats
