// One pass of the rule checker at a time, on fake ports: which rules fire, when, and what the
// page is told. The passes are called directly; the checker's thread has tests of its own.

#include "app_internals.h"
#include "fakes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <shared_mutex>

namespace morvenhalt {
namespace {

using testing::action;
using testing::AppInternals;
using testing::EmittedEvent;
using testing::FakePorts;
using testing::FakeShell;
using testing::schedule_rule;
using testing::stored_time;
using testing::timer_rule;

class Checker : public ::testing::Test {
  protected:
    void SetUp() override { AppInternals::set_context(*app, &shell); }

    // A pass every five seconds for the given number of seconds; returns how many passes ran
    // before the first rule left "active", or -1 when none did.
    int passes_until_fired(int seconds, int first_pass_after = 5) {
        fakes.clock->advance(std::chrono::seconds(first_pass_after));
        for (int pass = 1; first_pass_after + (pass - 1) * 5 <= seconds; ++pass) {
            AppInternals::run_pass(*app);
            if (AppInternals::rules(*app)[0].Status != "active")
                return pass;
            fakes.clock->advance(std::chrono::seconds(5));
        }
        return -1;
    }
    // The programs closed, in name order: rules fired in one pass run side by side.
    std::vector<std::string> closed() {
        std::vector<std::string> names;
        for (const std::string& call : fakes.programs->calls())
            names.push_back(call.substr(call.find(' ') + 1));
        std::sort(names.begin(), names.end());
        return names;
    }
    std::vector<EmittedEvent> notifications() {
        std::vector<EmittedEvent> shown;
        for (const EmittedEvent& event : shell.events())
            if (event.name == "show-notification")
                shown.push_back(event);
        return shown;
    }
    void set_local_time(const std::string& rfc3339) {
        fakes.clock->set_wall(*parse_rfc3339(rfc3339));
    }

    FakePorts fakes;
    FakeShell shell;
    std::unique_ptr<App> app = fakes.make_app();
};

TEST_F(Checker, AHalfMinuteTimerFiresAtTheFirstPassAtOrAfterThirtySeconds) {
    // The checker's phase relative to the rule's creation decides which pass that is.
    const struct {
        int first_pass_after;
        int firing_pass;
    } cases[] = {{5, 6}, {1, 7}, {4, 7}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first_pass_after);
        AppInternals::rules(*app) = {
            timer_rule("r", 0.5, fakes.clock->now(), {action("close", "a.exe")})};
        EXPECT_EQ(passes_until_fired(60, c.first_pass_after), c.firing_pass);
        EXPECT_EQ(AppInternals::rules(*app)[0].Status, "completed");
    }
}

TEST_F(Checker, ATimerOfNoLengthOrWithoutACreationTimeFiresAtTheFirstPass) {
    const Rule rules[] = {timer_rule("zero", 0, fakes.clock->now()),
                          timer_rule("no created_at", 10, Time{})};
    for (const Rule& rule : rules) {
        SCOPED_TRACE(rule.ID);
        AppInternals::rules(*app) = {rule};
        EXPECT_EQ(passes_until_fired(5), 1);
    }
}

TEST_F(Checker, OnlyActiveEnabledRulesOfAKnownConditionAreLookedAt) {
    const auto due = [&] { return timer_rule("r", 0, Time{}, {action("close", "a.exe")}); };
    Rule disabled = due();
    disabled.Enabled = false;
    Rule completed = due();
    completed.Status = "completed";
    Rule failed = due();
    failed.Status = "failed";
    Rule no_status = due();
    no_status.Status = "";
    Rule capital = due();
    capital.Status = "Active";
    Rule other_condition = due();
    other_condition.Condition = "process";
    Rule capital_condition = due();
    capital_condition.Condition = "Timer";
    for (const Rule& rule :
         {disabled, completed, failed, no_status, capital, other_condition, capital_condition}) {
        AppInternals::rules(*app) = {rule};
        AppInternals::run_pass(*app);
        EXPECT_EQ(AppInternals::rules(*app)[0].Status, rule.Status)
            << rule.Status << " " << rule.Condition;
    }
    EXPECT_TRUE(fakes.programs->calls().empty());
    EXPECT_TRUE(AppInternals::log(*app).empty());
    EXPECT_TRUE(shell.events().empty());
}

TEST_F(Checker, PauseOnActivityHoldsADueTimerUntilTheUserIsIdleForTwoMinutes) {
    Rule rule = timer_rule("r", 0.5, fakes.clock->now(), {action("close", "a.exe")});
    rule.PauseOnActivity = true;
    AppInternals::rules(*app) = {rule};

    // The idle test comes first, at every pass, even before the time is up.
    fakes.idle->seconds = 500;
    fakes.clock->advance(std::chrono::seconds(10));
    AppInternals::run_pass(*app);
    EXPECT_EQ(fakes.idle->calls, 1);
    EXPECT_EQ(AppInternals::rules(*app)[0].Status, "active");

    fakes.clock->advance(std::chrono::minutes(5));
    for (const std::int64_t idle : {0, 60, 119}) {
        fakes.idle->seconds = idle;
        AppInternals::run_pass(*app);
        EXPECT_EQ(AppInternals::rules(*app)[0].Status, "active") << idle;
        EXPECT_EQ(AppInternals::getRuleRemaining(*app, AppInternals::rules(*app)[0]), 0);
    }
    fakes.idle->seconds = 120;
    AppInternals::run_pass(*app);
    EXPECT_EQ(AppInternals::rules(*app)[0].Status, "completed");
    EXPECT_EQ(fakes.idle->calls, 5);
}

TEST_F(Checker, ARuleWithoutPauseOnActivityNeverAsksForTheIdleTime) {
    AppInternals::rules(*app) = {timer_rule("r", 10, fakes.clock->now()),
                                 schedule_rule("s", "07:05")};
    AppInternals::run_pass(*app);
    EXPECT_EQ(fakes.idle->calls, 0);
}

TEST_F(Checker, AScheduleFiresOnlyWithinItsMinuteAndWrittenWithTwoDigits) {
    const struct {
        const char* schedule;
        const char* now;
        bool fires;
    } cases[] = {
        {"07:05", "2026-03-15T07:04:59.999+03:00", false},
        {"07:05", "2026-03-15T07:05:00+03:00", true},
        {"07:05", "2026-03-15T07:05:59.999+03:00", true},
        {"07:05", "2026-03-15T07:06:00+03:00", false},
        {"04:05", "2026-03-15T07:05:00+03:00", false}, // local time, not UTC
        {"07:05", "2026-03-15T19:05:00+03:00", false},
        {"7:05", "2026-03-15T07:05:00+03:00", false},
        {"07:5", "2026-03-15T07:05:00+03:00", false},
        {"07:05 ", "2026-03-15T07:05:00+03:00", false},
        {"00:00", "2026-03-15T00:00:30+03:00", true},
        {"23:59", "2026-03-15T23:59:30-05:00", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.schedule) + " at " + c.now);
        set_local_time(c.now);
        AppInternals::rules(*app) = {schedule_rule("s", c.schedule)};
        AppInternals::run_pass(*app);
        EXPECT_EQ(AppInternals::rules(*app)[0].Status, c.fires ? "completed" : "active");
    }
}

TEST_F(Checker, ASevenOhFiveRuleWithAOneDigitHourNeverFiresAllDay) {
    set_local_time("2026-03-15T00:00:00+03:00");
    AppInternals::rules(*app) = {schedule_rule("s", "7:05")};
    for (int pass = 0; pass < 24 * 60 * 60 / 5; ++pass) {
        AppInternals::run_pass(*app);
        fakes.clock->advance(std::chrono::seconds(5));
    }
    EXPECT_EQ(AppInternals::rules(*app)[0].Status, "active");
}

TEST_F(Checker, AScheduleCreatedWithinItsMinuteFiresAtTheNextPassAndOnlyOnce) {
    set_local_time("2026-03-15T07:05:30+03:00");
    AppInternals::rules(*app) = {schedule_rule("s", "07:05", {action("start", "b.exe")})};
    for (int pass = 0; pass < 12; ++pass) {
        fakes.clock->advance(std::chrono::seconds(5));
        AppInternals::run_pass(*app);
    }
    EXPECT_EQ(AppInternals::rules(*app)[0].Status, "completed");
    EXPECT_EQ(fakes.programs->calls().size(), 1u);
    EXPECT_EQ(notifications().size(), 1u);
}

TEST_F(Checker, WhilePausedNothingFiresAndADueRuleFiresAtTheFirstPassAfterResuming) {
    set_local_time("2026-03-15T07:05:00+03:00");
    AppInternals::rules(*app) = {timer_rule("t", 0, fakes.clock->now(), {action("close", "a.exe")}),
                                 schedule_rule("s", "07:05", {action("close", "b.exe")})};
    app->ToggleRunning();
    const std::size_t log_size = AppInternals::log(*app).size();
    for (int pass = 0; pass < 6; ++pass) {
        fakes.clock->advance(std::chrono::seconds(5));
        AppInternals::run_pass(*app);
    }
    EXPECT_TRUE(fakes.programs->calls().empty());
    EXPECT_EQ(AppInternals::log(*app).size(), log_size);
    EXPECT_TRUE(shell.events().empty());

    app->ToggleRunning();
    fakes.clock->advance(std::chrono::seconds(5));
    AppInternals::run_pass(*app);
    EXPECT_EQ(closed(), (std::vector<std::string>{"a.exe", "b.exe"}));
    EXPECT_EQ(AppInternals::rules(*app)[0].Status, "completed");
    EXPECT_EQ(AppInternals::rules(*app)[1].Status, "completed");
}

TEST_F(Checker, AScheduleWhoseMinuteWasMissedWaitsForTheNextDay) {
    set_local_time("2026-03-15T07:04:00+03:00");
    AppInternals::rules(*app) = {schedule_rule("s", "07:05")};
    app->ToggleRunning();
    fakes.clock->advance(std::chrono::minutes(1));
    AppInternals::run_pass(*app);
    app->ToggleRunning();
    fakes.clock->advance(std::chrono::minutes(1));
    AppInternals::run_pass(*app);
    EXPECT_EQ(AppInternals::rules(*app)[0].Status, "active");
    fakes.clock->advance(std::chrono::hours(24) - std::chrono::minutes(1));
    AppInternals::run_pass(*app);
    EXPECT_EQ(AppInternals::rules(*app)[0].Status, "completed");
}

TEST_F(Checker, TwoDueRulesFireInListOrderAndEachRunEndsWithItsNotification) {
    AppInternals::rules(*app) = {
        timer_rule("first", 0, Time{}, {action("close", "one.exe")}),
        timer_rule("not due", 10, fakes.clock->now(), {action("close", "x.exe")}),
        timer_rule("second", 0, Time{}, {action("close", "two.exe")})};
    AppInternals::run_pass(*app);
    // Both fire in the pass, in list order; their runs then go on side by side.
    const auto log = testing::messages(AppInternals::log(*app));
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0], "Срабатывание правила: Закрыть one.exe");
    EXPECT_EQ(log[1], "Срабатывание правила: Закрыть two.exe");
    EXPECT_EQ(log[2], "Все действия выполнены успешно");
    EXPECT_EQ(log[3], "Все действия выполнены успешно");
    EXPECT_EQ(closed(), (std::vector<std::string>{"one.exe", "two.exe"}));
    std::multiset<std::string> shown;
    for (const EmittedEvent& event : notifications())
        shown.insert(event.items[0]["message"].get<std::string>());
    EXPECT_EQ(shown, (std::multiset<std::string>{"Выполнено: Закрыть one.exe",
                                                 "Выполнено: Закрыть two.exe"}));
    EXPECT_EQ(AppInternals::rules(*app)[0].Status, "completed");
    EXPECT_EQ(AppInternals::rules(*app)[1].Status, "active");
    EXPECT_EQ(AppInternals::rules(*app)[2].Status, "completed");
}

TEST_F(Checker, AFailedRuleStillSendsTheNotification) {
    AppInternals::rules(*app) = {
        timer_rule("r", 0, Time{}, {action("close", "a.exe"), action("monitor_off")})};
    fakes.programs->answer({CommandResult{std::nullopt, 128, "not found"}});
    AppInternals::run_pass(*app);
    EXPECT_EQ(AppInternals::rules(*app)[0].Status, "failed");
    ASSERT_EQ(notifications().size(), 1u);
    EXPECT_EQ(notifications()[0].items, nlohmann::json::parse(R"([{"title": "Правило сработало",
                                        "message": "Выполнено: Закрыть a.exe → Выкл. монитор"}])"));
    // The page is told to look again when the rule fires and when its run has ended, and the
    // notification comes once the run is over.
    EXPECT_EQ(shell.calls(),
              (std::vector<std::string>{"emit rules-changed", "emit show-notification",
                                        "emit rules-changed"}));
}

TEST_F(Checker, WithoutTheShellTheRuleStillRunsAndNoNotificationIsSent) {
    AppInternals::set_context(*app, nullptr);
    AppInternals::rules(*app) = {timer_rule("r", 0, Time{}, {action("close", "a.exe")})};
    AppInternals::run_pass(*app);
    EXPECT_EQ(AppInternals::rules(*app)[0].Status, "completed");
    EXPECT_TRUE(shell.events().empty());
}

TEST_F(Checker, AFrozenTimerDoesNotFireWhateverItsAge) {
    Rule rule = timer_rule("r", 1, stored_time("2026-01-01T00:00:00Z"));
    rule.PausedAt = "2026-01-01T00:00:30Z";
    AppInternals::rules(*app) = {rule};
    for (int pass = 0; pass < 10; ++pass) {
        fakes.clock->advance(std::chrono::seconds(5));
        AppInternals::run_pass(*app);
    }
    EXPECT_EQ(AppInternals::rules(*app)[0].Status, "active");
}

TEST_F(Checker, AStoredRuleWhoseCreationTimeDoesNotReadIsLeftOutAndTheOthersRun) {
    fakes.files->files[AppInternals::configPath(*app)] = R"([
  {"id": "broken", "actions": [{"type": "close", "process_name": "x.exe"}], "condition": "timer",
   "created_at": "14.03.2026 09:26", "status": "active", "pause_on_activity": false,
   "enabled": true},
  {"id": "good", "actions": [{"type": "close", "process_name": "a.exe"}], "condition": "timer",
   "created_at": "2026-03-14T08:00:00+03:00", "status": "active", "pause_on_activity": false,
   "enabled": true}
])";
    AppInternals::loadRules(*app);
    ASSERT_EQ(AppInternals::rules(*app).size(), 1u);
    AppInternals::run_pass(*app);
    EXPECT_EQ(closed(), (std::vector<std::string>{"a.exe"}));
}

TEST_F(Checker, AfterARestartTheAutomationRunsAndATimerFrozenByAPauseStaysFrozen) {
    AppInternals::rules(*app) = {
        timer_rule("r", 1, fakes.clock->now(), {action("close", "a.exe")})};
    app->ToggleRunning();
    auto restarted = fakes.make_app();
    AppInternals::set_context(*restarted, &shell);
    AppInternals::loadRules(*restarted);
    EXPECT_TRUE(restarted->IsRunning());
    fakes.clock->advance(std::chrono::hours(2));
    AppInternals::run_pass(*restarted);
    EXPECT_EQ(AppInternals::rules(*restarted)[0].Status, "active");
    restarted->ToggleRunning();
    restarted->ToggleRunning();
    AppInternals::run_pass(*restarted);
    EXPECT_EQ(AppInternals::rules(*restarted)[0].Status, "active");
    // The freeze was written in whole seconds, so half a second more than the minute is left.
    fakes.clock->advance(std::chrono::seconds(60));
    AppInternals::run_pass(*restarted);
    EXPECT_EQ(AppInternals::rules(*restarted)[0].Status, "active");
    fakes.clock->advance(std::chrono::seconds(1));
    AppInternals::run_pass(*restarted);
    EXPECT_EQ(AppInternals::rules(*restarted)[0].Status, "completed");
}

TEST_F(Checker, TheStatusIsSavedAndTheRuleDoesNotFireAgain) {
    AppInternals::rules(*app) = {timer_rule("r", 0, Time{}, {action("close", "a.exe")})};
    AppInternals::run_pass(*app);
    AppInternals::run_pass(*app);
    EXPECT_EQ(fakes.programs->calls().size(), 1u);
    std::vector<Rule> stored;
    decode_rules_file(fakes.files->files.at(AppInternals::configPath(*app)), stored);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].Status, "completed");
}

} // namespace
} // namespace morvenhalt
