// A configuration transaction over N files, next to the physical floor of the same work done bare: the backup
// record (the old texts as the record format holds them, the first one twice as it is also the record's
// `content`; created exclusively, flushed, folder flushed), then per file a temporary write + flush + rename +
// folder flush. The `ratio` counter is transaction time over floor time, measured in the same
// iterations. Runs in a private folder under TMPDIR (or /tmp), which should be on a real disk.
#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "support/private_dir.hpp"
#include "config/config_transaction.hpp"

namespace {

namespace fs = std::filesystem;
namespace cf = norvex::config_file;
using Clock = std::chrono::steady_clock;

void must(bool ok) {
    if (!ok) std::abort();
}

void floor_record(const fs::path& dir, const std::string& name, const std::vector<const std::string*>& old_texts) {
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int fd = ::openat(dfd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    must(dfd >= 0 && fd >= 0);
    for (const std::string* text : old_texts)
        must(::write(fd, text->data(), text->size()) == static_cast<ssize_t>(text->size()));
    must(::fsync(fd) == 0 && ::close(fd) == 0 && ::fsync(dfd) == 0);
    ::close(dfd);
}

void floor_write(const fs::path& dir, const std::string& name, const std::string& text) {
    const std::string tmp = ".floor-" + name;
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int fd = ::openat(dfd, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    must(dfd >= 0 && fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
         ::fsync(fd) == 0 && ::close(fd) == 0 && ::renameat(dfd, tmp.c_str(), dfd, name.c_str()) == 0 &&
         ::fsync(dfd) == 0);
    ::close(dfd);
}

// Empties a folder but keeps it, as a store that is in use would be.
void clear(const fs::path& dir) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec)) fs::remove(entry.path(), ec);
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

void BM_ConfigTransaction(benchmark::State& state) {
    const auto files = static_cast<std::size_t>(state.range(0));
    const auto size = static_cast<std::size_t>(state.range(1));
    const norvex::testing::PrivateDir tmp("norvex-bench");
    const fs::path& root = tmp.path();
    const fs::path cfg = root / "cfg", floor_dir = root / "floor", backups = root / "backups",
                   floor_backups = root / "floor-backups";
    for (const auto& dir : {cfg, floor_dir, backups, floor_backups}) fs::create_directories(dir);
    const std::string texts[2] = {std::string(size, 'a'), std::string(size, 'b')};
    std::vector<fs::path> paths;
    for (std::size_t i = 0; i < files; ++i) {
        paths.push_back(cfg / ("file" + std::to_string(i) + ".json"));
        if (!cf::atomic_replace(paths.back(), texts[0])) std::abort();
    }
    norvex::Client client;
    client.id = "bench";
    client.name = "Bench";

    int current = 0;
    bool floor_first = true;
    double tx_total = 0, floor_total = 0;
    // The floor writes from the very buffers the transaction holds (before it runs, from the entries; after it,
    // from the transaction's own lists), and the two take turns going first, so neither gets the warmer cache.
    const auto run_floor = [&](const std::vector<const std::string*>& old_texts,
                               const std::vector<const std::string*>& new_texts) {
        std::vector<const std::string*> record{old_texts.empty() ? &texts[current] : old_texts.front()};
        record.insert(record.end(), old_texts.begin(), old_texts.end());
        const auto start = Clock::now();
        floor_record(floor_backups, "record.backup", record);
        for (std::size_t i = 0; i < files; ++i) floor_write(floor_dir, "file" + std::to_string(i), *new_texts[i]);
        floor_total += seconds_since(start);
    };
    for (auto _ : state) {
        std::vector<cf::WriteEntry> entries;
        for (const auto& p : paths) entries.push_back({p, texts[current], texts[1 - current]});
        if (floor_first) {
            std::vector<const std::string*> old_texts, new_texts;
            for (const auto& e : entries) old_texts.push_back(&*e.expected), new_texts.push_back(&e.new_text);
            run_floor(old_texts, new_texts);
        }
        const auto start = Clock::now();
        auto tx = cf::write_transaction(backups, client, std::move(entries));
        const double elapsed = seconds_since(start);
        if (!tx) {
            state.SkipWithError(tx.error().c_str());
            break;
        }
        if (!floor_first) {
            std::vector<const std::string*> old_texts, new_texts;
            for (const auto& e : tx->prior) old_texts.push_back(&*e.text);
            for (const auto& e : tx->written) new_texts.push_back(&*e.text);
            run_floor(old_texts, new_texts);
        }
        tx_total += elapsed;
        state.SetIterationTime(elapsed);
        current = 1 - current;
        floor_first = !floor_first;
        clear(backups);  // keep the disk from filling; untimed
        clear(floor_backups);
    }
    state.counters["floor_ms"] = benchmark::Counter(floor_total * 1e3 / std::max<double>(1, state.iterations()));
    state.counters["ratio"] = floor_total > 0 ? tx_total / floor_total : 0;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * files * size));
}

BENCHMARK(BM_ConfigTransaction)
    ->ArgNames({"files", "bytes"})
    ->ArgsProduct({{1, 4, 16}, {4 << 10, 1 << 20}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
