/*
 * Resolves the service origins, with test overrides only when asked, and assembles the production
 * host facts from the environment snapshot.
 */
#include "platform/host.hpp"

#include <system_error>

#ifndef NORVEX_SERVICE_ORIGIN
#define NORVEX_SERVICE_ORIGIN "https://norvex.ai"
#endif
#ifndef NORVEX_API_ORIGIN
#define NORVEX_API_ORIGIN "https://api.norvex.dev"
#endif

namespace norvex {

ServiceOrigins service_origins(const Environment& env, bool test_hooks) {
    ServiceOrigins origins{NORVEX_SERVICE_ORIGIN, NORVEX_API_ORIGIN, {}};
    // Without test hooks the environment is not consulted at all.
    if (!test_hooks) return origins;
    if (auto site = env.get_nonempty("NORVEX_TEST_SERVICE_ORIGIN")) origins.site = *site;
    if (auto api = env.get_nonempty("NORVEX_TEST_API_ORIGIN")) origins.api = *api;
    if (auto ca = env.get_nonempty("NORVEX_TEST_CA_FILE")) origins.extra_ca_file = *ca;
    return origins;
}

HostFacts HostFacts::production(Environment env) {
    HostFacts facts;
    std::error_code ec;
    // A failed read of the /proc link leaves self_executable empty rather than failing.
    auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) facts.self_executable = self;
#if defined(NORVEX_TEST_HOOKS) && NORVEX_TEST_HOOKS
    facts.service = service_origins(env, true);
#else
    facts.service = service_origins(env, false);
#endif
    // Moved in last, because service_origins reads env before this.
    facts.env = std::move(env);
    return facts;
}

}  // namespace norvex
