#pragma once
// Oracle failures stop the fuzzer with a crash report.
#include <time.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "formats/unique.hpp"
#include "formats/yaml_writer.hpp"

// The target itself: an input over the CPU budget is measured once more by running it again.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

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

// NORVEX_FUZZ_PRINT_CPU=1 prints every input's counted and total CPU time, for sizing the seeds.
inline bool print_cpu() {
    static const bool print = [] {
        const char* text = std::getenv("NORVEX_FUZZ_PRINT_CPU");
        return text && *text && *text != '0';
    }();
    return print;
}

inline double thread_cpu_seconds() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

namespace detail {

// What this thread spent in the target's own checks, and what worker threads spent on its behalf.
struct Meter {
    double unmetered = 0.0;
    double charged = 0.0;
    double paused_at = 0.0;
    int pauses = 0;
    bool again = false;   // inside the second measurement of an input
    double first = 0.0;   // the first measurement's counted time
    double second = 0.0;  // the second one's, when it was within the budget
};

inline thread_local Meter meter;

}  // namespace detail

// Oracle work that is not the code under test runs inside an Unmetered scope and does not count against the
// budget: reference parsers, comparisons, the target's own copies, and reading back a text the code under test
// has already read. Reading a new text (a serialisation, an edit's result) through our readers still counts:
// a superlinear reader is slow there too. Scopes may nest.
class Unmetered {
public:
    Unmetered() {
        if (detail::meter.pauses++ == 0) detail::meter.paused_at = thread_cpu_seconds();
    }
    Unmetered(const Unmetered&) = delete;
    Unmetered& operator=(const Unmetered&) = delete;
    ~Unmetered() {
        if (--detail::meter.pauses == 0) detail::meter.unmetered += thread_cpu_seconds() - detail::meter.paused_at;
    }
};

// Runs `check` outside the count and gives back what it returns.
template <class F>
decltype(auto) unmetered(F&& check) {
    const Unmetered pause;
    return check();
}

// CPU time the code under test spent on another thread for this one.
inline void charge_cpu_seconds(double seconds) {
    if (detail::meter.pauses == 0) detail::meter.charged += seconds;
}

// An input whose code under test costs more than the budget is a fault like a crash: a reader must answer or
// refuse anything the size caps let through in bounded time. Such an input is run and measured a second time
// and fails only if it is over the budget again: a superlinear reader is slow every time, a one-off stall
// (cold caches, a descheduled virtual CPU) is not. A true hang is caught by libFuzzer's -timeout.
class CpuBound {
public:
    CpuBound(const std::uint8_t* data, std::size_t size)
        : data_(data),
          size_(size),
          start_(thread_cpu_seconds()),
          unmetered_(detail::meter.unmetered),
          charged_(detail::meter.charged) {}
    CpuBound(const CpuBound&) = delete;
    CpuBound& operator=(const CpuBound&) = delete;
    ~CpuBound() {
        const double total = thread_cpu_seconds() - start_;
        const double charged = detail::meter.charged - charged_;
        const double used = total - (detail::meter.unmetered - unmetered_) + charged;
        if (print_cpu())
            std::fprintf(stderr, "fuzz cpu: %.3f s counted, %.3f s in all (%zu bytes)\n", used, total + charged, size_);
        if (used <= cpu_budget_seconds()) {
            detail::meter.second = used;
            return;
        }
        if (detail::meter.again) {
            std::fprintf(stderr, "fuzz oracle failed: one input took %.2f s, then %.2f s of CPU (budget %.2f s)\n",
                         detail::meter.first, used, cpu_budget_seconds());
            std::abort();
        }
        detail::meter.again = true;
        detail::meter.first = used;
        LLVMFuzzerTestOneInput(data_, size_);
        detail::meter.again = false;
        std::fprintf(stderr, "fuzz cpu: one input took %.2f s, then %.2f s when run again (budget %.2f s)\n", used,
                     detail::meter.second, cpu_budget_seconds());
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    double start_;
    double unmetered_;
    double charged_;
};

// Every value a reader accepted must survive the YAML writer and read back unchanged.
inline void check_yaml_round_trip(const nlohmann::json& value) {
    const auto yaml = formats::write_yaml(value);
    check(yaml.has_value(), "YAML writer refused a read document");
    const auto back = formats::read_unique_yaml(*yaml);
    check(back.has_value() && unmetered([&] { return *back == value; }), "YAML round trip changed the value");
}

}  // namespace norvex::fuzz
