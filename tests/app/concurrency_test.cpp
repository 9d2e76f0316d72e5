// A fired rule runs without the application lock: it takes the lock only to record, so the page,
// the tray and the close path go on while it waits or while one of its actions runs. These tests
// hold a run inside a wait or an action and look at what other threads may do then. They
// synchronise on states only; nothing here waits for a length of time.

#include "app_internals.h"
#include "fakes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <thread>

namespace morvenhalt {
namespace {

using testing::action;
using testing::AppInternals;
using testing::FakePorts;
using testing::schedule_rule;
using testing::timer_rule;

// An action that does not return until the test lets it.
struct HeldAction {
    explicit HeldAction(testing::FakePrograms& programs) {
        programs.on_call = [this](const std::string&) {
            running.count_down();
            released.wait();
        };
    }
    testing::Latch running{1};
    testing::Latch released{1};
};

// Runs the operation on a thread of its own and says whether it answered within a generous
// deadline, which only a call stuck behind the lock would miss.
bool answers(std::function<void()> operation) {
    std::future<void> done = std::async(std::launch::async, std::move(operation));
    return done.wait_for(std::chrono::minutes(1)) == std::future_status::ready;
}

class RunningRule : public ::testing::Test {
  protected:
    FakePorts fakes;
    std::unique_ptr<App> app = fakes.make_app();
};

TEST_F(RunningRule, PageCallsAnswerWhileAFiredRuleWaitsBetweenItsActions) {
    AppInternals::rules(*app) = {
        timer_rule("due", 0, Time{}, {action("close", "a.exe"), action("start", "b.exe", 3600)}),
        timer_rule("later", 10, fakes.clock->now())};
    fakes.clock->hold_sleeps();
    AppInternals::checkRules(*app);
    ASSERT_TRUE(fakes.clock->wait_for_held_sleepers(1)) << "the rule never began its wait";

    std::vector<Rule> rules;
    std::vector<LogEntry> log;
    std::optional<TimerFigures> figures;
    EXPECT_TRUE(answers([&] { rules = app->GetRules(); })) << "GetRules";
    EXPECT_TRUE(answers([&] { log = app->GetLogs(); })) << "GetLogs";
    EXPECT_TRUE(answers([&] { figures = app->GetRemainingTime("later"); })) << "GetRemainingTime";
    EXPECT_TRUE(answers([&] { app->GetRemainingTimes(); })) << "GetRemainingTimes";
    EXPECT_TRUE(answers([&] { app->nearestTimerRemaining(); })) << "the tray's countdown";
    EXPECT_TRUE(answers([&] { app->IsQuitting(); })) << "IsQuitting";
    EXPECT_TRUE(answers([&] { app->ToggleRunning(); })) << "ToggleRunning";
    EXPECT_TRUE(answers([&] { app->CreateRule(schedule_rule("", "23:30")); })) << "CreateRule";

    // What the page saw is the state in the middle of the run.
    ASSERT_EQ(rules.size(), 2u);
    EXPECT_EQ(rules[0].Status, "active");
    EXPECT_EQ(testing::messages(log),
              (std::vector<std::string>{"Срабатывание правила: Закрыть a.exe → Запустить b.exe",
                                        "Ожидание 3600 сек перед: start"}));
    ASSERT_TRUE(figures);
    EXPECT_EQ(figures->total, 600000);

    fakes.clock->release_sleeps();
    AppInternals::waitForChains(*app);
    EXPECT_EQ(AppInternals::rules(*app)[0].Status, "completed");
    EXPECT_EQ(fakes.programs->calls(), (std::vector<std::string>{"force a.exe", "start b.exe"}));
    // The pause came during the wait, and its entry stands there.
    EXPECT_EQ(
        testing::messages(AppInternals::log(*app)),
        (std::vector<std::string>{"Срабатывание правила: Закрыть a.exe → Запустить b.exe",
                                  "Ожидание 3600 сек перед: start", "Автоматизация приостановлена",
                                  "Создано правило: ", "Все действия выполнены успешно"}));
}

TEST_F(RunningRule, PageCallsAnswerWhileAnActionRunsAndTheCatalogueToo) {
    AppInternals::rules(*app) = {timer_rule("due", 0, Time{}, {action("close", "a.exe")})};
    fakes.processes->set(std::vector<std::string>{"b.exe", "a.exe"});
    HeldAction held{*fakes.programs};
    AppInternals::checkRules(*app);
    held.running.wait();

    std::size_t processes = 0;
    EXPECT_TRUE(answers([&] { processes = app->GetProcesses().size(); }));
    EXPECT_TRUE(answers([&] { app->EnableAutoStart(); }));
    EXPECT_TRUE(answers([&] { app->GetSettings(); }));
    EXPECT_TRUE(answers([&] { app->ToggleRule("due"); }));
    EXPECT_EQ(processes, 2u);

    held.released.count_down();
    AppInternals::waitForChains(*app);
    EXPECT_EQ(AppInternals::rules(*app)[0].Status, "completed");
    EXPECT_FALSE(AppInternals::rules(*app)[0].Enabled);
}

TEST_F(RunningRule, ARuleWhoseRunGoesOnIsNotFiredAgain) {
    Rule rule =
        timer_rule("due", 0, Time{}, {action("close", "a.exe"), action("monitor_off", "", 60)});
    rule.Repeat = true;
    AppInternals::rules(*app) = {rule};
    fakes.clock->hold_sleeps();
    AppInternals::checkRules(*app);
    ASSERT_TRUE(fakes.clock->wait_for_held_sleepers(1)) << "the rule never began its wait";
    for (int pass = 0; pass < 3; ++pass)
        AppInternals::checkRules(*app);
    EXPECT_EQ(fakes.programs->calls().size(), 1u);
    fakes.clock->release_sleeps();
    AppInternals::waitForChains(*app);
    EXPECT_EQ(testing::messages(AppInternals::log(*app)),
              (std::vector<std::string>{"Срабатывание правила: Закрыть a.exe → Выкл. монитор",
                                        "Ожидание 60 сек перед: monitor_off",
                                        "Все действия выполнены успешно"}));
}

// The stop signal ends a wait at once, and the checker with it; the rest of the rule does not run.
TEST(CheckerThread, QuittingDuringADelayEndsTheWaitAndTheRule) {
    FakePorts fakes;
    AppTimings timings;
    timings.checker_period = std::chrono::milliseconds(1);
    auto app = fakes.make_app(timings);
    const std::vector<Rule> stored = {
        timer_rule("due", 0, Time{}, {action("close", "a.exe"), action("shutdown", "", 3600)})};
    fakes.files->files[AppInternals::configPath(*app)] =
        encode_rules(stored, JsonLayout::Pretty).value();
    const std::string rules_path = AppInternals::configPath(*app);
    fakes.clock->hold_sleeps();
    app->Startup(nullptr);
    ASSERT_TRUE(fakes.clock->wait_for_held_sleepers(1)) << "the rule never began its wait";

    app->Quit();
    app.reset(); // joins the checker and the rule's task

    EXPECT_EQ(fakes.programs->calls(), (std::vector<std::string>{"force a.exe"}));
    EXPECT_TRUE(fakes.power->performed.empty());
    std::vector<Rule> saved;
    decode_rules_file(fakes.files->files.at(rules_path), saved);
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].Status, "failed");
}

// A clock of the OS layer that keeps the default stoppable wait: the wait ends when the signal
// is raised, long before its hour is over.
TEST(StoppableWait, TheDefaultWaitEndsWhenTheStopSignalIsRaised) {
    class SteadyClock final : public Clock {
      public:
        Time now() override { return {}; }
        std::int64_t monotonic_ns() override { return 0; }
        void sleep_for(std::chrono::milliseconds) override {}
    };
    SteadyClock clock;
    StopSignal stop;
    std::future<bool> waited = std::async(std::launch::async, [&] {
        return clock.sleep_unless_stopped(std::chrono::hours(1), stop);
    });
    stop.raise();
    ASSERT_EQ(waited.wait_for(std::chrono::minutes(1)), std::future_status::ready)
        << "the wait did not end when the stop signal was raised";
    EXPECT_TRUE(waited.get());
    EXPECT_TRUE(clock.sleep_unless_stopped(std::chrono::hours(1), stop));
}

} // namespace
} // namespace morvenhalt
