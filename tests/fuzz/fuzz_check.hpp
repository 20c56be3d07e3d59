#pragma once
// Oracle failures stop the fuzzer with a crash report.
#include <cstdio>
#include <cstdlib>

#include "formats/unique.hpp"
#include "formats/yaml_writer.hpp"

namespace norvex::fuzz {

inline void check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "fuzz oracle failed: %s\n", what);
        std::abort();
    }
}

// Every value a reader accepted must survive the YAML writer and read back unchanged.
inline void check_yaml_round_trip(const nlohmann::json& value) {
    const auto yaml = formats::write_yaml(value);
    check(yaml.has_value(), "YAML writer refused a read document");
    const auto back = formats::read_unique_yaml(*yaml);
    check(back.has_value() && *back == value, "YAML round trip changed the value");
}

}  // namespace norvex::fuzz
