/*
 * Runs a system command from "/" with LANG set to C and its standard output piped under limit,
 * returning that output when the run succeeds within deadline and nothing otherwise.
 */
#include "discovery/capture.hpp"

#include "platform/process.hpp"

namespace norvex::discovery {

std::optional<std::string> capture(const SystemCommand& command, std::size_t limit, std::chrono::milliseconds deadline) {
    process::Command child;
    child.program = command.program;
    child.args = command.args;
    child.env = {{"LANG", "C"}};
    child.cwd = "/";
    child.out = process::OutputSpec::pipe(limit);
    auto result = process::run(child, deadline);
    if (!result.success()) return std::nullopt;
    return std::move(result.out);
}

}  // namespace norvex::discovery
