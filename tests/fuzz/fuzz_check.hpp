#pragma once
// Oracle failures stop the fuzzer with a crash report.
#include <time.h>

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

// CPU seconds one input may take (NORVEX_FUZZ_CPU_SECONDS, default 3). Thread CPU time, so a loaded
// machine does not count against the input; the sanitizers' cost is inside the budget.
inline double cpu_budget_seconds() {
    static const double budget = [] {
        const char* text = std::getenv("NORVEX_FUZZ_CPU_SECONDS");
        const double value = text ? std::atof(text) : 0.0;
        return value > 0.0 ? value : 3.0;
    }();
    return budget;
}

inline double thread_cpu_seconds() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// An input that costs more than the budget is a fault like a crash: a reader must answer or refuse
// anything the size caps let through in bounded time. A true hang is caught by libFuzzer's -timeout.
class CpuBound {
public:
    CpuBound() : start_(thread_cpu_seconds()) {}
    CpuBound(const CpuBound&) = delete;
    CpuBound& operator=(const CpuBound&) = delete;
    ~CpuBound() {
        const double used = thread_cpu_seconds() - start_;
        if (used > cpu_budget_seconds()) {
            std::fprintf(stderr, "fuzz oracle failed: one input took %.2f s of CPU (budget %.2f s)\n", used,
                         cpu_budget_seconds());
            std::abort();
        }
    }

private:
    double start_;
};

// Every value a reader accepted must survive the YAML writer and read back unchanged.
inline void check_yaml_round_trip(const nlohmann::json& value) {
    const auto yaml = formats::write_yaml(value);
    check(yaml.has_value(), "YAML writer refused a read document");
    const auto back = formats::read_unique_yaml(*yaml);
    check(back.has_value() && *back == value, "YAML round trip changed the value");
}

}  // namespace norvex::fuzz
