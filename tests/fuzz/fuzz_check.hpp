#pragma once
// Oracle failures stop the fuzzer with a crash report.
#include <cstdio>
#include <cstdlib>

namespace norvex::fuzz {

inline void check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "fuzz oracle failed: %s\n", what);
        std::abort();
    }
}

}  // namespace norvex::fuzz
