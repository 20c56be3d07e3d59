#pragma once
// JSON helpers for the row records: an absent optional member is written as null, never left out.
#include <optional>

#include "utils/command_result.hpp"

namespace norvex {

template <class T>
Json nullable(const std::optional<T>& value) {
    return value ? Json(*value) : Json(nullptr);
}

}  // namespace norvex
