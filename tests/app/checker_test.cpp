// One pass of the rule checker at a time, on fake ports: which rules fire, when, and what the
// page is told. The passes are called directly; the checker's thread has tests of its own.

#include "app_internals.h"
#include "fakes.h"

#include <gtest/gtest.h>

#include <shared_mutex>

namespace morvenhalt {
namespace {

using testing::action;
using testing::AppInternals;
using testing::FakePorts;
using testing::FakeShell;
using testing::schedule_rule;
using testing::stored_time;
using testing::timer_rule;

// Each test writes rules straight into the application's own list, moves the fake clock, calls
// checkRules once for each pass it wants, and then reads what the pass left behind. A pass shows
// its work in four places: the rule's Status, the commands recorded by the fakes, the log, and the
// events sent to the shell. Commands, log entries and events add up over a whole test, so an
// expected count covers every pass run so far. Time moves only when a test moves it, so a pass can
// be placed exactly on a boundary.
class Checker : public ::testing::Test {
  protected:
    void SetUp() override { AppInternals::set_context(*app, &shell); }

    // A pass every five seconds for the given number of seconds; returns how many passes ran
    // before the first rule left "active", or -1 when none did.
    int passes_until_fired(int seconds, int first_pass_after = 5) {
        fakes.clock->advance(std::chrono::seconds(first_pass_after));
        // Pass number n runs at first_pass_after + (n - 1) * 5 seconds, and the limit itself is
        // included: with 60 seconds and a first pass after 5 there are up to 12 passes.
        for (int pass = 1; first_pass_after + (pass - 1) * 5 <= seconds; ++pass) {
            AppInternals::checkRules(*app);
            // Only the first rule is watched, and any status other than "active" ends the count,
            // so "failed" counts as fired too; callers check the final status themselves.
            if (rules()[0].Status != "active")
                return pass;
            // The clock moves after the check, so when a rule fires the clock still stands at the
            // moment of that pass.
            fakes.clock->advance(std::chrono::seconds(5));
        }
        return -1;
    }
    // Takes the last argument of each recorded command, in the order they ran. For a close action
    // that is the process name; every recorded command must have at least one argument.
    std::vector<std::string> closed() {
        std::vector<std::string> names;
        for (const auto& call : fakes.commands->calls)
            names.push_back(call.args.back());
        return names;
    }
    // The text must be valid RFC 3339, since the result is dereferenced unchecked. Its offset
    // counts as well: schedules are compared with the hour and minute as written in that offset.
    void set_local_time(const std::string& rfc3339) {
        fakes.clock->set_wall(*parse_rfc3339(rfc3339));
    }

    // The order of these members matters: app is built from fakes, so fakes must come first, and
    // app is destroyed before the shell whose address SetUp gave it.
    FakePorts fakes;
    FakeShell shell;
    std::unique_ptr<App> app = fakes.make_app();
    // Returns a reference to the application's list, not a copy, so assigning to rules() replaces
    // what the next pass sees. Nothing is written to the rules file by that assignment.
    std::vector<Rule>& rules() { return AppInternals::rules(*app); }
    std::vector<LogEntry>& log() { return AppInternals::log(*app); }
};

TEST_F(Checker, AHalfMinuteTimerFiresAtTheFirstPassAtOrAfterThirtySeconds) {
    // The checker's phase relative to the rule's creation decides which pass that is.
    const struct {
        // With a first pass after 5 seconds, the sixth falls exactly on 30 and fires. After 1 or 4
        // seconds the sixth falls on 26 or 29, too early, so the seventh fires, on 31 or 34.
        int first_pass_after;
        int firing_pass;
    } cases[] = {{5, 6}, {1, 7}, {4, 7}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first_pass_after);
        // The creation time is read from the clock again for each case, so the time used up by
        // earlier cases does not count.
        rules() = {timer_rule("r", 0.5, fakes.clock->now(), {action("close", "a.exe")})};
        EXPECT_EQ(passes_until_fired(60, c.first_pass_after), c.firing_pass);
        EXPECT_EQ(rules()[0].Status, "completed");
    }
}

TEST_F(Checker, ATimerOfNoLengthOrWithoutACreationTimeFiresAtTheFirstPass) {
    const Rule cases[] = {timer_rule("zero", 0, fakes.clock->now()),
                          timer_rule("no created_at", 10, Time{})};
    for (const Rule& rule : cases) {
        SCOPED_TRACE(rule.ID);
        rules() = {rule};
        // A limit of 5 seconds leaves room for a single pass, so the result is 1 or -1. The second
        // rule is ten minutes long, yet an empty creation time makes it due at once.
        EXPECT_EQ(passes_until_fired(5), 1);
    }
}

TEST_F(Checker, OnlyActiveEnabledRulesOfAKnownConditionAreLookedAt) {
    // This rule would fire at the first pass. Each variant below changes one field of it, so that
    // field alone must be what holds it back; "Active" and "Timer" show that the comparison is
    // case-sensitive.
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
        rules() = {rule};
        AppInternals::checkRules(*app);
        EXPECT_EQ(rules()[0].Status, rule.Status) << rule.Status << " " << rule.Condition;
    }
    // Checked after the loop, so it covers the passes of all seven variants together.
    EXPECT_TRUE(fakes.commands->calls.empty());
    EXPECT_TRUE(log().empty());
    EXPECT_TRUE(shell.events().empty());
}

TEST_F(Checker, PauseOnActivityHoldsADueTimerUntilTheUserIsIdleForTwoMinutes) {
    Rule rule = timer_rule("r", 0.5, fakes.clock->now(), {action("close", "a.exe")});
    rule.PauseOnActivity = true;
    rules() = {rule};

    // The idle test comes first, at every pass, even before the time is up.
    fakes.idle->seconds = 500;
    // The user has been idle for long enough here, so only the time holds the rule: 10 of its 30
    // seconds have gone.
    fakes.clock->advance(std::chrono::seconds(10));
    AppInternals::checkRules(*app);
    EXPECT_EQ(fakes.idle->calls, 1);
    EXPECT_EQ(rules()[0].Status, "active");

    fakes.clock->advance(std::chrono::minutes(5));
    for (const std::int64_t idle : {0, 60, 119}) {
        fakes.idle->seconds = idle;
        AppInternals::checkRules(*app);
        EXPECT_EQ(rules()[0].Status, "active") << idle;
        // Being held does not stretch the timer: its remaining time is already zero while it waits
        // for the user to go idle.
        EXPECT_EQ(AppInternals::getRuleRemaining(*app, rules()[0]), 0);
    }
    fakes.idle->seconds = 120;
    AppInternals::checkRules(*app);
    EXPECT_EQ(rules()[0].Status, "completed");
    // One pass before the time was up, three while held and one that fired: the idle time is read
    // once in each. The limit is inclusive, as 119 seconds hold the rule and 120 release it.
    EXPECT_EQ(fakes.idle->calls, 5);
}

TEST_F(Checker, ARuleWithoutPauseOnActivityNeverAsksForTheIdleTime) {
    rules() = {timer_rule("r", 10, fakes.clock->now()), schedule_rule("s", "07:05")};
    AppInternals::checkRules(*app);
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
        // A fresh rule for each case, since one completed by an earlier case would not fire again.
        rules() = {schedule_rule("s", c.schedule)};
        AppInternals::checkRules(*app);
        EXPECT_EQ(rules()[0].Status, c.fires ? "completed" : "active");
    }
}

TEST_F(Checker, ASevenOhFiveRuleWithAOneDigitHourNeverFiresAllDay) {
    set_local_time("2026-03-15T00:00:00+03:00");
    rules() = {schedule_rule("s", "7:05")};
    // 17280 passes, from 00:00:00 to 23:59:55. Twelve of them fall within 07:05, where "07:05"
    // would have fired.
    for (int pass = 0; pass < 24 * 60 * 60 / 5; ++pass) {
        AppInternals::checkRules(*app);
        fakes.clock->advance(std::chrono::seconds(5));
    }
    EXPECT_EQ(rules()[0].Status, "active");
}

TEST_F(Checker, AScheduleCreatedWithinItsMinuteFiresAtTheNextPassAndOnlyOnce) {
    set_local_time("2026-03-15T07:05:30+03:00");
    rules() = {schedule_rule("s", "07:05", {action("start", "b.exe")})};
    // The passes run from 07:05:35 to 07:06:30. The first fires the rule, and four more fall
    // within the same minute, where only the changed status keeps it from firing again.
    for (int pass = 0; pass < 12; ++pass) {
        fakes.clock->advance(std::chrono::seconds(5));
        AppInternals::checkRules(*app);
    }
    EXPECT_EQ(rules()[0].Status, "completed");
    EXPECT_EQ(fakes.commands->calls.size(), 1u);
    EXPECT_EQ(shell.events().size(), 1u);
}

TEST_F(Checker, WhilePausedNothingFiresAndADueRuleFiresAtTheFirstPassAfterResuming) {
    set_local_time("2026-03-15T07:05:00+03:00");
    rules() = {timer_rule("t", 0, fakes.clock->now(), {action("close", "a.exe")}),
               schedule_rule("s", "07:05", {action("close", "b.exe")})};
    app->ToggleRunning();
    // Taken after the pause, because pausing writes a log entry of its own.
    const std::size_t log_size = log().size();
    for (int pass = 0; pass < 6; ++pass) {
        fakes.clock->advance(std::chrono::seconds(5));
        AppInternals::checkRules(*app);
    }
    EXPECT_TRUE(fakes.commands->calls.empty());
    EXPECT_EQ(log().size(), log_size);
    EXPECT_TRUE(shell.events().empty());

    app->ToggleRunning();
    // Six paused passes bring the clock to 07:05:30, so this one, at 07:05:35, is still within the
    // schedule's minute.
    fakes.clock->advance(std::chrono::seconds(5));
    AppInternals::checkRules(*app);
    EXPECT_EQ(closed(), (std::vector<std::string>{"a.exe", "b.exe"}));
    EXPECT_EQ(rules()[0].Status, "completed");
    EXPECT_EQ(rules()[1].Status, "completed");
}

TEST_F(Checker, AScheduleWhoseMinuteWasMissedWaitsForTheNextDay) {
    set_local_time("2026-03-15T07:04:00+03:00");
    rules() = {schedule_rule("s", "07:05")};
    app->ToggleRunning();
    // The pass at 07:05 finds the automation paused, and the one after resuming runs at 07:06, too
    // late. Adding a day less one minute then lands on 07:05 of the next day.
    fakes.clock->advance(std::chrono::minutes(1));
    AppInternals::checkRules(*app);
    app->ToggleRunning();
    fakes.clock->advance(std::chrono::minutes(1));
    AppInternals::checkRules(*app);
    EXPECT_EQ(rules()[0].Status, "active");
    fakes.clock->advance(std::chrono::hours(24) - std::chrono::minutes(1));
    AppInternals::checkRules(*app);
    EXPECT_EQ(rules()[0].Status, "completed");
}

TEST_F(Checker, TwoDueRulesRunInListOrderEachFollowedByItsNotification) {
    rules() = {timer_rule("first", 0, Time{}, {action("close", "one.exe")}),
               timer_rule("not due", 10, fakes.clock->now(), {action("close", "x.exe")}),
               timer_rule("second", 0, Time{}, {action("close", "two.exe")})};
    std::vector<std::size_t> notifications_before_run;
    // Records how many notifications had been sent when each command started. The expected 0 and 1
    // prove that the first rule's notification goes out before the second rule's command, not
    // after the whole pass.
    fakes.commands->on_run = [&] { notifications_before_run.push_back(shell.events().size()); };
    AppInternals::checkRules(*app);
    EXPECT_EQ(closed(), (std::vector<std::string>{"one.exe", "two.exe"}));
    EXPECT_EQ(notifications_before_run, (std::vector<std::size_t>{0, 1}));
    ASSERT_EQ(shell.events().size(), 2u);
    EXPECT_EQ(shell.events()[0].items[0]["message"], "Выполнено: Закрыть one.exe");
    EXPECT_EQ(shell.events()[1].items[0]["message"], "Выполнено: Закрыть two.exe");
    EXPECT_EQ(testing::messages(log()),
              (std::vector<std::string>{
                  "Срабатывание правила: Закрыть one.exe", "Все действия выполнены успешно",
                  "Срабатывание правила: Закрыть two.exe", "Все действия выполнены успешно"}));
    EXPECT_EQ(rules()[1].Status, "active");
}

TEST_F(Checker, AFailedRuleStillSendsTheNotification) {
    rules() = {timer_rule("r", 0, Time{}, {action("close", "a.exe"), action("monitor_off")})};
    // The first action's command fails with exit status 128, which makes the whole rule "failed".
    // The notification still names both actions.
    fakes.commands->results = {CommandResult{std::nullopt, 128, "not found"}};
    AppInternals::checkRules(*app);
    EXPECT_EQ(rules()[0].Status, "failed");
    ASSERT_EQ(shell.events().size(), 1u);
    EXPECT_EQ(shell.events()[0].name, "show-notification");
    EXPECT_EQ(shell.events()[0].items, nlohmann::json::parse(R"([{"title": "Правило сработало",
                                        "message": "Выполнено: Закрыть a.exe → Выкл. монитор"}])"));
}

TEST_F(Checker, WithoutTheShellTheRuleStillRunsAndNoNotificationIsSent) {
    // Undoes what SetUp did: a null context leaves the application with no shell to notify.
    AppInternals::set_context(*app, nullptr);
    rules() = {timer_rule("r", 0, Time{}, {action("close", "a.exe")})};
    AppInternals::checkRules(*app);
    EXPECT_EQ(rules()[0].Status, "completed");
    EXPECT_TRUE(shell.events().empty());
}

TEST_F(Checker, AFrozenTimerDoesNotFireWhateverItsAge) {
    Rule rule = timer_rule("r", 1, stored_time("2026-01-01T00:00:00Z"));
    // Frozen 30 seconds into its one minute, so half a minute stays left however far the clock
    // moves on.
    rule.PausedAt = "2026-01-01T00:00:30Z";
    rules() = {rule};
    for (int pass = 0; pass < 10; ++pass) {
        fakes.clock->advance(std::chrono::seconds(5));
        AppInternals::checkRules(*app);
    }
    EXPECT_EQ(rules()[0].Status, "active");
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
    // The date of the first rule is not RFC 3339, so loading drops that rule alone. The second
    // gives no length and is therefore due at the first pass.
    AppInternals::loadRules(*app);
    ASSERT_EQ(rules().size(), 1u);
    AppInternals::checkRules(*app);
    EXPECT_EQ(closed(), (std::vector<std::string>{"a.exe"}));
}

TEST_F(Checker, AfterARestartTheAutomationRunsAndATimerFrozenByAPauseStaysFrozen) {
    rules() = {timer_rule("r", 1, fakes.clock->now(), {action("close", "a.exe")})};
    app->ToggleRunning();
    // Both applications share the fake file store, so the second one loads the freeze that the
    // pause saved. The pause itself is not carried over: the new application starts out running.
    auto restarted = fakes.make_app();
    AppInternals::set_context(*restarted, &shell);
    AppInternals::loadRules(*restarted);
    EXPECT_TRUE(restarted->IsRunning());
    fakes.clock->advance(std::chrono::hours(2));
    AppInternals::checkRules(*restarted);
    EXPECT_EQ(AppInternals::rules(*restarted)[0].Status, "active");
    // The restarted application is already running, so the first call pauses it and the second
    // resumes it, which is what sets the frozen timer going again.
    restarted->ToggleRunning();
    restarted->ToggleRunning();
    AppInternals::checkRules(*restarted);
    EXPECT_EQ(AppInternals::rules(*restarted)[0].Status, "active");
    // The freeze was written in whole seconds, so half a second more than the minute is left.
    fakes.clock->advance(std::chrono::seconds(60));
    AppInternals::checkRules(*restarted);
    EXPECT_EQ(AppInternals::rules(*restarted)[0].Status, "active");
    // About 60.5 seconds were left: the pass after 60 falls short and the pass after 61 fires.
    fakes.clock->advance(std::chrono::seconds(1));
    AppInternals::checkRules(*restarted);
    EXPECT_EQ(AppInternals::rules(*restarted)[0].Status, "completed");
}

TEST_F(Checker, TheStatusIsSavedAndTheRuleDoesNotFireAgain) {
    rules() = {timer_rule("r", 0, Time{}, {action("close", "a.exe")})};
    AppInternals::checkRules(*app);
    AppInternals::checkRules(*app);
    EXPECT_EQ(fakes.commands->calls.size(), 1u);
    std::vector<Rule> stored;
    // The rule was only ever put in memory, so the file exists because the pass saved it; at()
    // would throw if it had not.
    decode_rules_file(fakes.files->files.at(AppInternals::configPath(*app)), stored);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].Status, "completed");
}

} // namespace
} // namespace morvenhalt
