#pragma once
// Shared inputs of the adapter tests: a provider and models as the connection command builds them, the
// fixture files, and golden outputs (NORVEX_UPDATE_GOLDEN=1 rewrites them instead of comparing).
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "adapters/adapter_support.hpp"
#include "unit/adapters/golden_switch.hpp"

namespace norvex::adapters::test {

// Made-up keys, long enough for the token-shape rules; never a real secret.
inline constexpr const char* kKey = "test-key-AAAABBBBCCCCDDDD";
inline constexpr const char* kGatewayKey = "test-gateway-key-0123456789";

inline Provider provider(std::string protocol = "openai", std::string base_url = "https://llm.example.com/") {
    Provider p;
    p.id = "prov-1";
    p.name = "Example";
    p.base_url = std::move(base_url);
    p.protocol = std::move(protocol);
    p.api_key = kKey;
    p.is_active = true;
    return p;
}

// The service's desktop gateway provider that the connection command builds.
inline Provider gateway(std::string protocol) {
    Provider p = provider(std::move(protocol), std::string(SERVICE_API_ORIGIN));
    p.id = "desktop";
    p.name = "Norvex";
    p.api_key = kGatewayKey;
    return p;
}

inline Model model(std::string name, std::optional<int32_t> context_window = std::nullopt,
                   std::string provider_id = "prov-1") {
    Model m;
    m.id = "m-" + name;
    m.name = std::move(name);
    m.provider_id = std::move(provider_id);
    m.context_window = context_window;
    m.is_active = true;
    return m;
}

inline std::filesystem::path fixture_path(const std::string& name) {
    return std::filesystem::path(NORVEX_SOURCE_DIR) / "tests/fixtures/adapters" / name;
}

inline std::string fixture(const std::string& name) {
    std::ifstream in(fixture_path(name), std::ios::binary);
    EXPECT_TRUE(in.good()) << "missing fixture " << name;
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline void expect_golden(const std::string& name, const std::string& text) {
    const auto path = fixture_path(name);
    if (update_golden()) {
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
        return;
    }
    EXPECT_EQ(text, fixture(name)) << "golden " << name;
}

// Every line of `before` appears in `after`, in order; `except` lists lines that may change.
inline void expect_lines_kept(const std::string& before, const std::string& after,
                              const std::vector<std::string>& except = {}) {
    std::istringstream a(before);
    std::string line;
    std::size_t pos = 0;
    while (std::getline(a, line)) {
        if (std::find(except.begin(), except.end(), line) != except.end()) continue;
        const std::size_t found = after.find(line, pos);
        ASSERT_NE(found, std::string::npos) << "line lost or moved: " << line;
        pos = found + line.size();
    }
}

// An in-place edit only inserts and replaces: `before`, without the first occurrence of each replaced value, is a
// byte subsequence of `after`.
inline void expect_bytes_kept(std::string before, const std::string& after,
                              const std::vector<std::string>& replaced = {}) {
    for (const auto& value : replaced) {
        const std::size_t at = before.find(value);
        ASSERT_NE(at, std::string::npos) << value;
        before.erase(at, value.size());
    }
    std::size_t j = 0;
    for (std::size_t i = 0; i < before.size(); ++i, ++j) {
        while (j < after.size() && after[j] != before[i]) ++j;
        ASSERT_LT(j, after.size()) << "byte lost after: " << before.substr(0, i);
    }
}

}  // namespace norvex::adapters::test
