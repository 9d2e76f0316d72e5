// A pass of the rule checker holds the application lock for as long as a fired rule runs. These
// tests hold a pass inside a command and look at what other threads may and may not do then.
// They synchronise on events only; nothing here waits for a length of time.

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

// A command that does not return until the test lets it.
struct HeldCommand {
    explicit HeldCommand(testing::FakeCommands& commands) {
        commands.on_run = [this] {
            running.count_down();
            released.wait();
        };
    }
    testing::Latch running{1};
    testing::Latch released{1};
};

class HeldPass : public ::testing::Test {
  protected:
    void SetUp() override {
        rules() = {timer_rule("due", 0, Time{}, {action("close", "a.exe")}),
                   timer_rule("later", 10, fakes.clock->now())};
    }
    // Starts a pass on a thread of its own and returns once it runs the held command.
    void start_pass() {
        pass = std::thread([this] { AppInternals::checkRules(*app); });
        held.running.wait();
    }
    void finish_pass() {
        held.released.count_down();
        pass.join();
    }

    FakePorts fakes;
    std::unique_ptr<App> app = fakes.make_app();
    std::vector<Rule>& rules() { return AppInternals::rules(*app); }
    HeldCommand held{*fakes.commands};
    std::thread pass;
};

TEST_F(HeldPass, PageCallsDuringAPassWaitAndThenSeeTheFinishedState) {
    start_pass();
    ASSERT_FALSE(AppInternals::mu(*app).try_lock_shared());

    std::atomic<int> started{0};
    std::atomic<int> returned{0};
    std::vector<Rule> rules;
    std::optional<TimerFigures> figures;
    std::vector<LogEntry> log;
    const auto call = [&](std::function<void()> operation) {
        return std::thread([&, operation] {
            ++started;
            operation();
            ++returned;
        });
    };
    std::vector<std::thread> page;
    page.push_back(call([&] { rules = app->GetRules(); }));
    page.push_back(call([&] { figures = app->GetRemainingTime("due"); }));
    page.push_back(call([&] { app->ToggleRunning(); }));
    page.push_back(call([&] { log = app->GetLogs(); }));
    while (started < 4)
        std::this_thread::yield();
    EXPECT_EQ(returned, 0);

    finish_pass();
    for (std::thread& thread : page)
        thread.join();

    ASSERT_EQ(rules.size(), 2u);
    EXPECT_EQ(rules[0].Status, "completed");
    ASSERT_TRUE(figures);
    EXPECT_EQ(figures->remaining, 0);
    // The pause waited for the whole run: its entry comes after the run's last one.
    EXPECT_EQ(testing::messages(app->GetLogs()),
              (std::vector<std::string>{"Срабатывание правила: Закрыть a.exe",
                                        "Все действия выполнены успешно",
                                        "Автоматизация приостановлена"}));
    EXPECT_FALSE(app->IsRunning());
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[1].Message, "Все действия выполнены успешно");
}

TEST_F(HeldPass, TheCatalogueAndStartAtLogonDoNotWaitForTheLock) {
    fakes.processes->names = std::vector<std::string>{"b.exe", "a.exe"};
    start_pass();
    ASSERT_FALSE(AppInternals::mu(*app).try_lock_shared());

    // Run where a wait for the lock could not hold the test up for ever: a call that waited
    // would only return once the pass is released below, and then the answer comes too late.
    std::future<std::size_t> answered = std::async(std::launch::async, [&] {
        std::size_t answers = app->GetProcesses().size();
        answers += app->EnableAutoStart() == std::nullopt;
        answers += app->IsAutoStartEnabled();
        answers += app->DisableAutoStart() == std::nullopt;
        answers += !app->IsAutoStartEnabled();
        answers += app->GetAppVersion() == kAppVersion;
        return answers;
    });
    const bool answered_during_pass =
        answered.wait_for(std::chrono::minutes(1)) == std::future_status::ready;
    finish_pass();
    EXPECT_TRUE(answered_during_pass);
    EXPECT_EQ(answered.get(), 7u);
}

TEST(CheckerThread, TheStopSignalDuringALongRunEndsTheCheckerOnceThatPassIsOver) {
    FakePorts fakes;
    HeldCommand held{*fakes.commands};
    // A rule that is not due but asks for the idle time at every pass counts the passes.
    Rule counter = timer_rule("counter", 10, fakes.clock->now());
    counter.PauseOnActivity = true;
    std::vector<Rule> stored = {counter, timer_rule("due", 0, Time{}, {action("close", "a.exe")}),
                                schedule_rule("never", "7:05")};
    AppTimings timings;
    timings.checker_period = std::chrono::milliseconds(1);
    auto app = fakes.make_app(timings);
    fakes.files->files[AppInternals::configPath(*app)] =
        encode_rules(stored, JsonLayout::Pretty).value();

    const std::string rules_path = AppInternals::configPath(*app);
    app->Startup(nullptr);
    held.running.wait();
    EXPECT_EQ(fakes.idle->calls, 1);
    // The run lasts several periods, so a tick is already waiting when it ends.
    const auto ticks_due = std::chrono::steady_clock::now() + 5 * timings.checker_period;
    while (std::chrono::steady_clock::now() < ticks_due)
        std::this_thread::yield();
    app->Shutdown(nullptr);
    held.released.count_down();
    app.reset(); // waits for the checker thread to end

    // The stop signal is taken before the waiting tick: no further pass ran.
    EXPECT_EQ(fakes.idle->calls, 1);
    EXPECT_EQ(fakes.commands->calls.size(), 1u);
    std::vector<Rule> saved;
    decode_rules_file(fakes.files->files.at(rules_path), saved);
    ASSERT_EQ(saved.size(), 3u);
    EXPECT_EQ(saved[1].Status, "completed");
}

} // namespace
} // namespace morvenhalt
