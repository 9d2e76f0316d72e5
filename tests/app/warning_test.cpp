// The warning before a rule runs: shown when the condition is met, the rule run when its time is
// over, postponed or cancelled by the user from the page or from the notification.

#include "app_internals.h"
#include "fakes.h"

#include <gtest/gtest.h>

#include <cmath>

namespace morvenhalt {
namespace {

using testing::action;
using testing::AppInternals;
using testing::FakeNotifier;
using testing::FakePorts;
using testing::FakeShell;
using testing::schedule_rule;
using testing::timer_rule;

// One rule, a one-minute timer with a 30 second warning, driven by a fake clock. Time moves when a
// test calls seconds(), and the rules are looked at when it calls pass(), so a step forward shows
// its effect after the next pass. The app is declared last and so destroyed first, while the shell
// it points to still exists.
class Warning : public ::testing::Test {
  protected:
    void SetUp() override {
        AppInternals::set_context(*app, &shell);
        app->setWarningNotifier(notifier);
        // The timer starts at the fake clock's present time, so it is over after 60 seconds, and
        // the run follows 30 seconds later.
        Rule rule = timer_rule("r", 1, fakes.clock->now(), {action("shutdown")});
        rule.WarnSeconds = 30;
        AppInternals::rules(*app) = {rule};
    }
    void pass() { AppInternals::run_pass(*app); }
    void seconds(int count) { fakes.clock->advance(std::chrono::seconds(count)); }
    // The warning time left, from the page's figures; nullopt when the rule is not warning.
    std::optional<double> warning_left() {
        // A rule missing from the figures and a rule listed without warning time both come out as
        // nullopt, so the tests cannot tell the two apart through this helper.
        for (const auto& [id, live] : app->GetRemainingTimes())
            if (id == "r")
                return live.warning_remaining;
        return std::nullopt;
    }
    bool ran() { return !fakes.power->performed.empty(); }
    // Passes five seconds apart until the rule warns, for at most ten minutes of fake time.
    void pass_until_warning() {
        // 120 steps of 5 seconds make the ten minutes. The condition is checked before each step,
        // so a rule that is already warning costs no time.
        for (int i = 0; i < 120 && !warning_left(); ++i) {
            seconds(5);
            pass();
        }
        // A failed ASSERT leaves this helper but not the test that called it; the caller's own
        // checks still run afterwards.
        ASSERT_TRUE(warning_left()) << "the rule never warned again";
    }

    FakePorts fakes;
    FakeShell shell;
    std::shared_ptr<FakeNotifier> notifier = std::make_shared<FakeNotifier>();
    std::unique_ptr<App> app = fakes.make_app();
};

TEST_F(Warning, TheRuleWarnsForItsTimeAndThenRuns) {
    // The warning begins when the timer is over, not ahead of it. It starts at 60 s, has 5,000 ms
    // left at 85 s, and the action runs at 90 s.
    seconds(60);
    pass();
    EXPECT_FALSE(ran());
    EXPECT_EQ(notifier->calls(),
              (std::vector<std::string>{
                  "show r | Правило скоро сработает | Через 30 сек: Выключить компьютер"}));
    EXPECT_EQ(warning_left(), 30'000);
    EXPECT_EQ(testing::messages(AppInternals::log(*app)),
              (std::vector<std::string>{"Предупреждение за 30 сек: Выключить компьютер"}));
    EXPECT_EQ(testing::event_names(shell.events()), (std::vector<std::string>{"rules-changed"}));
    // The tray reads the same warning by another way than the page, so both must show the same
    // time left.
    const auto tray = app->nearestWarning();
    ASSERT_TRUE(tray);
    EXPECT_EQ(tray->description, "Выключить компьютер");
    EXPECT_EQ(tray->remaining_ms, 30'000);

    seconds(25);
    pass();
    EXPECT_FALSE(ran());
    EXPECT_EQ(warning_left(), 5'000);
    seconds(5);
    pass();
    EXPECT_EQ(fakes.power->performed, (std::vector<SessionAction>{SessionAction::Shutdown}));
    // The notification is withdrawn when the rule runs, so its buttons do not outlive the warning
    // they answer.
    EXPECT_EQ(notifier->calls().back(), "withdraw r");
    EXPECT_EQ(AppInternals::rules(*app)[0].Status, "completed");
    EXPECT_FALSE(app->nearestWarning());
}

TEST_F(Warning, PostponingRunsItThatMuchLaterWithAWarningBefore) {
    seconds(60);
    pass();
    // The postponement counts from the moment of the answer: given at 70 s, ten minutes move the
    // run to 670 s and its new warning to 640 s.
    seconds(10);
    ASSERT_EQ(app->PostponeRule("r", 10), std::nullopt);
    EXPECT_EQ(AppInternals::log(*app).back().Message,
              "Правило отложено на 10 мин: Выключить компьютер");
    EXPECT_EQ(notifier->calls().back(), "withdraw r");
    EXPECT_FALSE(warning_left());
    // Not warning now, so neither answer applies until the warning comes back.
    EXPECT_TRUE(app->CancelRule("r"));

    seconds(9 * 60 + 25); // 35 s before the run
    pass();
    EXPECT_FALSE(warning_left());
    seconds(5);
    pass();
    EXPECT_EQ(warning_left(), 30'000);
    EXPECT_EQ(notifier->calls().back(),
              "show r | Правило скоро сработает | Через 30 сек: Выключить компьютер");
    // The new warning began at 640 s, so this pass is at 669 s, one second before the run.
    seconds(29);
    pass();
    EXPECT_FALSE(ran());
    seconds(1);
    pass();
    EXPECT_TRUE(ran());
}

TEST_F(Warning, APostponementShorterThanTheWarningKeepsWarning) {
    seconds(60);
    pass();
    // A quarter of a minute is 15 seconds, less than the 30 second warning, so the run is already
    // within warning range. The warning goes on without a gap and shows the new 15,000 ms.
    ASSERT_EQ(app->PostponeRule("r", 0.25), std::nullopt);
    EXPECT_EQ(warning_left(), 15'000);
    seconds(15);
    pass();
    EXPECT_TRUE(ran());
}

TEST_F(Warning, TheNotificationsAnswersPostponeForTenMinutesOrCancel) {
    seconds(60);
    pass();
    notifier->answer("r", WarningAnswer::Postpone);
    EXPECT_EQ(AppInternals::log(*app).back().Message,
              "Правило отложено на 10 мин: Выключить компьютер");
    // The answer came at 60 s, so the run is due at 660 s and the warning at 630 s, which this
    // step reaches exactly.
    seconds(10 * 60 - 30);
    pass();
    ASSERT_TRUE(warning_left());

    notifier->answer("r", WarningAnswer::Cancel);
    EXPECT_FALSE(AppInternals::rules(*app)[0].Enabled);
    // Switched off as its own switch would: the timer is frozen.
    EXPECT_FALSE(AppInternals::rules(*app)[0].PausedAt.empty());
    EXPECT_EQ(AppInternals::log(*app).back().Message, "Правило отменено: Выключить компьютер");
    EXPECT_EQ(AppInternals::log(*app).back().Level, "warning");
    std::vector<Rule> saved;
    // Reads the rules back from the saved file, so the cancellation must have been written and not
    // just kept in memory. at() throws if there is no such file or no rule in it.
    decode_rules_file(fakes.files->files.at(AppInternals::configPath(*app)), saved);
    EXPECT_FALSE(saved.at(0).Enabled);
    // Ten more minutes of passes, far beyond the warning, show that the cancelled rule neither
    // runs nor warns anew: the last notifier call is still the withdrawal.
    for (int i = 0; i < 20; ++i) {
        seconds(30);
        pass();
    }
    EXPECT_FALSE(ran());
    EXPECT_EQ(notifier->calls().back(), "withdraw r");
}

TEST_F(Warning, AnswersOutsideTheWarningTimeFailAndChangeNothing) {
    Rule other = timer_rule("quiet", 10, fakes.clock->now(), {action("lock")});
    other.WarnSeconds = 60;
    AppInternals::rules(*app).push_back(other);
    seconds(60);
    pass(); // "r" warns, "quiet" does not
    // The counts are taken after the pass because starting the warning itself writes to the log
    // and calls the notifier.
    const auto files_before = fakes.files->writes.size();
    const auto log_before = AppInternals::log(*app).size();
    const auto notices_before = notifier->calls().size();
    // The calls are wrapped in functions so that each runs inside the loop under its own trace.
    // The rows with a bad number of minutes use "r", which is warning, so the number alone can be
    // the reason for refusal. NaN has its own row because comparing it with zero is false both
    // ways.
    const struct {
        const char* what;
        std::function<Error()> answer;
        const char* error;
    } cases[] = {
        {"postpone a rule that is not warning", [&] { return app->PostponeRule("quiet", 10); },
         "правило сейчас не предупреждает о запуске"},
        {"cancel a rule that is not warning", [&] { return app->CancelRule("quiet"); },
         "правило сейчас не предупреждает о запуске"},
        {"postpone a rule that does not exist", [&] { return app->PostponeRule("none", 10); },
         "правило не найдено"},
        {"cancel a rule that does not exist", [&] { return app->CancelRule("none"); },
         "правило не найдено"},
        {"postpone by no time", [&] { return app->PostponeRule("r", 0); },
         "отложить можно только на положительное число минут"},
        {"postpone into the past", [&] { return app->PostponeRule("r", -5); },
         "отложить можно только на положительное число минут"},
        {"postpone by no number", [&] { return app->PostponeRule("r", std::nan("")); },
         "отложить можно только на положительное число минут"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.answer(), c.error);
    }
    EXPECT_EQ(fakes.files->writes.size(), files_before);
    EXPECT_EQ(AppInternals::log(*app).size(), log_before);
    EXPECT_EQ(notifier->calls().size(), notices_before);
    // No fake time has passed since the pass, so an unchanged 30,000 shows that the refused
    // answers did not move the run.
    EXPECT_EQ(warning_left(), 30'000);
    EXPECT_TRUE(AppInternals::rules(*app)[1].Enabled);
}

TEST_F(Warning, SwitchingOffOrPausingDuringTheWarningRunsNothing) {
    seconds(60);
    pass();
    // The rule is switched off at the start of its warning, and the 60 seconds that follow would
    // have covered the remaining 30 twice.
    ASSERT_FALSE(app->ToggleRule("r"));
    EXPECT_EQ(notifier->calls().back(), "withdraw r");
    seconds(60);
    pass();
    EXPECT_FALSE(ran());

    // Switched on again, the timer runs out again (its freeze is given back) and warns anew, for
    // the whole time.
    ASSERT_FALSE(app->ToggleRule("r"));
    pass_until_warning();
    EXPECT_EQ(warning_left(), 30'000);
    // The first call pauses the whole app and the second, below, resumes it. The rule itself stays
    // enabled, yet its warning has to go just as it does when the rule is switched off.
    app->ToggleRunning();
    EXPECT_EQ(notifier->calls().back(), "withdraw r");
    seconds(60);
    pass();
    app->ToggleRunning();
    EXPECT_FALSE(ran());
    pass_until_warning();
    // 29 seconds without a run and one more with it show that the warning after the pause lasts
    // its full 30 seconds and does not continue the interrupted one.
    seconds(29);
    pass();
    EXPECT_FALSE(ran());
    seconds(1);
    pass();
    EXPECT_TRUE(ran());
}

TEST_F(Warning, EditingOrDeletingTheRuleTakesItsWarningAway) {
    seconds(60);
    pass();
    Rule edited = AppInternals::rules(*app)[0];
    // The edit comes at 60 s. The pass at 120 s is too early for a five-minute timer, and the one
    // at 420 s is late enough, whether the timer counts from its old start or from the edit.
    edited.TimerMinutes = 5;
    ASSERT_FALSE(app->UpdateRule(edited));
    EXPECT_EQ(notifier->calls().back(), "withdraw r");
    EXPECT_FALSE(warning_left());
    seconds(60);
    pass();
    EXPECT_FALSE(ran());

    seconds(5 * 60);
    pass();
    ASSERT_TRUE(warning_left());
    ASSERT_FALSE(app->DeleteRule("r"));
    EXPECT_EQ(notifier->calls().back(), "withdraw r");
    EXPECT_FALSE(app->nearestWarning());
    // Twice the warning time passes after the deletion, so a run still pending from the old
    // warning would show up here.
    seconds(60);
    pass();
    EXPECT_FALSE(ran());
}

TEST_F(Warning, AScheduleWarnsAtItsMinuteAndRunsAfterIt) {
    // The clock is set ten seconds before the scheduled minute, so the first pass must find
    // nothing and the second, at 07:05:00, starts the warning.
    fakes.clock->set_wall(*parse_rfc3339("2026-03-15T07:04:50+03:00"));
    Rule rule = schedule_rule("r", "07:05", {action("close", "a.exe")});
    rule.WarnSeconds = 60;
    AppInternals::rules(*app) = {rule};
    pass();
    EXPECT_FALSE(warning_left());
    seconds(10);
    pass();
    EXPECT_EQ(warning_left(), 60'000);
    // Eleven steps of 5 seconds lead to 07:05:55, with the programs untouched. The next step
    // reaches 07:06:00, when the scheduled minute is already past: the run has to follow from the
    // warning that was started, not from the clock still showing 07:05.
    for (int i = 0; i < 11; ++i) {
        seconds(5);
        pass();
    }
    EXPECT_TRUE(fakes.programs->calls().empty());
    seconds(5);
    pass();
    EXPECT_EQ(fakes.programs->calls(), (std::vector<std::string>{"force a.exe"}));
}

TEST(WarningWithoutANotifier, ThePageAndTheTrayStillSeeIt) {
    FakePorts fakes;
    auto app = fakes.make_app();
    // A timer of zero minutes is over at once, so the first pass starts the warning without moving
    // the clock.
    Rule rule = timer_rule("r", 0, Time{}, {action("logout")});
    rule.WarnSeconds = 60;
    AppInternals::rules(*app) = {rule};
    AppInternals::run_pass(*app);
    const auto figures = app->GetRemainingTimes();
    ASSERT_EQ(figures.size(), 1u);
    EXPECT_EQ(figures[0].second.warning_remaining, 60'000);
    ASSERT_TRUE(figures[0].second.timer);
    // The timer's own figure stays at 0 while the warning counts its 60,000 ms; both stand side by
    // side in the same entry.
    EXPECT_EQ(figures[0].second.timer->remaining, 0);
    ASSERT_TRUE(app->nearestWarning());
    ASSERT_EQ(app->CancelRule("r"), std::nullopt);
    EXPECT_FALSE(app->nearestWarning());
}

TEST(RemainingTimes, OneEntryPerActiveEnabledRuleWithFiguresToShow) {
    FakePorts fakes;
    auto app = fakes.make_app();
    Rule off = timer_rule("off", 5, fakes.clock->now());
    off.Enabled = false;
    Rule done = timer_rule("done", 5, fakes.clock->now());
    done.Status = "completed";
    // Just one of the four rules has something to show: "off" is disabled, "done" is completed,
    // and "schedule" has neither a timer nor a warning in progress.
    AppInternals::rules(*app) = {timer_rule("running", 15, fakes.clock->now()), off, done,
                                 schedule_rule("schedule", "23:30")};
    fakes.clock->advance(std::chrono::minutes(5));
    const auto figures = app->GetRemainingTimes();
    ASSERT_EQ(figures.size(), 1u);
    EXPECT_EQ(figures[0].first, "running");
    ASSERT_TRUE(figures[0].second.timer);
    EXPECT_EQ(figures[0].second.timer->formatted, "10:00");
    // Five of fifteen minutes are gone, so 600,000 of 900,000 ms remain, and the percentage is the
    // part left, not the part used.
    EXPECT_EQ(figures[0].second.timer->total, 900'000);
    EXPECT_FALSE(figures[0].second.warning_remaining);
    // The rule's id becomes the key of its entry, and the absent warning time is left out of the
    // JSON instead of being written as null.
    EXPECT_EQ(encode_live_figures(figures, JsonLayout::Compact),
              R"({"running":{"formatted":"10:00","percent":66.66666666666666,"remaining":600000,)"
              R"("total":900000}})");
}

} // namespace
} // namespace morvenhalt
