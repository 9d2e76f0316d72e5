// What the event log costs as it grows: every entry rewrites the whole file, and the log is never
// trimmed. Figures only; nothing here asserts a time.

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

// One whole addLogEntry on a log of the given size, with the real clock and file store.
void BM_AddLogEntry(benchmark::State& state) {
    const std::string folder = temp_folder();
    setenv("APPDATA", folder.c_str(), 1);
    App app(makeProductionPorts());
    AppInternals::log(app) = make_log(state.range(0));
    AppInternals::saveLog(app);
    for (auto _ : state)
        AppInternals::addLogEntry(app, "Настройки сохранены", "success");
    std::filesystem::remove_all(folder);
}

BENCHMARK(BM_AddLogEntry)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace morvenhalt
