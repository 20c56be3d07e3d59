#include "platform/host.hpp"

#include <system_error>

namespace norvex {

HostFacts HostFacts::production(Environment env) {
    HostFacts facts;
    std::error_code ec;
    auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) facts.self_executable = self;
    facts.env = std::move(env);
    return facts;
}

}  // namespace norvex
