// Full client detection with every command-line client present as a fake that answers at once, beside the
// slowest single probe measured in the same iteration. The `ratio` counter is detection wall time over that
// slowest probe (goal: at most 1.2, since the probes run together and only the saves follow them). Starting a
// process costs CPU, so `floor_ms` is the wall time of merely running the same fakes all at once, and
// `floor_ratio` detection time over that floor: what the machine allows at best for fifteen children.
// The fixture lives in a private folder under the working directory: the safe lookup ignores /tmp.
#include <stdlib.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <vector>
#include <string>

#include "database/database.hpp"
#include "discovery/client.hpp"
#include "platform/process.hpp"

namespace {

namespace fs = std::filesystem;
namespace discovery = norvex::discovery;
using Clock = std::chrono::steady_clock;

class Fixture {
public:
    Fixture() {
        const fs::path base = fs::current_path() / "bench-fixtures";
        fs::create_directories(base);
        fs::permissions(base, fs::perms::owner_all, fs::perm_options::replace);
        std::string tmpl = (base / "detect-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) std::abort();
        root = tmpl;
        const fs::path bin = root / "home" / ".local" / "bin";
        fs::create_directories(bin);
        for (const auto& row : discovery::CLIENT_CATALOGUE) {
            if (row.executable.empty()) continue;
            const fs::path exe = bin / std::string(row.executable);
            std::ofstream(exe) << "#!/bin/sh\necho '" << row.executable << " 1.2.3'\n";
            fs::permissions(exe, fs::perms(0755), fs::perm_options::replace);
        }
        fs::create_directories(root / "Applications");
        host.env.vars = {{"HOME", (root / "home").string()}, {"PATH", "/usr/bin:/bin"}};
        host.system_applications = root / "Applications";
    }
    ~Fixture() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    fs::path root;
    norvex::HostFacts host;
};

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

void BM_DetectClients(benchmark::State& state) {
    Fixture fixture;
    auto opened = norvex::Database::open(fixture.root / "database.db");
    if (!opened) {
        state.SkipWithError(opened.error().display().c_str());
        return;
    }
    norvex::SharedDatabase db(std::move(*opened));
    double detect_total = 0, slowest_total = 0, floor_total = 0;
    for (auto _ : state) {
        const auto floor_start = Clock::now();
        std::vector<std::future<norvex::process::RunResult>> runs;
        for (const auto& row : discovery::CLIENT_CATALOGUE) {
            if (row.executable.empty()) continue;
            runs.push_back(std::async(std::launch::async, [&fixture, exe = row.executable] {
                norvex::process::Command c;
                c.program = fixture.root / "home" / ".local" / "bin" / std::string(exe);
                c.args = {"--version"};
                c.out = norvex::process::OutputSpec::pipe(4096);
                return norvex::process::run(c, std::chrono::seconds(3));
            }));
        }
        for (auto& r : runs) r.get();
        floor_total += seconds_since(floor_start);

        double slowest = 0;
        for (const auto& row : discovery::CLIENT_CATALOGUE) {
            const auto start = Clock::now();
            auto answer = discovery::probe_client(fixture.host, row.client_type);
            slowest = std::max(slowest, seconds_since(start));
            if (!row.executable.empty() && (!answer || answer->version != "1.2.3")) {
                state.SkipWithError("a fake client was not found; is the working folder safe?");
                return;
            }
        }
        const auto start = Clock::now();
        auto rows = discovery::detect_clients(db, fixture.host);
        const double elapsed = seconds_since(start);
        if (!rows || rows->size() != 22) {
            state.SkipWithError(rows ? "detect_clients wrote the wrong rows" : rows.error().c_str());
            return;
        }
        state.SetIterationTime(elapsed);
        detect_total += elapsed;
        slowest_total += slowest;
    }
    const double n = std::max<double>(1, state.iterations());
    state.counters["slowest_probe_ms"] = benchmark::Counter(slowest_total * 1e3 / n);
    state.counters["detect_ms"] = benchmark::Counter(detect_total * 1e3 / n);
    state.counters["floor_ms"] = benchmark::Counter(floor_total * 1e3 / n);
    state.counters["ratio"] = slowest_total > 0 ? detect_total / slowest_total : 0;
    state.counters["floor_ratio"] = floor_total > 0 ? detect_total / floor_total : 0;
}

BENCHMARK(BM_DetectClients)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
