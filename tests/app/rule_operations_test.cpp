// The operations through which the page manages rules: what each changes, saves and records,
// the freeze bookkeeping of timers, and the timer figures.

#include "app_internals.h"
#include "fakes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace morvenhalt {
namespace {

using testing::action;
using testing::AppInternals;
using testing::FakePorts;
using testing::messages;
using testing::schedule_rule;
using testing::stored_time;
using testing::timer_rule;

// The fake clock's start, 2026-03-14T09:26:53.5+03:00, and texts around it.
constexpr const char* kNowWholeSeconds = "2026-03-14T09:26:53+03:00";
// A freeze is stored as text with whole seconds. One that begins now is therefore written half a
// second early, which is where the extra 500 ms in several tests below come from.
constexpr const char* kEarlierFreeze = "2026-03-14T09:20:00+03:00"; // 413.5 s before now

// Tests plant rules directly in the app's memory, call one operation, and then look at three
// places: the rules in memory, the file in the fake storage and the log. The clock stands still
// unless a test moves it, so times can be compared exactly.
class RuleOperations : public ::testing::Test {
  protected:
    // Reads back the last saved rules file, so it shows what a restart would find. If nothing was
    // saved yet, at() throws and the test fails.
    std::vector<Rule> stored_rules() {
        std::vector<Rule> rules;
        decode_rules_file(fakes.files->files.at(AppInternals::configPath(*app)), rules);
        return rules;
    }
    // One text for the whole list, which lets a test show that no field of any rule has changed.
    std::string rules_text() { return encode_rules(rules(), JsonLayout::Compact).value(); }
    // Which file each save wrote, in order: "rules" or "log".
    std::vector<std::string> saves() {
        std::vector<std::string> names;
        for (const std::string& path : fakes.files->writes)
            names.push_back(path == AppInternals::configPath(*app) ? "rules"
                            : path == AppInternals::logPath(*app)  ? "log"
                                                                   : path);
        return names;
    }
    void forget_saves() {
        fakes.files->writes.clear();
        log().clear();
    }
    // Moves the fake clock without waiting. The count is turned into whole nanoseconds, so 0.001
    // becomes 1,000,000.
    void seconds(double count) {
        fakes.clock->advance(std::chrono::nanoseconds(static_cast<std::int64_t>(count * 1e9)));
    }
    // Milliseconds left at the present fake time. The index is checked: at() throws if the rule is
    // not there.
    double remaining(std::size_t index = 0) {
        return AppInternals::getRuleRemaining(*app, rules().at(index));
    }

    // The app is built from the fakes and must be destroyed before them, so this order of members
    // matters.
    FakePorts fakes;
    std::unique_ptr<App> app = fakes.make_app();
    // A reference to the app's own list, not a copy. A reference to one of its rules ends when an
    // operation adds a rule and the vector moves its elements.
    std::vector<Rule>& rules() { return AppInternals::rules(*app); }
    std::vector<LogEntry>& log() { return AppInternals::log(*app); }
};

// The page's values for ID, creation time, status and switch are deliberately wrong here, so each
// has to be replaced, while the condition, actions and unused fields such as EventProcess pass
// through.
TEST_F(RuleOperations, CreateRuleSetsItsOwnFourFieldsKeepsTheRestSavesThenLogs) {
    Rule incoming = timer_rule("page-id", 15, stored_time("2020-01-01T00:00:00Z"),
                               {action("close", "a.exe"), action("start", "b.exe", 2)});
    incoming.Status = "completed";
    incoming.Enabled = false;
    incoming.PauseOnActivity = true;
    incoming.EventProcess = "kept";
    ASSERT_EQ(app->CreateRule(incoming), std::nullopt);

    ASSERT_EQ(rules().size(), 1u);
    const Rule& rule = rules()[0];
    // The id is the creation instant in nanoseconds since 1970: 09:26:53.5 at +03:00 is
    // 1773469613.5 s.
    EXPECT_EQ(rule.ID, "rule_1773469613500000000");
    EXPECT_EQ(format_rfc3339_fraction(rule.CreatedAt), "2026-03-14T09:26:53.5+03:00");
    EXPECT_EQ(rule.Status, "active");
    EXPECT_TRUE(rule.Enabled);
    EXPECT_EQ(rule.Condition, "timer");
    EXPECT_EQ(rule.TimerMinutes, 15);
    EXPECT_TRUE(rule.PauseOnActivity);
    EXPECT_EQ(rule.EventProcess, "kept");
    EXPECT_EQ(rule.Actions, incoming.Actions);
    EXPECT_EQ(rule.PausedAt, "");
    // 15 minutes of 60,000 ms each. The full length shows that the timer counts from the new
    // creation time, not from the one in 2020 that was passed in.
    EXPECT_EQ(remaining(), 900'000);

    // The rule is on disk before the log says that it was created.
    EXPECT_EQ(saves(), (std::vector<std::string>{"rules", "log"}));
    EXPECT_EQ(stored_rules().at(0).ID, rule.ID);
    ASSERT_EQ(log().size(), 1u);
    EXPECT_EQ(log()[0].Message, "Создано правило: Закрыть a.exe → Запустить b.exe");
    EXPECT_EQ(log()[0].Level, "success");
}

// The clock does not move between these calls, so an id made from the time alone would repeat.
// Operations find a rule by its id, and a repeated one would make the later rule unreachable.
TEST_F(RuleOperations, RulesMadeAtTheSameInstantStillGetDifferentIdsInListOrder) {
    for (int i = 0; i < 3; ++i)
        app->CreateRule(schedule_rule("", "07:05"));
    ASSERT_EQ(rules().size(), 3u);
    EXPECT_EQ(rules()[0].ID, "rule_1773469613500000000");
    EXPECT_NE(rules()[1].ID, rules()[0].ID);
    EXPECT_NE(rules()[2].ID, rules()[1].ID);
    app->DuplicateRule(rules()[0].ID);
    EXPECT_NE(rules()[3].ID, rules()[2].ID);
}

// The ids come close to real ones: another case, a trailing space, a mere prefix, and none at all.
// Just an exact match may count, and the operation has to return its error before it saves or
// logs.
TEST_F(RuleOperations, AnUnknownIdChangesNothingSavesNothingAndLogsNothing) {
    rules() = {timer_rule("rule_1", 5, fakes.clock->now(), {action("close", "a.exe")}),
               schedule_rule("rule_2", "07:05")};
    const std::string before = rules_text();
    const std::function<Error(const std::string&)> operations[] = {
        [&](const std::string& id) {
            Rule edit = schedule_rule(id, "08:00");
            return app->UpdateRule(edit);
        },
        [&](const std::string& id) { return app->DeleteRule(id); },
        [&](const std::string& id) { return app->DuplicateRule(id); },
        [&](const std::string& id) { return app->ToggleRule(id); },
    };
    for (const auto& operation : operations) {
        for (const char* id : {"rule_3", "", "RULE_1", "rule_1 ", "rule_"}) {
            SCOPED_TRACE(id);
            EXPECT_EQ(operation(id), std::optional<std::string>("правило не найдено"));
            EXPECT_EQ(rules_text(), before);
            EXPECT_TRUE(fakes.files->writes.empty());
            EXPECT_TRUE(log().empty());
        }
    }
}

// Equal ids can come from a file edited by hand. The search stops at the first match, so the
// toggle leaves the second rule on, and the deletion removes one rule and leaves the one of 7
// minutes.
TEST_F(RuleOperations, TheFirstRuleWithTheIdIsTheOneChanged) {
    rules() = {timer_rule("same", 5, fakes.clock->now()),
               timer_rule("same", 7, fakes.clock->now())};
    ASSERT_EQ(app->ToggleRule("same"), std::nullopt);
    EXPECT_FALSE(rules()[0].Enabled);
    EXPECT_TRUE(rules()[1].Enabled);
    ASSERT_EQ(app->DeleteRule("same"), std::nullopt);
    ASSERT_EQ(rules().size(), 1u);
    EXPECT_EQ(rules()[0].TimerMinutes, 7);
}

// An edit replaces the editable fields and does not merge them: what the page leaves empty becomes
// empty, so the old process name, resource limit and event do not survive a change of condition.
TEST_F(RuleOperations, UpdateRuleTakesTheEditedFieldsAndLogsTheIncomingActions) {
    Rule old = timer_rule("r", 5, stored_time("2026-03-01T10:00:00Z"), {action("close", "a.exe")});
    old.ProcessName = "old.exe";
    old.ResourceType = "cpu";
    old.ResourceThreshold = 80;
    old.EventProcess = "old";
    rules() = {schedule_rule("other", "06:00"), old};

    Rule edit; // what the page sends: no status, no times, no switch
    edit.ID = "r";
    edit.Condition = "schedule";
    edit.ScheduleTime = "21:30";
    edit.PauseOnActivity = true;
    edit.Actions = {action("start", "b.exe"), action("monitor_off", "", 3)};
    ASSERT_EQ(app->UpdateRule(edit), std::nullopt);

    ASSERT_EQ(rules().size(), 2u);
    // The rule keeps its place in the list, second after "other".
    const Rule& rule = rules()[1];
    EXPECT_EQ(rule.ID, "r");
    EXPECT_EQ(rule.Condition, "schedule");
    EXPECT_EQ(rule.ScheduleTime, "21:30");
    EXPECT_EQ(rule.TimerMinutes, 0);
    EXPECT_TRUE(rule.PauseOnActivity);
    EXPECT_EQ(rule.Actions, edit.Actions);
    EXPECT_EQ(rule.ProcessName, "");
    EXPECT_EQ(rule.ResourceType, "");
    EXPECT_EQ(rule.ResourceThreshold, 0);
    EXPECT_EQ(rule.EventProcess, "");
    EXPECT_EQ(rules()[0].ScheduleTime, "06:00");

    EXPECT_EQ(saves(), (std::vector<std::string>{"rules", "log"}));
    EXPECT_EQ(stored_rules().at(1).ScheduleTime, "21:30");
    // The log names the new actions, since the description comes from the edit and not from the
    // old a.exe.
    EXPECT_EQ(messages(log()),
              (std::vector<std::string>{"Изменено правило: Запустить b.exe → Выкл. монитор"}));
    EXPECT_EQ(log()[0].Level, "success");
}

// The choice for what the page does not send: an edited rule runs as edited from the moment of
// the edit, a finished one becomes active again, the switch is kept, and a timer that is switched
// off, or edited while the automation is paused, starts frozen.
TEST_F(RuleOperations, AnEditedRuleRunsAsEditedFromNow) {
    const struct {
        const char* name;
        const char* status;
        bool enabled;
        bool running;
        const char* condition;
        const char* paused_after;
    } cases[] = {
        {"active timer", "active", true, true, "timer", ""},
        {"completed timer", "completed", true, true, "timer", ""},
        {"failed schedule", "failed", true, true, "schedule", ""},
        {"disabled timer", "active", false, true, "timer", kNowWholeSeconds},
        {"disabled finished timer", "completed", false, true, "timer", kNowWholeSeconds},
        {"timer while paused", "active", true, false, "timer", kNowWholeSeconds},
        {"schedule while paused", "active", true, false, "schedule", ""},
        {"disabled schedule", "active", false, true, "schedule", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rule old = timer_rule("r", 5, stored_time("2026-03-01T10:00:00Z"));
        old.Status = c.status;
        old.Enabled = c.enabled;
        // An old freeze and 42 paused seconds are planted in each case, so a pass proves that the
        // edit clears them. Left in place, they would lengthen the new timer.
        old.PausedAt = kEarlierFreeze;
        old.TotalPausedSeconds = 42;
        rules() = {old};
        // The flag is set directly. Going through ToggleRunning would freeze or release the rule
        // before the edit and spoil the starting state.
        AppInternals::isRunning(*app) = c.running;

        Rule edit;
        edit.ID = "r";
        edit.Condition = c.condition;
        edit.TimerMinutes = 20;
        edit.ScheduleTime = "07:05";
        ASSERT_EQ(app->UpdateRule(edit), std::nullopt);

        const Rule& rule = rules()[0];
        EXPECT_EQ(rule.Status, "active");
        EXPECT_EQ(rule.Enabled, c.enabled);
        EXPECT_EQ(format_rfc3339_fraction(rule.CreatedAt), "2026-03-14T09:26:53.5+03:00");
        // A disabled or paused timer gets a new freeze at the present second in place of the
        // earlier one. A schedule has no running time to stop, so its freeze is empty in either
        // state.
        EXPECT_EQ(rule.PausedAt, c.paused_after);
        EXPECT_EQ(rule.TotalPausedSeconds, 0);
        // With a freeze the elapsed time is 09:26:53 minus 09:26:53.5, or -0.5 s, so 1,200,000 ms
        // become 1,200,500.
        if (std::string(c.condition) == "timer") {
            // A freeze written now counts from the start of this second.
            EXPECT_EQ(remaining(), 20 * 60'000 + (rule.PausedAt.empty() ? 0 : 500));
        }
    }
}

// The edit comes 30 s into the pause and starts a new freeze of its own. The next 600 s do not
// count. On resuming, 600.5 s are added to the paused total, so 10 s later the elapsed time is 610
// - 600.5 = 9.5 s and 50,500 ms are left.
TEST_F(RuleOperations, ATimerEditedWhilePausedStartsItsWholeLengthWhenResumed) {
    rules() = {timer_rule("r", 5, stored_time("2026-03-01T10:00:00Z"))};
    app->ToggleRunning();
    seconds(30);
    Rule edit = timer_rule("r", 1, Time{});
    ASSERT_EQ(app->UpdateRule(edit), std::nullopt);
    seconds(600);
    EXPECT_EQ(remaining(), 60'000 + 500);
    app->ToggleRunning();
    EXPECT_EQ(rules()[0].PausedAt, "");
    seconds(10);
    EXPECT_EQ(remaining(), 50'000 + 500);
}

// Two separate things can hold a timer, its own switch and the pause of the automation. Resuming
// the automation must not release a rule that its switch still holds.
TEST_F(RuleOperations, ADisabledTimerEditedStaysFrozenUntilSwitchedOn) {
    Rule old = timer_rule("r", 5, fakes.clock->now());
    old.Enabled = false;
    rules() = {old};
    ASSERT_EQ(app->UpdateRule(timer_rule("r", 2, Time{})), std::nullopt);
    seconds(3600);
    app->ToggleRunning(); // pausing and resuming leaves a disabled rule alone
    app->ToggleRunning();
    EXPECT_EQ(remaining(), 120'000 + 500);
    // Switching the rule on ends the freeze and counts the hour as paused, so just the 20 s after
    // it are taken from the 120,500 ms.
    app->ToggleRule("r");
    seconds(20);
    EXPECT_EQ(remaining(), 100'000 + 500);
}

// The order is the reverse of the other operations: the log entry is written first, while the rule
// can still be described, and the rules file after the removal.
TEST_F(RuleOperations, DeleteRuleLogsWhileTheRuleIsStillListedThenSaves) {
    rules() = {schedule_rule("a", "01:00", {action("close", "a.exe")}),
               schedule_rule("b", "02:00", {action("close", "b.exe"), action("monitor_off")}),
               schedule_rule("c", "03:00")};
    std::vector<std::size_t> rules_listed_at_save;
    // Called during each save, so it sees the list as it stands at that moment: three rules when
    // the log is written and two when the rules file is.
    fakes.files->on_write = [&](const std::string&, const std::string&) {
        rules_listed_at_save.push_back(rules().size());
    };
    ASSERT_EQ(app->DeleteRule("b"), std::nullopt);

    EXPECT_EQ(saves(), (std::vector<std::string>{"log", "rules"}));
    EXPECT_EQ(rules_listed_at_save, (std::vector<std::size_t>{3, 2}));
    EXPECT_EQ(messages(log()),
              (std::vector<std::string>{"Удалено правило: Закрыть b.exe → Выкл. монитор"}));
    EXPECT_EQ(log()[0].Level, "warning");
    // Read through the public call, which shows that the neighbours keep their order once the
    // middle rule is gone.
    const auto listed = app->GetRules();
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].ID, "a");
    EXPECT_EQ(listed[1].ID, "c");
    EXPECT_EQ(stored_rules().size(), 2u);
}

// The source is finished, disabled, frozen and has paused time, and the copy must inherit none of
// that. What the user chose, such as the actions, length and pause on activity, is carried over.
TEST_F(RuleOperations, DuplicateRuleOfACompletedTimerAppendsAFreshCopy) {
    Rule source = timer_rule("src", 15, stored_time("2026-03-01T10:00:00Z"),
                             {action("close", "a.exe"), action("start", "b.exe", 5)});
    source.Status = "completed";
    source.Enabled = false;
    source.PauseOnActivity = true;
    source.PausedAt = kEarlierFreeze;
    source.TotalPausedSeconds = 17;
    source.ProcessName = "carried";
    rules() = {source, schedule_rule("after", "07:05")};
    // Taken before the call, so the comparison below covers the whole source rule and not selected
    // fields.
    const std::string source_text = encode_rule(source, JsonLayout::Compact).value();

    ASSERT_EQ(app->DuplicateRule("src"), std::nullopt);

    ASSERT_EQ(rules().size(), 3u);
    EXPECT_EQ(encode_rule(rules()[0], JsonLayout::Compact), source_text);
    // The copy goes to the end of the list, not next to its source.
    EXPECT_EQ(rules()[1].ID, "after");
    const Rule& copy = rules()[2];
    EXPECT_EQ(copy.ID, "rule_1773469613500000000");
    EXPECT_EQ(copy.Status, "active");
    EXPECT_TRUE(copy.Enabled);
    EXPECT_EQ(copy.PausedAt, "");
    EXPECT_EQ(copy.TotalPausedSeconds, 0);
    EXPECT_EQ(format_rfc3339_fraction(copy.CreatedAt), "2026-03-14T09:26:53.5+03:00");
    EXPECT_EQ(copy.Actions, source.Actions);
    EXPECT_EQ(copy.TimerMinutes, 15);
    EXPECT_TRUE(copy.PauseOnActivity);
    EXPECT_EQ(copy.ProcessName, "carried");
    // The whole 15 minutes again. With the creation time of the source the timer would have run
    // out long ago.
    EXPECT_EQ(remaining(2), 900'000);

    EXPECT_EQ(saves(), (std::vector<std::string>{"rules", "log"}));
    EXPECT_EQ(messages(log()),
              (std::vector<std::string>{"Повторено правило: Закрыть a.exe → Запустить b.exe"}));
    EXPECT_EQ(log()[0].Level, "success");
}

// The action a row performs. Pause and Resume both call ToggleRunning and differ in the state the
// automation starts from.
enum class Toggle { Rule, Pause, Resume };

// Three rules stand behind the table. A freeze that has begun keeps its first start. Ending it
// adds its length to the total, here 5 + 413.5 = 418.5 s. A start that cannot be read is cleared
// and adds nothing.
TEST_F(RuleOperations, TheFreezeTransitionsRowByRow) {
    const struct {
        Toggle toggle;
        bool enabled_before;
        const char* paused_before;
        bool enabled_after;
        const char* paused_after;
        double total_paused_after;
    } rows[] = {
        // Switching the rule: a freeze begins now, or ends and is counted.
        {Toggle::Rule, true, "", false, kNowWholeSeconds, 5},
        {Toggle::Rule, true, kEarlierFreeze, false, kEarlierFreeze, 5},
        {Toggle::Rule, false, kEarlierFreeze, true, "", 5 + 413.5},
        {Toggle::Rule, false, "", true, "", 5},
        {Toggle::Rule, false, "not a time", true, "", 5},
        // Pausing and resuming the automation touches enabled rules only.
        {Toggle::Pause, true, "", true, kNowWholeSeconds, 5},
        {Toggle::Pause, true, kEarlierFreeze, true, kEarlierFreeze, 5},
        {Toggle::Resume, true, kEarlierFreeze, true, "", 5 + 413.5},
        {Toggle::Resume, true, "", true, "", 5},
        {Toggle::Resume, true, "not a time", true, "", 5},
        {Toggle::Pause, false, "", false, "", 5},
        {Toggle::Pause, false, kEarlierFreeze, false, kEarlierFreeze, 5},
        {Toggle::Resume, false, kEarlierFreeze, false, kEarlierFreeze, 5},
        {Toggle::Resume, false, "", false, "", 5},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(::testing::Message()
                     << static_cast<int>(row.toggle) << " enabled " << row.enabled_before
                     << " paused_at '" << row.paused_before << "'");
        Rule rule = timer_rule("r", 10, fakes.clock->now());
        rule.Enabled = row.enabled_before;
        rule.PausedAt = row.paused_before;
        rule.TotalPausedSeconds = 5;
        rules() = {rule};
        // ToggleRunning flips the flag, so a Resume row has to start from false and a Pause row
        // from true.
        AppInternals::isRunning(*app) = row.toggle != Toggle::Resume;
        if (row.toggle == Toggle::Rule)
            ASSERT_EQ(app->ToggleRule("r"), std::nullopt);
        else
            app->ToggleRunning();
        EXPECT_EQ(rules()[0].Enabled, row.enabled_after);
        EXPECT_EQ(rules()[0].PausedAt, row.paused_after);
        EXPECT_DOUBLE_EQ(rules()[0].TotalPausedSeconds, row.total_paused_after);
        // The file must agree with memory, or a restart in the middle of a freeze would bring back
        // the old state.
        EXPECT_EQ(stored_rules().at(0).PausedAt, row.paused_after);
    }
}

// The freeze fields belong to timers whose status is exactly "active"; "Active" with a capital
// does not count. Other rules are planted with a freeze that must come through untouched, and one
// schedule without a freeze must not gain one.
TEST_F(RuleOperations, OnlyActiveTimersHaveAFreeze) {
    std::vector<Rule> planted;
    for (const char* status : {"completed", "failed", "", "Active"}) {
        // The status also serves as the id, so a failure message tells which rule it was. One id
        // is therefore empty, and ToggleRule finds it like any other.
        Rule rule = timer_rule(status, 10, fakes.clock->now());
        rule.Status = status;
        planted.push_back(rule);
    }
    planted.push_back(schedule_rule("schedule", "07:05"));
    for (Rule& rule : planted) {
        rule.PausedAt = kEarlierFreeze;
        rule.TotalPausedSeconds = 5;
    }
    Rule unfrozen_schedule = schedule_rule("unfrozen", "07:05");
    planted.push_back(unfrozen_schedule);
    rules() = planted;
    const auto expect_freeze_fields_kept = [&] {
        for (std::size_t i = 0; i < planted.size(); ++i) {
            EXPECT_EQ(rules()[i].PausedAt, planted[i].PausedAt) << planted[i].ID;
            EXPECT_EQ(rules()[i].TotalPausedSeconds, planted[i].TotalPausedSeconds);
        }
    };
    // Two calls, so both the pause and the resume pass over these rules.
    app->ToggleRunning();
    app->ToggleRunning();
    expect_freeze_fields_kept();
    // Each rule is switched off and on again, which leaves it enabled at the end while the freeze
    // fields stay as planted.
    for (const Rule& rule : planted) {
        ASSERT_EQ(app->ToggleRule(rule.ID), std::nullopt);
        ASSERT_EQ(app->ToggleRule(rule.ID), std::nullopt);
    }
    expect_freeze_fields_kept();
    for (std::size_t i = 0; i < planted.size(); ++i)
        EXPECT_TRUE(rules()[i].Enabled);
}

// The entry describes the state after the switch, so the first call says that the rule is off.
// Each call saves the rules before it logs.
TEST_F(RuleOperations, ToggleRuleSavesThenLogsTheNewState) {
    rules() = {schedule_rule("r", "07:05", {action("close", "a.exe")})};
    app->ToggleRule("r");
    app->ToggleRule("r");
    EXPECT_EQ(saves(), (std::vector<std::string>{"rules", "log", "rules", "log"}));
    EXPECT_EQ(messages(log()), (std::vector<std::string>{"Правило Закрыть a.exe: выключено",
                                                         "Правило Закрыть a.exe: включено"}));
    EXPECT_EQ(log()[0].Level, "info");
}

// Here the log entry comes before the rules file, unlike in ToggleRule.
TEST_F(RuleOperations, TwoToggleRunningCallsPauseThenResumeEachLoggedThenSaved) {
    rules() = {timer_rule("r", 10, fakes.clock->now())};
    EXPECT_TRUE(app->IsRunning());
    app->ToggleRunning();
    EXPECT_FALSE(app->IsRunning());
    // Read between the two calls: the freeze is on disk while the pause lasts, so it does not
    // exist in memory alone.
    EXPECT_EQ(stored_rules().at(0).PausedAt, kNowWholeSeconds);
    app->ToggleRunning();
    EXPECT_TRUE(app->IsRunning());
    EXPECT_EQ(saves(), (std::vector<std::string>{"log", "rules", "log", "rules"}));
    EXPECT_EQ(messages(log()), (std::vector<std::string>{"Автоматизация приостановлена",
                                                         "Автоматизация возобновлена"}));
    EXPECT_EQ(log()[1].Level, "info");
    EXPECT_EQ(stored_rules().at(0).PausedAt, "");
}

// The freeze is the moment of the pause and does not depend on the rule: a timer with no creation
// time gets the same text as one made just now.
TEST_F(RuleOperations, PausingOneInstantForAllRules) {
    rules() = {timer_rule("a", 10, fakes.clock->now()), timer_rule("b", 3, Time{})};
    app->ToggleRunning();
    EXPECT_EQ(rules()[0].PausedAt, kNowWholeSeconds);
    EXPECT_EQ(rules()[1].PausedAt, kNowWholeSeconds);
}

// A failed save is reported in the log and not to the caller, and the change stays in memory.
// Saving the log fails as well and adds its own entry. Later failures of the same two files add no
// more, so two operations leave four messages.
TEST_F(RuleOperations, FailedWritesStillSucceedAndTheChangeHolds) {
    fakes.files->fail_writes = true;
    ASSERT_EQ(app->CreateRule(schedule_rule("", "07:05")), std::nullopt);
    ASSERT_EQ(app->ToggleRule(rules()[0].ID), std::nullopt);
    EXPECT_FALSE(app->GetRules().at(0).Enabled);
    EXPECT_EQ(
        messages(app->GetLogs()),
        (std::vector<std::string>{
            "Не удалось сохранить " + AppInternals::configPath(*app) + ": No space left on device",
            "Не удалось сохранить " + AppInternals::logPath(*app) + ": No space left on device",
            "Создано правило: ",
            "Правило : выключено",
        }));
    // Pausing saves the whole list, so the switch turned off while writes failed reaches the file
    // now. A later save makes up for a lost one.
    fakes.files->fail_writes = false;
    app->ToggleRunning();
    EXPECT_FALSE(stored_rules().at(0).Enabled);
}

// The page receives a copy, so changing it does not reach the app. The order is that of the list
// and not of the ids, and an empty list is encoded as [] and not as null.
TEST_F(RuleOperations, GetRulesIsACopyInListOrderAndEmptyIsAnEmptyArray) {
    EXPECT_TRUE(app->GetRules().empty());
    EXPECT_EQ(encode_rules(app->GetRules(), JsonLayout::Compact), "[]");
    rules() = {schedule_rule("b", "07:05"), schedule_rule("a", "06:00")};
    auto copy = app->GetRules();
    ASSERT_EQ(copy.size(), 2u);
    EXPECT_EQ(copy[0].ID, "b");
    copy[0].ID = "changed";
    EXPECT_EQ(rules()[0].ID, "b");
}

TEST_F(RuleOperations, VersionAndRunningFlag) {
    // The text the page shows and the numbers the window's automation info carries are one
    // version.
    EXPECT_EQ(app->GetAppVersion(), std::to_string(MORVENHALT_VERSION_MAJOR) + "." +
                                        std::to_string(MORVENHALT_VERSION_MINOR) + "." +
                                        std::to_string(MORVENHALT_VERSION_PATCH));
    EXPECT_TRUE(app->IsRunning());
}

// Uses the same fakes and planted rules, but asks through GetRemainingTime, which gives the text,
// percentage and milliseconds together.
class TimerFiguresTest : public RuleOperations {
  protected:
    // A missing result is recorded as a failure with its id, and empty figures are returned, so
    // the test goes on instead of throwing.
    TimerFigures figures(const std::string& id) {
        const auto result = app->GetRemainingTime(id);
        EXPECT_TRUE(result) << id;
        return result.value_or(TimerFigures{});
    }
};

// No figures at all is a different answer from a timer at zero, which still gives 00:00.
TEST_F(TimerFiguresTest, NoFiguresForAnUnknownIdOrARuleThatIsNoTimer) {
    rules() = {schedule_rule("s", "07:05")};
    EXPECT_EQ(app->GetRemainingTime("s"), std::nullopt);
    EXPECT_EQ(app->GetRemainingTime("missing"), std::nullopt);
    EXPECT_EQ(app->GetRemainingTime(""), std::nullopt);
}

// The search asks for the id and the timer condition together. Stopping at the first matching id
// would find the schedule and give nothing; instead the second rule answers with 2 minutes,
// 120,000 ms.
TEST_F(TimerFiguresTest, ARuleWithTheIdButAnotherConditionIsPassedOver) {
    rules() = {schedule_rule("same", "07:05"), timer_rule("same", 2, fakes.clock->now())};
    EXPECT_EQ(figures("same").total, 120'000);
}

// The text cuts seconds down and does not round: 59,999 ms show as 00:59 and 9,500 ms as 00:09.
// Minutes are not turned into hours, so 125 stay 125:00. An hour after a one-minute timer began,
// the remaining time is 0 and not negative. The percentage is remaining divided by total, as in
// 450,000 / 900,000 = 50.
TEST_F(TimerFiguresTest, FiguresAsThePageDrawsThem) {
    const struct {
        double minutes;
        double seconds_elapsed;
        const char* formatted;
        double percent;
        double remaining;
        double total;
    } cases[] = {
        {15, 0, "15:00", 100, 900'000, 900'000},
        {15, 450, "07:30", 50, 450'000, 900'000},
        {1, 0.001, "00:59", 59'999.0 / 60'000 * 100, 59'999, 60'000},
        {125, 0, "125:00", 100, 7'500'000, 7'500'000},
        {1, 60, "00:00", 0, 0, 60'000},
        {1, 3600, "00:00", 0, 0, 60'000},
        {0.5, 20.5, "00:09", 9'500.0 / 30'000 * 100, 9'500, 30'000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.minutes << " min after " << c.seconds_elapsed);
        rules() = {timer_rule("t", c.minutes, fakes.clock->now())};
        // The creation time was taken before the clock moves, so this is the elapsed time of the
        // timer.
        seconds(c.seconds_elapsed);
        const TimerFigures f = figures("t");
        EXPECT_EQ(f.formatted, c.formatted);
        EXPECT_DOUBLE_EQ(f.percent, c.percent);
        EXPECT_DOUBLE_EQ(f.remaining, c.remaining);
        EXPECT_DOUBLE_EQ(f.total, c.total);
    }
}

// Figures depend on the times and the length, not on status or switch, so the page can draw a
// finished or disabled timer too.
TEST_F(TimerFiguresTest, FinishedAndDisabledTimersStillHaveFigures) {
    Rule completed = timer_rule("completed", 10, fakes.clock->now());
    completed.Status = "completed";
    Rule disabled = timer_rule("disabled", 10, fakes.clock->now());
    disabled.Enabled = false;
    rules() = {completed, disabled};
    EXPECT_EQ(figures("completed").remaining, 600'000);
    EXPECT_EQ(figures("disabled").remaining, 600'000);
}

// A timer of no length only comes from a hand-edited file; its share is no number, so it shows
// as nothing left to run, and the remaining time still comes from the formula.
TEST_F(TimerFiguresTest, ATimerOfNoLengthGivesFiguresThePageCanDraw) {
    Rule rule = timer_rule("t", 0, fakes.clock->now());
    rules() = {rule};
    TimerFigures f = figures("t");
    EXPECT_EQ(f.percent, 0);
    EXPECT_EQ(f.total, 0);
    EXPECT_EQ(f.remaining, 0);
    EXPECT_EQ(f.formatted, "00:00");
    EXPECT_EQ(encode_timer_figures(f, JsonLayout::Compact),
              R"({"formatted":"00:00","percent":0,"remaining":0,"total":0})");

    // Paused time is taken from the elapsed time, which gives 0 - (0 - 30 s) = 30,000 ms left of a
    // total of 0. The share would be a division by zero, so it stays 0.
    rules()[0].TotalPausedSeconds = 30;
    f = figures("t");
    EXPECT_EQ(f.percent, 0);
    EXPECT_EQ(f.remaining, 30'000);
    EXPECT_EQ(f.formatted, "00:30");
}

// Lengths that only a hand-edited file can hold: the figures stay numbers JSON can carry and the
// text stays readable, however far they lie beyond any real timer.
TEST_F(TimerFiguresTest, AbsurdLengthsStillGiveFiguresThatEncode) {
    // The lengths fail in different ways. 1e17 minutes are 6e21 ms, more than a 64-bit integer
    // holds, and 1.7e308 minutes pass the largest double once turned into milliseconds. The
    // negative length must end at 0 and not below.
    for (const double minutes : {1e17, 1e20, 1e300, 1.7e308, -1e300}) {
        SCOPED_TRACE(minutes);
        Rule rule = timer_rule("t", minutes, fakes.clock->now());
        rules() = {rule};
        const TimerFigures f = figures("t");
        // JSON has no form for infinity or for a value that is no number, so each figure has to be
        // finite before it can be encoded.
        EXPECT_TRUE(std::isfinite(f.percent));
        EXPECT_TRUE(std::isfinite(f.remaining));
        EXPECT_TRUE(std::isfinite(f.total));
        EXPECT_GE(f.remaining, 0);
        EXPECT_TRUE(encode_timer_figures(f, JsonLayout::Compact)) << f.formatted;
        EXPECT_NE(f.formatted.find(':'), std::string::npos);
        // A minus sign in the text would mean that a huge count had wrapped round in an integer,
        // or that a negative length had got through.
        EXPECT_EQ(f.formatted.find('-'), std::string::npos) << f.formatted;
    }
}

} // namespace
} // namespace morvenhalt
