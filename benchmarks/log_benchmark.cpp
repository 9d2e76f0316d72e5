// What the event log costs as it grows: every entry rewrites log.json, which holds at most
// kLogEntriesBound entries before the older ones move to an archive. Figures only; nothing here
// asserts a time.

#include "app.h"
#include "app_internals.h"
#include "production_ports.h"
#include "records.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>

namespace morvenhalt {
namespace {

using testing::AppInternals;
std::vector<LogEntry> make_log(std::int64_t count) {
    std::vector<LogEntry> log;
    log.reserve(static_cast<std::size_t>(count));
    Time time = *parse_rfc3339("2026-03-14T09:26:53.123456789+03:00");
    for (std::int64_t i = 0; i < count; ++i) {
        time.unix_seconds += 5;
        time.nanoseconds = static_cast<std::int32_t>((i * 7919) % 1'000'000'000);
        log.push_back({time,
                       i % 3 == 0
                           ? "Срабатывание правила: Закрыть chrome.exe → Запустить notepad.exe"
                           : "Ошибка (close): exit status 128 | ERROR: The process not found.",
                       i % 3 == 0 ? "info" : "error"});
    }
    return log;
}

std::string temp_folder() {
    char pattern[] = "/tmp/morvenhalt-bench-XXXXXX";
    return mkdtemp(pattern);
}

void BM_EncodeLog(benchmark::State& state) {
    const auto log = make_log(state.range(0));
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto text = encode_log(log, JsonLayout::Pretty);
        bytes = text->size();
        benchmark::DoNotOptimize(text);
    }
    state.counters["file_bytes"] = static_cast<double>(bytes);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

// One addLogEntry's file work: encode the whole log and replace log.json crash-safely.
void BM_SaveLog(benchmark::State& state) {
    const auto log = make_log(state.range(0));
    const std::string folder = temp_folder();
    const std::string path = folder + "/log.json";
    auto files = makeSystemFileStore();
    for (auto _ : state) {
        auto text = encode_log(log, JsonLayout::Pretty);
        benchmark::DoNotOptimize(files->write_file_atomically(path, *text));
    }
    std::filesystem::remove_all(folder);
}

void BM_LoadLog(benchmark::State& state) {
    const std::string text = *encode_log(make_log(state.range(0)), JsonLayout::Pretty);
    for (auto _ : state) {
        std::vector<LogEntry> log;
        decode_log_file(text, log);
        benchmark::DoNotOptimize(log);
    }
}

BENCHMARK(BM_EncodeLog)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveLog)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadLog)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace morvenhalt

namespace morvenhalt {
namespace {

// An App on the real clock and file store in a folder of its own, its log filled to the size.
struct LogOnDisk {
    explicit LogOnDisk(std::int64_t entries)
        : folder(temp_folder()), filled(make_log(entries)), app(ports(folder)) {
        AppInternals::log(app) = filled;
        AppInternals::saveLog(app);
    }
    ~LogOnDisk() { std::filesystem::remove_all(folder); }
    static Ports ports(const std::string& folder) {
        setenv("APPDATA", folder.c_str(), 1);
        return makeProductionPorts();
    }

    std::string folder;
    std::vector<LogEntry> filled;
    App app;
};

// One whole addLogEntry on a log of the given size, with the real clock and file store. The
// entry is taken out again between iterations, so every one costs what the size costs; the
// largest size is the most an entry ever costs, one short of the bound that starts an archive.
void BM_AddLogEntry(benchmark::State& state) {
    LogOnDisk disk(state.range(0));
    for (auto _ : state) {
        AppInternals::addLogEntry(disk.app, "Настройки сохранены", "success");
        state.PauseTiming();
        AppInternals::log(disk.app).pop_back();
        state.ResumeTiming();
    }
}

// The one entry in kLogEntriesBound - kLogEntriesKept that finds the log full: it writes the
// older entries to an archive, then the newest to log.json.
void BM_AddLogEntryThatArchives(benchmark::State& state) {
    LogOnDisk disk(static_cast<std::int64_t>(kLogEntriesBound));
    for (auto _ : state) {
        AppInternals::addLogEntry(disk.app, "Настройки сохранены", "success");
        state.PauseTiming();
        AppInternals::log(disk.app) = disk.filled;
        state.ResumeTiming();
    }
}

BENCHMARK(BM_AddLogEntry)
    ->Arg(1000)
    ->Arg(static_cast<std::int64_t>(kLogEntriesBound) - 1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AddLogEntryThatArchives)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace morvenhalt
