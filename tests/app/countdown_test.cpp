// The one countdown formula, driven through the operations that freeze and thaw a timer, on a
// clock that moves only when told.

#include "app_internals.h"
#include "fakes.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <shared_mutex>

namespace morvenhalt {
namespace {

using testing::AppInternals;
using testing::FakePorts;
using testing::stored_time;
using testing::timer_rule;

// Ten minutes in milliseconds, the unit in which the remaining time is returned. Expected values
// below are written as this minus the time that should have counted.
constexpr double kTenMinutes = 600'000;

// One rule "r", a ten-minute timer, and the steps a user or the machine takes around it. The
// clock starts at 09:26:53.5, so a freeze begun at once is written as 09:26:53.
struct Timeline {
    FakePorts fakes;
    std::unique_ptr<App> app = fakes.make_app();

    // Takes fractions so that a case can step from the clock's half second onto a whole one: 100.5
    // becomes 100'500'000'000 nanoseconds.
    void seconds(double count) {
        fakes.clock->advance(std::chrono::nanoseconds(static_cast<std::int64_t>(count * 1e9)));
    }
    void toggle_rule() { ASSERT_EQ(app->ToggleRule("r"), std::nullopt); }
    void toggle_running() { app->ToggleRunning(); }
    // The program ends and starts again: the rules come back from rules.json only.
    void restart() {
        // The new app is built on the same fakes, so the clock and the stored files carry over
        // while everything held in memory is lost. A case must have saved the rule before this,
        // which the toggles do; a rule merely pushed into the list would not come back.
        app = fakes.make_app();
        AppInternals::loadRules(*app);
    }
    double remaining() {
        return AppInternals::getRuleRemaining(*app, AppInternals::rules(*app).at(0));
    }
};

// One row of the table: the rule to start from, what happens to it, and the milliseconds that must
// be left. The rule is a function because it needs the clock of a Timeline that exists only once
// the case runs.
struct CountdownCase {
    const char* name;
    // The rule as it stands before the steps; by default created now, in this run.
    std::function<Rule(Timeline&)> rule;
    std::function<void(Timeline&)> steps;
    double remaining_ms;
};

Rule created_now(Timeline& t) {
    return timer_rule("r", 10, t.fakes.clock->now());
}

TEST(Countdown, RemainingTimeThroughFreezesRestartsAndClockChanges) {
    const CountdownCase cases[] = {
        {"never frozen", created_now, [](Timeline& t) { t.seconds(90); }, kTenMinutes - 90'000},
        {"frozen by a switch-off: the freeze counts from the start of its second", created_now,
         [](Timeline& t) {
             // Switched off at 09:27:53.5 but stored as 09:27:53, so only 59.5 seconds count as
             // elapsed. The 300 seconds afterwards change nothing.
             t.seconds(60);
             t.toggle_rule();
             t.seconds(300);
         },
         kTenMinutes - 59'500},
        {"switched off and on: counts down from where it stood", created_now,
         [](Timeline& t) {
             // Thawing adds the span from the stored 09:27:53, which is 300.5 seconds. Of the 370
             // seconds in all, 69.5 count: the 59.5 before the freeze and the 10 after it.
             t.seconds(60);
             t.toggle_rule();
             t.seconds(300);
             t.toggle_rule();
             t.seconds(10);
         },
         kTenMinutes - 69'500},
        {"frozen by a pause, then switched off and on: the pause's instant is kept", created_now,
         [](Timeline& t) {
             // In all 160 seconds pass, and the freeze lasts from 09:27:53 until the rule is
             // switched on, 90.5 seconds, leaving 69.5. If switching off had overwritten the
             // pause's instant, the first 30 paused seconds would have been counted as running.
             t.seconds(60);
             t.toggle_running(); // paused at 09:27:53
             t.seconds(30);
             t.toggle_rule(); // off, still frozen from the pause
             t.seconds(30);
             t.toggle_running(); // resumed; a disabled rule stays frozen
             t.seconds(30);
             t.toggle_rule(); // on: the whole span since the pause is added
             t.seconds(10);
         },
         kTenMinutes - 69'500},
        {"switched on while the automation is paused: counts from then", created_now,
         [](Timeline& t) {
             // The freeze ends at the switch-on, 60.5 seconds after 09:27:53, so 99.5 of the 160
             // seconds count. The last 30 paused seconds run on for this rule because it was
             // thawed individually.
             t.seconds(60);
             t.toggle_rule(); // off at 09:27:53
             t.seconds(30);
             t.toggle_running(); // paused; the disabled rule is left alone
             t.seconds(30);
             t.toggle_rule(); // on: thawed at once
             t.seconds(30);
             t.toggle_running(); // resumed: nothing added for this rule
             t.seconds(10);
         },
         kTenMinutes - 99'500},
        {"a paused_at that does not read counts as no freeze",
         [](Timeline& t) {
             Rule rule = created_now(t);
             rule.PausedAt = "yesterday";
             return rule;
         },
         [](Timeline& t) { t.seconds(90); }, kTenMinutes - 90'000},
        {"earlier freezes are added back",
         [](Timeline& t) {
             Rule rule = created_now(t);
             // The stored total is in seconds and may have a fraction: 12.25 gives back 12'250
             // milliseconds.
             rule.TotalPausedSeconds = 12.25;
             return rule;
         },
         [](Timeline& t) { t.seconds(90); }, kTenMinutes - 90'000 + 12'250},
        {"created_at missing: the zero time is overdue at once",
         [](Timeline&) { return timer_rule("r", 10, Time{}); }, [](Timeline&) {}, 0},
        {"created_at in the future: more than the whole length left",
         [](Timeline&) { return timer_rule("r", 10, stored_time("2026-03-14T10:26:53.5+03:00")); },
         [](Timeline&) {}, kTenMinutes + 3'600'000},
        {"frozen by a pause and restarted: still frozen", created_now,
         [](Timeline& t) {
             // The pause reaches the file as paused_at, so the reloaded rule is still frozen at
             // 09:27:53 and the hour after the restart does not count.
             t.seconds(60);
             t.toggle_running();
             t.restart();
             t.seconds(3600);
         },
         kTenMinutes - 59'500},
        {"frozen by a pause, restarted, paused and resumed: the span since the first freeze",
         created_now,
         [](Timeline& t) {
             // The freeze covers 3660.5 of the 3730 seconds, leaving 59.5 before it and 10 after.
             // Had the second pause replaced the stored instant, the hour spent after the restart
             // would have been counted.
             t.seconds(60);
             t.toggle_running();
             t.restart();
             t.seconds(3600);
             t.toggle_running(); // pausing keeps the first instant
             t.seconds(60);
             t.toggle_running(); // resuming adds 09:27:53 .. 10:28:53.5
             t.seconds(10);
         },
         kTenMinutes - 69'500},
        {"the machine sleeps: the countdown runs on through the sleep", created_now,
         [](Timeline& t) {
             // The 30 waking seconds and the 120 asleep both count, giving 150'000.
             t.seconds(30);
             t.fakes.clock->suspend(std::chrono::minutes(2));
         },
         kTenMinutes - 150'000},
        {"the machine sleeps past the end: overdue", created_now,
         [](Timeline& t) { t.fakes.clock->suspend(std::chrono::hours(1)); }, 0},
        {"the monotonic clock moves and the wall clock lags behind", created_now,
         [](Timeline& t) {
             // Setting the wall clock back cancels the two minutes there, so only the monotonic
             // clock still shows them. They count all the same.
             t.fakes.clock->suspend(std::chrono::minutes(2));
             t.fakes.clock->set_wall_by(-std::chrono::minutes(2));
         },
         kTenMinutes - 120'000},
        {"wall clock set back: a rule of this run does not move", created_now,
         [](Timeline& t) {
             t.seconds(60);
             t.fakes.clock->set_wall_by(-std::chrono::hours(1));
             t.seconds(30);
         },
         kTenMinutes - 90'000},
        {"wall clock set forward: a rule of this run does not move", created_now,
         [](Timeline& t) {
             t.fakes.clock->set_wall_by(std::chrono::hours(5));
             t.seconds(30);
         },
         kTenMinutes - 30'000},
        {"wall clock set back during a freeze: neither the freeze nor the thaw moves", created_now,
         [](Timeline& t) {
             // Starting the freeze on a whole second makes the stored instant exact, so no half
             // second is gained. Of 170.5 seconds, the 60 frozen ones drop out despite the hour
             // taken off the wall clock between them, and 110.5 remain.
             t.seconds(100.5); // 09:28:34, on a whole second
             t.toggle_rule();
             t.seconds(30);
             t.fakes.clock->set_wall_by(-std::chrono::hours(1));
             t.seconds(30);
             t.toggle_rule();
             t.seconds(10);
         },
         kTenMinutes - 110'500},
        {"wall clock set forward during a pause of the automation", created_now,
         [](Timeline& t) {
             // The 40 seconds of the pause are measured without the three-hour jump, so just the
             // 20.5 before it count.
             t.seconds(20.5); // on a whole second
             t.toggle_running();
             t.fakes.clock->set_wall_by(std::chrono::hours(3));
             t.seconds(40);
             t.toggle_running();
         },
         kTenMinutes - 20'500},
        {"wall clock set back: a rule read from a file follows the wall clock",
         [](Timeline&) { return timer_rule("r", 10, stored_time("2026-03-14T09:26:53.5+03:00")); },
         [](Timeline& t) {
             // A time read from text carries no monotonic reading, so only wall time can be
             // compared. 60 seconds forward and 300 back put the clock 240 seconds before the
             // creation time, hence more than ten minutes left.
             t.seconds(60);
             t.fakes.clock->set_wall_by(-std::chrono::minutes(5));
         },
         kTenMinutes + 240'000},
        {"elapsed time is cut to whole milliseconds", created_now,
         [](Timeline& t) { t.fakes.clock->advance(std::chrono::microseconds(1'999)); },
         kTenMinutes - 1},
    };
    for (const CountdownCase& c : cases) {
        SCOPED_TRACE(c.name);
        Timeline t;
        // The rule goes in before the steps run, so its creation time is the clock's starting
        // instant and the switches act on it.
        AppInternals::rules(*t.app).push_back(c.rule(t));
        c.steps(t);
        EXPECT_DOUBLE_EQ(t.remaining(), c.remaining_ms);
    }
}

TEST(Countdown, AFrozenTimerStandsStillAndThawingDoesNotMoveIt) {
    Timeline t;
    AppInternals::rules(*t.app).push_back(created_now(t));
    // With no rounding at the freeze, exactly 100'500 milliseconds have elapsed, and any later
    // drift comes from the freeze or the thaw itself.
    t.seconds(100.5); // 09:28:34, on a whole second
    t.toggle_rule();
    const double at_freeze = t.remaining();
    EXPECT_DOUBLE_EQ(at_freeze, kTenMinutes - 100'500);
    for (int pass = 0; pass < 5; ++pass) {
        t.seconds(5);
        EXPECT_DOUBLE_EQ(t.remaining(), at_freeze);
    }
    t.toggle_rule();
    // Checked before the clock moves again, so a thaw that added too much or too little would show
    // as a jump here.
    EXPECT_DOUBLE_EQ(t.remaining(), at_freeze);
    t.seconds(1);
    EXPECT_DOUBLE_EQ(t.remaining(), at_freeze - 1000);
}

TEST(Countdown, NeverBelowZero) {
    Timeline t;
    AppInternals::rules(*t.app).push_back(created_now(t));
    t.seconds(10 * 60 + 1);
    EXPECT_EQ(t.remaining(), 0);
    // A negative length makes the plain difference -300 - 601 = -901 seconds, which must also come
    // out as zero.
    AppInternals::rules(*t.app)[0].TimerMinutes = -5;
    EXPECT_EQ(t.remaining(), 0);
}

} // namespace
} // namespace morvenhalt
