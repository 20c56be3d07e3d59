#pragma once
// Questions to system programs (plutil, ps): the child gets only LANG=C, runs in `/` with its input and
// error streams on the null device, and its output counts only when it stays within the caller's limit,
// it ends within the deadline and it exits with status 0. Every failure is simply no answer.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace norvex::discovery {

// A system program and its arguments; the program path is used as given.
struct SystemCommand {
    std::filesystem::path program;
    std::vector<std::string> args;
};

inline constexpr std::size_t PS_OUTPUT_LIMIT = 1'048'576;

std::optional<std::string> capture(const SystemCommand& command, std::size_t limit, std::chrono::milliseconds deadline);

}  // namespace norvex::discovery
