// What the rule checker and the page's timer figures cost as the rule list grows. Both walk the
// list under the lock: a pass holds it for writing, the figures for reading. Figures only;
// nothing here asserts a time.

#include "app_internals.h"
#include "fakes.h"

#include <benchmark/benchmark.h>

namespace morvenhalt {
namespace {

using testing::action;
using testing::AppInternals;
using testing::FakePorts;
using testing::schedule_rule;
using testing::timer_rule;

// A list as a heavy user might keep it, in which nothing is due: mostly running timers, some with
// the pause on activity, some frozen, schedules for another minute, and finished rules.
std::vector<Rule> make_rules(std::int64_t count, testing::FakeClock& clock) {
    std::vector<Rule> rules;
    rules.reserve(static_cast<std::size_t>(count));
    const Time now = clock.now();
    for (std::int64_t i = 0; i < count; ++i) {
        const std::string id = "rule_" + std::to_string(1773469613500000000 + i);
        const std::vector<Action> actions = {action("close", "chrome.exe"),
                                             action("start", "notepad.exe", 3)};
        Rule rule;
        switch (i % 5) {
        case 0:
        case 1:
            rule = timer_rule(id, 15 + static_cast<double>(i % 60), now, actions);
            break;
        case 2:
            rule = timer_rule(id, 30, now, actions);
            rule.PauseOnActivity = true;
            break;
        case 3:
            rule = timer_rule(id, 45, now, actions);
            rule.PausedAt = "2026-03-14T09:20:00+03:00";
            rule.TotalPausedSeconds = 12.5;
            break;
        default:
            rule = schedule_rule(id, "23:59", actions);
            if (i % 10 == 9)
                rule.Status = "completed";
            break;
        }
        rules.push_back(std::move(rule));
    }
    return rules;
}

struct Engine {
    FakePorts fakes;
    std::unique_ptr<App> app = fakes.make_app();
    explicit Engine(std::int64_t rule_count) {
        AppInternals::rules(*app) = make_rules(rule_count, *fakes.clock);
        fakes.idle->seconds = 0;
    }
};

void BM_CheckerPass(benchmark::State& state) {
    Engine engine(state.range(0));
    for (auto _ : state)
        AppInternals::checkRules(*engine.app);
    if (!engine.fakes.commands->calls.empty())
        state.SkipWithError("a rule fired; the pass did not measure evaluation alone");
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The page's question for one timer; the rule asked for is the last timer, so the whole list is
// walked.
void BM_GetRemainingTime(benchmark::State& state) {
    Engine engine(state.range(0));
    const std::string id =
        AppInternals::rules(*engine.app)[static_cast<std::size_t>(state.range(0) - 2)].ID;
    for (auto _ : state) {
        auto figures = engine.app->GetRemainingTime(id);
        benchmark::DoNotOptimize(figures);
    }
}

// One second of the page's refresh: a question for every enabled active timer, as it polls.
void BM_PageRefreshOfAllTimers(benchmark::State& state) {
    Engine engine(state.range(0));
    std::vector<std::string> ids;
    for (const Rule& rule : AppInternals::rules(*engine.app))
        if (rule.Condition == "timer" && rule.Status == "active" && rule.Enabled)
            ids.push_back(rule.ID);
    for (auto _ : state) {
        for (const std::string& id : ids) {
            auto figures = engine.app->GetRemainingTime(id);
            benchmark::DoNotOptimize(figures);
        }
    }
    state.counters["questions"] = static_cast<double>(ids.size());
}

BENCHMARK(BM_CheckerPass)->Arg(10)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GetRemainingTime)->Arg(10)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PageRefreshOfAllTimers)->Arg(10)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace morvenhalt
