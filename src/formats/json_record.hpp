#pragma once
// Reading service replies and stored records: plain JSON where a member name may appear only once per
// object, at any depth. Unlike the configuration readers, `<<` is an ordinary member name here.
#include <string_view>

#include <nlohmann/json.hpp>

#include "formats/json_reader.hpp"

namespace norvex::formats {

// One whole JSON document. A repeated member name fails with kDuplicateOrMergeKey, a number beyond the
// double range with kNonFiniteNumber; other errors name a line and column.
Parsed<nlohmann::json> read_record_json(std::string_view text);

}  // namespace norvex::formats
