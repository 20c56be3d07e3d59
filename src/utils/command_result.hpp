#pragma once
// What every interface command hands back: its JSON value, or one error string.
#include <expected>
#include <string>

#include <nlohmann/json.hpp>

#include "utils/error.hpp"

namespace norvex {

// Records keep their members in declaration order; free-form documents use nlohmann::json.
using Json = nlohmann::ordered_json;
using CommandResult = std::expected<Json, std::string>;

inline std::unexpected<std::string> command_error(const AppError& error) { return std::unexpected(error.display()); }
inline std::unexpected<std::string> command_error(std::string text) { return std::unexpected(std::move(text)); }

// Lifts a library result into a command result: value through `to_json`, error as its display text.
template <class T>
CommandResult to_command_result(const Result<T>& result) {
    if (!result) return command_error(result.error());
    Json out = *result;
    return out;
}

inline CommandResult to_command_result(const Result<void>& result) {
    if (!result) return command_error(result.error());
    return Json(nullptr);
}

}  // namespace norvex
