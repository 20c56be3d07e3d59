#pragma once
// Providers, models and file helpers shared by the adapter entry tests.
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "adapters/adapter_support.hpp"

namespace norvex::adapters::testing {

// The provider `desktop_connect` builds: id `desktop`, the client key in memory.
inline Provider provider(std::string protocol = "openai", std::string base_url = "https://api.norvex.dev/v1") {
    Provider p;
    p.id = "desktop";
    p.name = "Norvex";
    p.base_url = std::move(base_url);
    p.protocol = std::move(protocol);
    p.api_key = "nvx-test-client-key";
    p.is_active = true;
    return p;
}

inline Model model(std::string name, std::optional<int32_t> context_window = std::nullopt) {
    Model m;
    m.id = "m-" + name;
    m.name = std::move(name);
    m.provider_id = "desktop";
    m.context_window = context_window;
    m.is_active = true;
    return m;
}

inline std::vector<Model> models(std::initializer_list<const char*> names) {
    std::vector<Model> out;
    for (const char* name : names) out.push_back(model(name));
    return out;
}

// The refusal text, or a marker when the call rendered.
inline std::string error_of(const Outcome<NewTexts>& result) {
    return result ? std::string("<rendered>") : result.error();
}

inline std::filesystem::path fixture_dir() { return std::filesystem::path(NORVEX_SOURCE_DIR) / "tests/fixtures/adapters2"; }

inline std::optional<std::string> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

}  // namespace norvex::adapters::testing
