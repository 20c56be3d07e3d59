#pragma once
// Golden files are rewritten instead of compared only when NORVEX_UPDATE_GOLDEN is exactly "1".
#include <cstdlib>
#include <string_view>

namespace norvex::adapters::test {

inline bool golden_update_requested(const char* value) { return value && std::string_view(value) == "1"; }

inline bool update_golden() { return golden_update_requested(std::getenv("NORVEX_UPDATE_GOLDEN")); }

}  // namespace norvex::adapters::test
