// Parse + print of a generated ~1 MiB TOML document with our lossless editor, side by side with toml++
// parsing the same text; the "ratio" counter is our time divided by toml++'s. Both sides pay for building
// and freeing their trees, so memory the heap hands back and takes again between iterations shows up here.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "formats/toml.hpp"

#if __has_include(<toml++/toml.h>)
// Uses toml++ header-only, so no separate library has to be linked for the comparison.
#define TOML_HEADER_ONLY 1
#include <toml++/toml.h>
// Gates the two comparison benchmarks below; without the header only the norvex benchmark is
// registered.
#define NORVEX_HAVE_TOMLPP 1
#endif

namespace {

// Built once on first use (a function-local static) and shared by all three benchmarks, so each
// measures the very same text.
const std::string& document() {
    static const std::string text = [] {
        std::string out = "# generated\ntitle = \"bench\"\n\n";
        // Grows until the text reaches at least 1 MiB (1 << 20 = 1,048,576 bytes); the last
        // section may run past it. Each section adds comments, escapes, multi-line arrays, inline
        // tables, dotted keys, a date-time, a literal string, a hex integer and an array of
        // tables, all under keys unique to that section.
        for (int i = 0; out.size() < (1u << 20); ++i) {
            std::string n = std::to_string(i);
            out += "[section_" + n + "]\n";
            out += "name = \"provider " + n + " \\u00e9\" # trailing comment\n";
            out += "count = " + n + "\nratio = 0." + n + "\nenabled = true\n";
            out += "ids = [\n  \"a-" + n + "\",\n  \"b-" + n + "\", # inner\n]\n";
            out += "inline = { a = 1, b.c = \"x\", d = [1.5, -2e3] }\n";
            out += "when = 1979-05-27T07:32:00Z\nliteral = 'C:\\path'\n";
            // 1000 + i is written in decimal but read as hex, e.g. i = 0 gives 0x1000; decimal
            // digits are always valid hex digits.
            out += "dotted.key.value = 0x" + std::to_string(1000 + i) + "\n\n";
            out += "[[section_" + n + ".list]]\nx = 1\n\n";
        }
        return out;
    }();
    return text;
}

// Both parsing and printing back to text sit inside the timed loop.
void norvex_parse_print(benchmark::State& state) {
    const std::string& text = document();
    for (auto _ : state) {
        auto doc = norvex::toml::Document::parse(text);
        if (!doc) state.SkipWithError("document refused");
        std::string printed = doc->text();
        benchmark::DoNotOptimize(printed);
    }
    // Throughput is iterations times document size, reported as bytes per second.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(norvex_parse_print)->Unit(benchmark::kMillisecond);

#ifdef NORVEX_HAVE_TOMLPP
void tomlpp_parse(benchmark::State& state) {
    const std::string& text = document();
    for (auto _ : state) {
        try {
            auto table = toml::parse(text);
            benchmark::DoNotOptimize(table);
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(tomlpp_parse)->Unit(benchmark::kMillisecond);

void side_by_side(benchmark::State& state) {
    const std::string& text = document();
    using clock = std::chrono::steady_clock;
    // Durations summed over all iterations and averaged per iteration in milliseconds at the end.
    clock::duration ours{}, theirs{};
    for (auto _ : state) {
        // Each side's timing includes freeing what it built.
        auto t0 = clock::now();
        {
            auto doc = norvex::toml::Document::parse(text);
            std::string printed = doc ? doc->text() : std::string();
            benchmark::DoNotOptimize(printed);
        }
        auto t1 = clock::now();
        // toml++'s table is destroyed at the end of the try block, before t2 is taken.
        try {
            auto table = toml::parse(text);
            benchmark::DoNotOptimize(table);
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
        }
        auto t2 = clock::now();
        ours += t1 - t0;
        theirs += t2 - t1;
    }
    auto ms = [&](clock::duration d) {
        return std::chrono::duration<double, std::milli>(d).count() / static_cast<double>(state.iterations());
    };
    state.counters["norvex_ms"] = ms(ours);
    state.counters["tomlpp_ms"] = ms(theirs);
    // For example 12 ms for ours and 8 ms for toml++ gives 1.5; the ratio is 0 when toml++'s
    // average is zero.
    state.counters["ratio"] = ms(theirs) > 0 ? ms(ours) / ms(theirs) : 0;
}
BENCHMARK(side_by_side)->Unit(benchmark::kMillisecond);
#endif

}  // namespace
