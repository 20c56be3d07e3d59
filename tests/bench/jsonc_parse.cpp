// JSONC reading of a ~1 MiB settings document: our reader against nlohmann's parser with comments
// ignored. Prints the time ratio (ours / nlohmann) after the runs.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "formats/jsonc.hpp"

namespace {

// Comments, nesting, strings with escapes and numbers of every kind; no trailing commas, which
// nlohmann does not read.
const std::string& document() {
    // Built once on first call and shared by both benchmarks, so both parse the identical text.
    // Entries are added until the text reaches 1 MiB, so the last one overshoots slightly.
    static const std::string text = [] {
        std::string out = "// generated settings\n{\n";
        for (int i = 0; out.size() < (1u << 20); ++i) {
            if (i) out += ",\n";
            out += "  /* entry " + std::to_string(i) + " */\n";
            out += "  \"provider-" + std::to_string(i) + "\": {\n";
            out += "    \"name\": \"Provider \\\"" + std::to_string(i) + "\\\" caf\\u00e9\", // display name\n";
            out += "    \"baseURL\": \"https://api.example.com/v1/" + std::to_string(i) + "\",\n";
            out += "    \"models\": [\"m-a\", \"m-b\", {\"id\": " + std::to_string(i) + ", \"ctx\": 128000.5}],\n";
            out += "    \"enabled\": true, \"weight\": -1.25e-3, \"extra\": null\n  }";
        }
        out += "\n}\n";
        return out;
    }();
    return text;
}

// DoNotOptimize keeps each parsed value alive, so the parse cannot be dropped as unused.
void BM_Ours(benchmark::State& state) {
    const std::string& text = document();
    for (auto _ : state) {
        auto value = norvex::formats::parse_jsonc(text);
        if (!value) state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Ours)->Unit(benchmark::kMillisecond);

void BM_Nlohmann(benchmark::State& state) {
    const std::string& text = document();
    for (auto _ : state) {
        // The arguments mean no callback and no exceptions, so a failed parse yields a discarded
        // value, and comments are ignored.
        auto value = nlohmann::json::parse(text, nullptr, false, true);
        if (value.is_discarded()) state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Nlohmann)->Unit(benchmark::kMillisecond);

// Remembers each benchmark's adjusted real time by name while still printing the usual console
// report.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        // Aggregate rows are skipped, so only iteration runs are stored, and a later run of the
        // same name overwrites the earlier time.
        for (const auto& run : runs)
            if (run.run_type == Run::RT_Iteration) times_[run.benchmark_name()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    const auto ours = reporter.times_.find("BM_Ours");
    const auto theirs = reporter.times_.find("BM_Nlohmann");
    // Prints only when both benchmarks ran and nlohmann's time is positive. For example, 12 ms
    // over 8 ms prints 1.50.
    if (ours != reporter.times_.end() && theirs != reporter.times_.end() && theirs->second > 0)
        std::printf("document %zu bytes; ours / nlohmann time ratio: %.2f\n", document().size(),
                    ours->second / theirs->second);
    return 0;
}
