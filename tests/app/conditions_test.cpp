// The conditions a rule can wait for besides a single countdown or time of day, pass by pass on
// fake ports: repeating timers and schedules, inactivity, a program starting or ending, and a
// busy or quiet machine.

#include "app_internals.h"
#include "fakes.h"

#include <gtest/gtest.h>

namespace morvenhalt {
namespace {

using testing::action;
using testing::AppInternals;
using testing::FakePorts;
using testing::FakeShell;
using testing::schedule_rule;
using testing::timer_rule;

// Builds a rule that is switched on and waiting, with the one condition named. Fields the
// condition needs, such as EventProcess or TimerMinutes, are left to the test. The monitor_off
// action is a filler: a test that tells rules apart through pass_and_see must replace it, because
// two rules with the same action would both be reported as fired.
Rule rule_waiting_for(std::string id, std::string condition) {
    Rule rule;
    rule.ID = std::move(id);
    rule.Condition = std::move(condition);
    rule.Status = "active";
    rule.Enabled = true;
    rule.Actions = {action("monitor_off")};
    return rule;
}

// Fixture that runs the checking loop by hand, one pass per call, so a test decides what the fake
// ports show before each look. Firing is observed from outside, through the entries a pass adds to
// the event log.
class Conditions : public ::testing::Test {
  protected:
    void SetUp() override { AppInternals::set_context(*app, &shell); }

    void pass() { AppInternals::run_pass(*app); }
    // How often the rule has fired so far.
    int fired(const std::string& id) {
        // Counts over the whole test, and only firings seen through pass_and_see. A bare pass()
        // adds nothing to fired_log, so a firing there stays invisible here.
        int count = 0;
        for (const std::string& line : fired_log)
            count += line == id;
        return count;
    }
    // One pass; returns the ids of the rules that fired in it.
    std::vector<std::string> pass_and_see() {
        // The log is remembered by its size and read by index, since a pass may append entries and
        // reallocate the vector, which would invalidate an iterator. Entries from before the pass
        // are skipped, so an older firing of the same rule is not reported twice.
        const std::size_t before = AppInternals::log(*app).size();
        pass();
        std::vector<std::string> ids;
        for (std::size_t i = before; i < AppInternals::log(*app).size(); ++i) {
            const std::string& message = AppInternals::log(*app)[i].Message;
            if (message.rfind("Срабатывание правила: ", 0) != 0)
                continue;
            // Each rule of these tests has an action of its own, named after it.
            for (const Rule& rule : AppInternals::rules(*app))
                if (message == "Срабатывание правила: " + getActionsDescription(rule.Actions))
                    ids.push_back(rule.ID);
        }
        fired_log.insert(fired_log.end(), ids.begin(), ids.end());
        return ids;
    }
    void set_local_time(const std::string& rfc3339) {
        fakes.clock->set_wall(*parse_rfc3339(rfc3339));
    }

    FakePorts fakes;
    FakeShell shell;
    // Declared after the fakes and the shell, so it is destroyed before them and never outlives
    // the ports it was built on.
    std::unique_ptr<App> app = fakes.make_app();
    std::vector<std::string> fired_log;
};

using Ids = std::vector<std::string>;

TEST_F(Conditions, ARepeatingTimerRestartsFromWhenItRanAndRunsAgain) {
    Rule rule = timer_rule("t", 1, fakes.clock->now(),
                           {action("close", "a.exe"), action("start", "b.exe", 20)});
    rule.Repeat = true;
    AppInternals::rules(*app) = {rule};

    // The timer lasts exactly 60 seconds, so this also shows that a countdown standing at zero
    // fires and need not be overshot.
    fakes.clock->advance(std::chrono::seconds(60));
    const Time ran_at = fakes.clock->now();
    EXPECT_EQ(pass_and_see(), Ids{"t"});
    // It is waiting again, counting from the moment it ran, not from the end of its run.
    EXPECT_EQ(AppInternals::rules(*app)[0].Status, "active");
    EXPECT_EQ(AppInternals::rules(*app)[0].CreatedAt, ran_at);
    // The run used up 20 seconds waiting before its second action. Counted from ran_at, 60 - 20
    // leaves 40 seconds; counted from the end of the run it would be the full 60'000.
    EXPECT_EQ(app->GetRemainingTime("t")->remaining, 40'000);
    EXPECT_EQ(testing::messages(AppInternals::log(*app)).back(), "Все действия выполнены успешно");

    // Frozen and thawed in between: the freeze is added back.
    app->ToggleRule("t");
    fakes.clock->advance(std::chrono::minutes(10));
    EXPECT_EQ(pass_and_see(), Ids{});
    app->ToggleRule("t");
    EXPECT_TRUE(AppInternals::rules(*app)[0].PausedAt.empty());
    // About 40 seconds were left when the rule was frozen, and the ten frozen minutes do not
    // count. After 35 more seconds some 5 remain, so the pass stays quiet; the next 6 go past the
    // end. Without the freeze being added back, the rule would have fired at the first pass after
    // the thaw.
    fakes.clock->advance(std::chrono::seconds(35));
    EXPECT_EQ(pass_and_see(), Ids{});
    fakes.clock->advance(std::chrono::seconds(6));
    EXPECT_EQ(pass_and_see(), Ids{"t"});
    // Each run starts the count afresh: no freeze is carried into the next one.
    EXPECT_TRUE(AppInternals::rules(*app)[0].PausedAt.empty());
    EXPECT_EQ(AppInternals::rules(*app)[0].TotalPausedSeconds, 0);
    // The same 40 seconds as after the first run. A leftover freeze of ten minutes in
    // TotalPausedSeconds would show up here as a far larger figure.
    EXPECT_EQ(app->GetRemainingTime("t")->remaining, 40'000);

    std::vector<Rule> saved;
    // Reads back what reached the fake disk, so a restart would also find the rule repeating and
    // waiting, not completed.
    decode_rules_file(fakes.files->files.at(AppInternals::configPath(*app)), saved);
    EXPECT_TRUE(saved.at(0).Repeat);
    EXPECT_EQ(saved.at(0).Status, "active");
}

TEST_F(Conditions, AFailedRepeatingRuleWaitsAgainAndTheLogSaysItFailed) {
    Rule rule = timer_rule("t", 1, fakes.clock->now(), {action("close", "a.exe")});
    rule.Repeat = true;
    AppInternals::rules(*app) = {rule};
    // A single failing answer is queued, so the first run fails and the second gets the fake's
    // ordinary result. That lets one test show both the error and that a failure does not stop the
    // repetition.
    fakes.programs->answer({CommandResult{std::nullopt, 128, "not found"}});
    fakes.clock->advance(std::chrono::seconds(60));
    pass();
    EXPECT_EQ(AppInternals::rules(*app)[0].Status, "active");
    EXPECT_EQ(AppInternals::log(*app).back().Level, "error");
    fakes.clock->advance(std::chrono::seconds(60));
    pass();
    EXPECT_EQ(testing::messages(AppInternals::log(*app)).back(), "Все действия выполнены успешно");
}

TEST_F(Conditions, ARepeatingScheduleFiresOnItsWeekdaysOnceInItsMinute) {
    Rule weekdays = schedule_rule("weekdays", "23:30", {action("close", "weekdays.exe")});
    weekdays.Repeat = true;
    // Days are numbered from Monday as 1 to Sunday as 7. The daily rule below leaves the list
    // empty, which means every day, while 0 and 8 match no day at all and must not be read as "no
    // restriction".
    weekdays.Days = {1, 2, 3, 4, 5};
    Rule daily = schedule_rule("daily", "23:30", {action("close", "daily.exe")});
    daily.Repeat = true;
    Rule no_such_day = schedule_rule("never", "23:30", {action("close", "never.exe")});
    no_such_day.Repeat = true;
    no_such_day.Days = {0, 8};
    AppInternals::rules(*app) = {weekdays, daily, no_such_day};
    const struct {
        const char* day;
        int weekdays;
    } days[] = {
        {"2026-03-13", 1}, // a Friday
        {"2026-03-14", 0}, // Saturday
        {"2026-03-15", 0}, // Sunday
        {"2026-03-16", 1}, // Monday
    };
    int weekdays_total = 0;
    int daily_total = 0;
    for (const auto& day : days) {
        SCOPED_TRACE(day.day);
        // Starting at 23:29:52, the sixteen passes reach 23:31:07. The first two come before the
        // minute, twelve fall inside it (23:30:02 to 23:30:57) and two come after, so a rule that
        // merely compared hour and minute would fire twelve times.
        set_local_time(std::string(day.day) + "T23:29:52+03:00");
        // A pass every five seconds across the whole minute and beyond.
        for (int i = 0; i < 16; ++i) {
            pass_and_see();
            fakes.clock->advance(std::chrono::seconds(5));
        }
        // The totals run on because fired() counts from the start of the test. The weekday rule
        // should stand at 1, 1, 1, 2 after the four days, and the daily one at 1, 2, 3, 4.
        weekdays_total += day.weekdays;
        daily_total += 1;
        EXPECT_EQ(fired("weekdays"), weekdays_total);
        EXPECT_EQ(fired("daily"), daily_total);
    }
    EXPECT_EQ(fired("never"), 0);
    EXPECT_EQ(AppInternals::rules(*app)[0].Status, "active");
}

TEST_F(Conditions, AOnceOnlyScheduleWithDaysWaitsForAMatchingDay) {
    Rule rule = schedule_rule("s", "07:05", {action("close", "s.exe")});
    rule.Days = {7};
    AppInternals::rules(*app) = {rule};
    set_local_time("2026-03-14T07:05:00+03:00"); // Saturday
    // The time matches to the second but the day does not. The rule must stay active here: being
    // once-only, it would be spent on the wrong day if a mismatch completed it.
    pass();
    EXPECT_EQ(AppInternals::rules(*app)[0].Status, "active");
    set_local_time("2026-03-15T07:05:10+03:00"); // Sunday
    pass();
    // Still inside 07:05, so only the completed status keeps this second pass from running the
    // action again. The single program call below confirms it.
    pass();
    EXPECT_EQ(AppInternals::rules(*app)[0].Status, "completed");
    EXPECT_EQ(fakes.programs->calls().size(), 1u);
}

TEST_F(Conditions, IdleFiresAfterItsMinutesAndARepeatingOneReArmsAfterActivity) {
    Rule once = rule_waiting_for("once", "idle");
    // Twenty minutes are 1200 seconds, the boundary in the table: 1199 is too short and 1200 is
    // enough.
    once.TimerMinutes = 20;
    once.Actions = {action("close", "once.exe")};
    Rule again = once;
    again.ID = "again";
    again.Repeat = true;
    again.Actions = {action("close", "again.exe")};
    AppInternals::rules(*app) = {once, again};
    // Each row is one pass with the idle time it reads. After firing at 1200 the repeating rule
    // stays quiet at 1205 and 5000, since that is the same stretch of absence. The reading of 3
    // re-arms it, so 1201 fires again, and 2 followed by 1300 does so once more. The once-only
    // rule is completed after the first firing and takes no further part.
    const struct {
        std::int64_t idle_seconds;
        Ids fired;
    } passes[] = {
        {0, {}},           {1199, {}},        {1200, {"once", "again"}},
        {1205, {}},                 // still idle: nothing new happened
        {5000, {}},        {3, {}}, // the user was back
        {1100, {}},        {1201, {"again"}}, {2, {}},
        {1300, {"again"}},
    };
    for (const auto& p : passes) {
        SCOPED_TRACE(p.idle_seconds);
        fakes.idle->seconds = p.idle_seconds;
        EXPECT_EQ(pass_and_see(), p.fired);
    }
    EXPECT_EQ(AppInternals::rules(*app)[0].Status, "completed");
    EXPECT_EQ(AppInternals::rules(*app)[1].Status, "active");
}

TEST_F(Conditions, AProgramStartingOrEndingBetweenTwoPassesFiresItsRule) {
    Rule start = rule_waiting_for("start", "process_start");
    start.EventProcess = "game.exe";
    start.Repeat = true;
    start.Actions = {action("close", "start.exe")};
    Rule exit = rule_waiting_for("exit", "process_exit");
    exit.EventProcess = "game.exe";
    exit.Repeat = true;
    exit.Actions = {action("close", "exit.exe")};
    Rule nameless = rule_waiting_for("nameless", "process_start");
    nameless.Actions = {action("close", "nameless.exe")};
    AppInternals::rules(*app) = {start, exit, nameless};
    using Listing = testing::FakeProcesses::Listing;
    const std::vector<std::string> with_game = {"explorer.exe", "game.exe"};
    const std::vector<std::string> without = {"explorer.exe"};
    // The rows depend on their order, because each pass is compared with what was known before it.
    // The first listing only sets the starting point. A failed listing is not an empty one: it
    // fires no exit and leaves the last known state in place, so the game appearing in the final
    // row still counts as a start against the row where it was gone.
    const struct {
        const char* what;
        Listing listing;
        Ids fired;
    } passes[] = {
        {"running when the program starts: not a start", with_game, {}},
        {"still running", with_game, {}},
        {"ended", without, {"exit"}},
        {"still gone", without, {}},
        {"started, in other letters", std::vector<std::string>{"GAME.EXE"}, {"start"}},
        {"ended at the next pass", without, {"exit"}},
        {"the listing failed: nothing is known", std::nullopt, {}},
        {"started while the listing failed", with_game, {"start"}},
    };
    for (const auto& p : passes) {
        SCOPED_TRACE(p.what);
        fakes.processes->set(p.listing);
        EXPECT_EQ(pass_and_see(), p.fired);
    }
    // An empty EventProcess matches no program. Were it taken as "any program", this rule would
    // have fired along with the game.
    EXPECT_EQ(fired("nameless"), 0);
}

TEST_F(Conditions, AProgramThatComesAndGoesBetweenTwoPassesIsNotSeen) {
    Rule start = rule_waiting_for("start", "process_start");
    start.EventProcess = "blink.exe";
    Rule exit = rule_waiting_for("exit", "process_exit");
    exit.EventProcess = "blink.exe";
    AppInternals::rules(*app) = {start, exit};
    // The fake listing is untouched, so both passes see the same programs. Starts and exits are
    // found by comparing listings, and a program that lived only between two of them leaves no
    // trace to compare.
    pass();
    // Started and ended again before the next pass looked.
    pass();
    EXPECT_EQ(AppInternals::rules(*app)[0].Status, "active");
    EXPECT_EQ(AppInternals::rules(*app)[1].Status, "active");
}

TEST_F(Conditions, ARuleCreatedWhileItsProgramRunsDoesNotTakeItForAStart) {
    fakes.processes->set(std::vector<std::string>{"game.exe"});
    // This pass runs while there are no rules yet, so the new rule cannot rely on its program
    // having been noticed earlier. Its own first look has to become the starting point.
    pass();
    Rule start = rule_waiting_for("", "process_start");
    start.EventProcess = "game.exe";
    ASSERT_FALSE(app->CreateRule(start));
    pass();
    pass();
    EXPECT_EQ(AppInternals::rules(*app)[0].Status, "active");
    // The program has to be seen gone before its return counts as a start. Two passes are needed
    // for that, one for each state.
    fakes.processes->set(std::vector<std::string>{});
    pass();
    fakes.processes->set(std::vector<std::string>{"game.exe"});
    pass();
    EXPECT_EQ(AppInternals::rules(*app)[0].Status, "completed");
}

TEST_F(Conditions, ALoadHeldForItsMinutesFiresAndAnInterruptionStartsTheCountAgain) {
    using Figure = std::optional<double>;
    // With one minute to hold and passes 30 seconds apart, the condition must be true at 0, 30 and
    // 60 seconds, so an unbroken load fires at pass 3. In "cpu interrupted" the 80 at pass 4's
    // predecessor discards the first two passes; the count restarts at pass 4 and ends at pass 6.
    // An unknown reading interrupts in the same way. The threshold itself counts in both
    // directions: 90 for at or above, 20 for at or below.
    const struct {
        const char* name;
        const char* kind;
        bool below;
        double threshold;
        std::vector<Figure> figures; // one a pass, thirty seconds apart
        int firing_pass;             // counted from 1; 0 when it never fires
    } cases[] = {
        {"cpu at or above, held", "cpu", false, 90, {95, 90, 99}, 3},
        {"cpu interrupted", "cpu", false, 90, {95, 95, 80, 95, 95, 95}, 6},
        {"cpu below the threshold never counts", "cpu", false, 90, {50, 60, 70, 80}, 0},
        {"memory at or below, held", "memory", true, 20, {10, 20, 15}, 3},
        {"memory above while waiting for below", "memory", true, 20, {30, 30, 30, 30}, 0},
        {"network quiet after an unknown first reading",
         "network",
         true,
         50,
         {std::nullopt, 40, 40, 40},
         4},
        {"network reading lost in between",
         "network",
         true,
         50,
         {40, 40, std::nullopt, 40, 40, 40},
         6},
        {"network busy", "network", false, 1000, {1000, 2000, 1500}, 3},
        {"a kind of figure that does not exist", "disk", false, 0, {100, 100, 100, 100}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own ports and app, hiding the fixture's, so no held time or clock
        // position leaks from one case into the next.
        FakePorts fakes;
        auto app = fakes.make_app();
        Rule rule = rule_waiting_for("load", "resource");
        rule.ResourceType = c.kind;
        rule.ResourceBelow = c.below;
        rule.ResourceThreshold = c.threshold;
        rule.TimerMinutes = 1;
        AppInternals::rules(*app) = {rule};
        int fired_at = 0;
        for (std::size_t i = 0; i < c.figures.size() && fired_at == 0; ++i) {
            LoadFigures figures;
            // The conditional picks which field receives the figure; the others stay empty. The
            // "disk" case lands in the network field, so its figures of 100 also prove that an
            // unknown kind is not quietly treated as network.
            const std::string kind = c.kind;
            (kind == "cpu"      ? figures.cpu_percent
             : kind == "memory" ? figures.memory_percent
                                : figures.network_kbps) = c.figures[i];
            fakes.load->set(figures);
            AppInternals::run_pass(*app);
            // The rule does not repeat, so leaving "active" is the sign that it fired. The loop
            // then stops, which keeps the first firing pass in fired_at.
            if (AppInternals::rules(*app)[0].Status != "active")
                fired_at = static_cast<int>(i) + 1;
            fakes.clock->advance(std::chrono::seconds(30));
        }
        EXPECT_EQ(fired_at, c.firing_pass);
    }
}

TEST_F(Conditions, ARepeatingLoadRuleMustBeHeldAgainBeforeItFiresAgain) {
    Rule rule = rule_waiting_for("load", "resource");
    rule.ResourceType = "cpu";
    rule.ResourceThreshold = 80;
    rule.TimerMinutes = 1;
    rule.Repeat = true;
    AppInternals::rules(*app) = {rule};
    LoadFigures busy;
    busy.cpu_percent = 100;
    fakes.load->set(busy);
    std::vector<int> firing_passes;
    for (int i = 1; i <= 7; ++i) {
        if (!pass_and_see().empty())
            firing_passes.push_back(i);
        fakes.clock->advance(std::chrono::seconds(30));
    }
    // The first minute spans passes 1 to 3. Firing drops the held time, so the next count begins
    // at pass 4 and is full at pass 6. Counting on from the firing itself would give pass 5
    // instead.
    EXPECT_EQ(firing_passes, (std::vector<int>{3, 6}));
}

TEST_F(Conditions, ChecksReadOnlyWhatTheRulesNeed) {
    // Neither rule comes due in this pass, and both need nothing but the clock, so no other port
    // should be touched.
    AppInternals::rules(*app) = {timer_rule("t", 10, fakes.clock->now()),
                                 schedule_rule("s", "07:05")};
    pass();
    EXPECT_EQ(fakes.processes->calls, 0);
    EXPECT_EQ(fakes.load->reads, 0);
    EXPECT_EQ(fakes.idle->calls, 0);

    Rule start = rule_waiting_for("p", "process_start");
    start.EventProcess = "a.exe";
    Rule exit = rule_waiting_for("q", "process_exit");
    exit.EventProcess = "b.exe";
    Rule cpu = rule_waiting_for("c", "resource");
    cpu.ResourceType = "cpu";
    Rule memory = rule_waiting_for("m", "resource");
    memory.ResourceType = "memory";
    AppInternals::rules(*app) = {start, exit, cpu, memory};
    pass();
    // Two rules watch programs and two watch the load, yet each port is read once. Rules checked
    // in the same pass therefore judge the same snapshot.
    EXPECT_EQ(fakes.processes->calls, 1);
    EXPECT_EQ(fakes.load->reads, 1);
}

TEST(ConditionsWithoutTheLoadPort, AResourceRuleNeverFires) {
    FakePorts fakes;
    Ports ports = fakes.ports();
    // The port has to be removed before the App is built from the set. With no figures to read,
    // the load counts as unknown however much time passes, and the passes must also get by without
    // the port.
    ports.load = nullptr;
    App app(ports);
    Rule rule = rule_waiting_for("load", "resource");
    rule.ResourceType = "cpu";
    AppInternals::rules(app) = {rule};
    for (int i = 0; i < 3; ++i) {
        AppInternals::run_pass(app);
        fakes.clock->advance(std::chrono::minutes(5));
    }
    EXPECT_EQ(AppInternals::rules(app)[0].Status, "active");
}

// Switching off, the pause of the automation and the pause on activity hold every condition.
TEST_F(Conditions, TheSwitchesAndThePauseOnActivityHoldEveryCondition) {
    Rule start = rule_waiting_for("start", "process_start");
    start.EventProcess = "game.exe";
    start.PauseOnActivity = true;
    start.Actions = {action("close", "start.exe")};
    Rule idle = rule_waiting_for("idle", "idle");
    idle.TimerMinutes = 1;
    idle.Enabled = false;
    idle.Actions = {action("close", "idle.exe")};
    AppInternals::rules(*app) = {start, idle};

    // Five seconds of idle time mean the user is active. This first pass also records a listing
    // without the game, so that its appearance next is a real start.
    fakes.idle->seconds = 5;
    pass();
    fakes.processes->set(std::vector<std::string>{"game.exe"});
    // The user is busy: the start is remembered, not acted on.
    EXPECT_EQ(pass_and_see(), Ids{});
    fakes.processes->set(std::vector<std::string>{});
    EXPECT_EQ(pass_and_see(), Ids{});
    app->ToggleRunning();
    fakes.idle->seconds = 500;
    EXPECT_EQ(pass_and_see(), Ids{});
    app->ToggleRunning();
    // Resuming looks afresh: what happened before the pause does not count.
    EXPECT_EQ(pass_and_see(), Ids{});
    // The start is noticed while the user is active, with 10 seconds idle, and is held back. At
    // 130 seconds it is released, although the listing has not changed since.
    fakes.processes->set(std::vector<std::string>{"game.exe"});
    fakes.idle->seconds = 10;
    EXPECT_EQ(pass_and_see(), Ids{});
    fakes.idle->seconds = 130;
    EXPECT_EQ(pass_and_see(), Ids{"start"});
    // The switched-off idle rule never fired, though the user was away long enough.
    EXPECT_EQ(fired("idle"), 0);
}

} // namespace
} // namespace morvenhalt
