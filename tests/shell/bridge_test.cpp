// The bridge as the page meets it: one message in, one answer out, for every operation and for
// every way a message can be wrong.

#include "app_internals.h"
#include "bridge.h"
#include "call_pool.h"
#include "fakes.h"
#include "json_reader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>

namespace morvenhalt {
namespace {

using testing::AppFixture;
using testing::AppInternals;
using testing::FakeShell;
using testing::FakeTray;

// The search resumes after the inserted text, so a replacement that itself contains the searched
// string is not replaced again and the loop still ends. The searched string must not be empty: an
// empty one is found at each position and the text would grow without end.
void replace_all(std::string& text, const std::string& from, const std::string& to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

// Each test gets a started application on fakes, holding one timer rule, and a bridge whose
// launcher does the work on the calling thread. That is why most tests can compare an answer right
// after call(). Tests about queues and threads build a second bridge with a launcher of their own
// over the same application. The order of the members matters: the bridge's initialiser reads
// fixture.app, so the fixture has to be declared before it.
class BridgeTest : public ::testing::Test {
  protected:
    // The tray is handed over before Startup, and the rule is created through the application
    // object rather than the bridge, so a fault in the bridge can't spoil the starting state. The
    // tables count on this exact rule: the 15 minutes give "15:00" and 900000 ms in the answers,
    // and firefox.exe appears in the list of its actions.
    void SetUp() override {
        fixture.app->setTray(tray);
        fixture.app->Startup(&shell);
        Rule rule;
        rule.Condition = "timer";
        rule.TimerMinutes = 15;
        rule.Actions = {{"close", "firefox.exe", 0}};
        ASSERT_FALSE(fixture.app->CreateRule(rule));
        // The application gives the rule its id, so it is read back here and the tables write $ID
        // in its place.
        rule_id = fixture.app->GetRules().front().ID;
    }

    // Runs the call in place, so the answer is there when handle_message returns.
    std::string call(std::string message) {
        replace_all(message, "$ID", rule_id);
        std::vector<std::string> replies;
        // Replies are collected in a list and not in one string, so that a second answer to the
        // same message, or none at all, is noticed. Capturing the local list by reference works
        // because this launcher finishes the work before handle_message returns; a launcher that
        // defers work needs a list that lives longer.
        bridge.handle_message(message, [&](std::string reply) { replies.push_back(reply); });
        EXPECT_EQ(replies.size(), 1u) << message;
        // The check above does not stop the test, so the case with no reply must be handled here:
        // front() on an empty vector is undefined.
        return replies.empty() ? "" : replies.front();
    }

    // Puts the same id into an expected answer that call() puts into the message, so both sides of
    // a comparison speak of the same rule.
    std::string with_id(std::string text) {
        replace_all(text, "$ID", rule_id);
        return text;
    }

    AppFixture fixture;
    FakeShell shell;
    std::shared_ptr<FakeTray> tray = std::make_shared<FakeTray>();
    // The launcher's result tells the bridge whether the work was taken. This one runs it at once
    // and says true; a launcher that says false makes the bridge answer that the program is busy.
    Bridge bridge{*fixture.app, [](std::function<void()> work) {
                      work();
                      return true;
                  }};
    std::string rule_id;
};

// One row of the table of valid calls. Both message and answer may hold $ID, which is filled in
// when the row is used, since the id is known only after SetUp.
struct GoodCall {
    const char* op;
    const char* message;
    // The whole answer, or (when contains is set) a part it must hold.
    const char* answer;
    // Set for answers with members the table doesn't spell out, such as the rest of a rule or the
    // text of a log entry. The other rows are compared whole, so an extra member in their answers
    // fails the test.
    bool contains = false;
};

// Each operation once, in an order where each answer follows from the ones before.
const GoodCall kGoodCalls[] = {
    {"GetAppVersion", R"({"id":1,"op":"GetAppVersion","args":[]})",
     R"({"id":1,"result":")" MORVENHALT_VERSION R"("})"},
    {"GetRules", R"({"id":2,"op":"GetRules","args":[]})",
     R"({"id":2,"result":[{"id":"$ID","actions":[{"type":"close","process_name":"firefox.exe"}],)",
     true},
    {"GetRemainingTime", R"({"id":3,"op":"GetRemainingTime","args":["$ID"]})",
     R"({"id":3,"result":{"formatted":"15:00",)", true},
    {"GetRemainingTimes", R"({"id":"t","op":"GetRemainingTimes","args":[]})",
     R"({"id":"t","result":{"$ID":{"formatted":"15:00","percent":100,"remaining":900000,"total":900000}}})"},
    // The rule is not in its warning time: both answer with the error and change nothing.
    {"PostponeRule", R"({"id":"p","op":"PostponeRule","args":["$ID",10]})",
     R"({"id":"p","error":"правило сейчас не предупреждает о запуске"})"},
    {"CancelRule", R"({"id":"c","op":"CancelRule","args":["$ID"]})",
     R"({"id":"c","error":"правило сейчас не предупреждает о запуске"})"},
    {"CreateRule",
     R"({"id":4,"op":"CreateRule","args":[{"condition":"schedule","schedule_time":"23:30","actions":[{"type":"monitor_off"}]}]})",
     R"({"id":4,"result":null})"},
    {"UpdateRule",
     R"({"id":5,"op":"UpdateRule","args":[{"id":"$ID","condition":"timer","timer_minutes":20,"actions":[{"type":"close","process_name":"a.exe"}]}]})",
     R"({"id":5,"result":null})"},
    {"ToggleRule", R"({"id":6,"op":"ToggleRule","args":["$ID"]})", R"({"id":6,"result":null})"},
    {"DuplicateRule", R"({"id":7,"op":"DuplicateRule","args":["$ID"]})",
     R"({"id":7,"result":null})"},
    {"DeleteRule", R"({"id":8,"op":"DeleteRule","args":["$ID"]})", R"({"id":8,"result":null})"},
    {"ToggleRunning", R"({"id":9,"op":"ToggleRunning","args":[]})", R"({"id":9,"result":null})"},
    {"IsRunning", R"({"id":10,"op":"IsRunning","args":[]})", R"({"id":10,"result":false})"},
    {"GetSettings", R"({"id":11,"op":"GetSettings"})",
     R"({"id":11,"result":{"close_behavior":"ask",)", true},
    {"SaveSettings",
     R"({"id":12,"op":"SaveSettings","args":[{"close_behavior":"minimize","auto_start":false,"log_level":"info"}]})",
     R"({"id":12,"result":null})"},
    {"GetCloseBehavior", R"({"id":13,"op":"GetCloseBehavior","args":[]})",
     R"({"id":13,"result":"minimize"})"},
    {"EnableAutoStart", R"({"id":14,"op":"EnableAutoStart","args":[]})",
     R"({"id":14,"result":null})"},
    {"IsAutoStartEnabled", R"({"id":15,"op":"IsAutoStartEnabled","args":[]})",
     R"({"id":15,"result":true})"},
    {"DisableAutoStart", R"({"id":16,"op":"DisableAutoStart","args":[]})",
     R"({"id":16,"result":null})"},
    {"GetProcesses", R"({"id":17,"op":"GetProcesses","args":[]})", R"("name":"firefox.exe")", true},
    {"GetLogs", R"({"id":18,"op":"GetLogs","args":[]})", R"("message":"Создано правило: )", true},
    {"ClearLogs", R"({"id":19,"op":"ClearLogs","args":[]})", R"({"id":19,"result":null})"},
    {"ShowNotification", R"({"id":20,"op":"ShowNotification","args":["Заголовок","Текст"]})",
     R"({"id":20,"result":null})"},
    {"ShowWindow", R"({"id":21,"op":"ShowWindow","args":[]})", R"({"id":21,"result":null})"},
    {"HideWindow", R"({"id":22,"op":"HideWindow","args":[]})", R"({"id":22,"result":null})"},
    {"OpenSettings", R"({"id":23,"op":"OpenSettings","args":[]})", R"({"id":23,"result":null})"},
    {"IsQuitting", R"({"id":24,"op":"IsQuitting","args":[]})", R"({"id":24,"result":false})"},
    {"RequestClose", R"({"id":25,"op":"RequestClose","args":[]})", R"({"id":25,"result":null})"},
    {"StartTray", R"({"id":26,"op":"StartTray","args":[]})", R"({"id":26,"result":null})"},
    {"StopTray", R"({"id":27,"op":"StopTray","args":[]})", R"({"id":27,"result":null})"},
    {"Quit", R"({"id":"q","op":"Quit","args":[]})", R"({"id":"q","result":null})"},
};

// The rows share one application, so a row can't be moved freely. ToggleRunning comes once before
// IsRunning, which therefore answers false; SaveSettings stores "minimize" before GetCloseBehavior
// reads it; IsQuitting must come before Quit to answer false.
TEST_F(BridgeTest, EveryOperationAnswersWithItsResult) {
    std::set<std::string> covered;
    for (const auto& good : kGoodCalls) {
        const std::string answer = call(good.message);
        const std::string expected = with_id(good.answer);
        if (good.contains) {
            EXPECT_NE(answer.find(expected), std::string::npos) << good.op << ": " << answer;
        } else {
            EXPECT_EQ(answer, expected) << good.op;
        }
        covered.insert(good.op);
    }
    // The sets are compared both ways: an operation added to the bridge without a row here fails,
    // and so does a row whose name the bridge no longer lists. The name is taken from the row's op
    // field, not from its message, so the two must be kept the same by hand.
    const auto names = Bridge::operation_names();
    EXPECT_EQ(covered, std::set<std::string>(names.begin(), names.end()));
}

// Plays the same table but ignores the answers and looks at what the calls did to the application,
// the tray and the shell. A bridge that answered correctly without passing the call on would pass
// the test above and fail here.
TEST_F(BridgeTest, CallsReachTheApplicationObject) {
    for (const auto& good : kGoodCalls) {
        call(good.message);
    }
    const auto rules = fixture.app->GetRules();
    // The first rule was edited, switched off, copied and deleted; the schedule rule and the copy
    // remain.
    ASSERT_EQ(rules.size(), 2u);
    EXPECT_EQ(rules[0].Condition, "schedule");
    // The 20 shows the order of events: UpdateRule changed 15 minutes to 20 before DuplicateRule
    // made the copy, and the original was deleted after that.
    EXPECT_EQ(rules[1].TimerMinutes, 20);
    // SaveSettings turns autostart off, EnableAutoStart turns it on and DisableAutoStart comes
    // last, so off is the state that must remain.
    EXPECT_FALSE(fixture.autostart->enabled);
    // The page's Quit ends the program as the tray's exit item does: quitting, the stop signal
    // raised and the shell asked to quit, not a checker stopped under a program still serving.
    EXPECT_TRUE(AppInternals::stopSignal(*fixture.app).is_raised());
    EXPECT_TRUE(fixture.app->IsQuitting());
    EXPECT_EQ(tray->starts, 1);
    // StopTray, then the exit path's own stop and Quit's (the real tray acts on the first only).
    EXPECT_EQ(tray->stops, 3);

    const auto events = shell.events();
    // The size is asserted, not just expected, because the lines below index into the list. It
    // also shows that no other row of the table sends an event to the page.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].name, "show-notification");
    EXPECT_EQ(events[0].items,
              nlohmann::json::parse(R"([{"title":"Заголовок","message":"Текст"}])"));
    EXPECT_EQ(events[1].name, "open-settings");
    EXPECT_EQ(events[1].items, nlohmann::json::parse("[true]"));
    // ShowWindow shows and restores; HideWindow and RequestClose ("minimize") hide.
    EXPECT_EQ(shell.calls(),
              (std::vector<std::string>{"emit show-notification", "show", "unminimise", "hide",
                                        "emit open-settings", "hide", "quit"}));
}

TEST_F(BridgeTest, ErrorsOfAnOperationRejectWithTheirText) {
    EXPECT_EQ(call(R"({"id":1,"op":"DeleteRule","args":["rule_0"]})"),
              R"({"id":1,"error":"правило не найдено"})");
    EXPECT_EQ(call(R"({"id":2,"op":"UpdateRule","args":[{"id":"rule_0"}]})"),
              R"({"id":2,"error":"правило не найдено"})");
    // Asking after a rule that doesn't exist is not an error, unlike deleting or updating one: the
    // answer is a result of null, which the page has to allow for.
    EXPECT_EQ(call(R"({"id":3,"op":"GetRemainingTime","args":["rule_0"]})"),
              R"({"id":3,"result":null})");
}

TEST_F(BridgeTest, AnOperationThatThrowsIsRejectedWithItsTextAndTheNextCallWorks) {
    // Makes the fake file store throw on a write, which ClearLogs runs into. The exception must
    // end inside the bridge and come back as an error made of the operation's name and the
    // exception's text.
    fixture.files->throw_on_write = true;
    EXPECT_EQ(call(R"({"id":1,"op":"ClearLogs","args":[]})"),
              R"({"id":1,"error":"ClearLogs failed: disk on fire"})");
    fixture.files->throw_on_write = false;
    // The lock was let go on the way out.
    EXPECT_EQ(call(R"({"id":2,"op":"IsRunning","args":[]})"), R"({"id":2,"result":true})");
    // The same operation succeeds once the store works again, so the failure left nothing behind
    // that blocks a second try.
    EXPECT_EQ(call(R"({"id":3,"op":"ClearLogs","args":[]})"), R"({"id":3,"result":null})");
}

struct BadMessage {
    const char* message;
    const char* answer;
};

// The rows show what the id of an error is. When the text can't be parsed, is not an object or has
// an id that is not a scalar, the answer carries null; in the other rows the sender's id comes
// back, so the page can match the error to its call. Operation names are case-sensitive, arguments
// are counted before use, and the first wrong one is reported: [10,"$ID"] for PostponeRule names
// argument 1 although argument 2 is wrong as well.
const BadMessage kBadMessages[] = {
    {"not json", R"({"id":null,"error":"the message is not valid JSON"})"},
    {"", R"({"id":null,"error":"the message is not valid JSON"})"},
    {R"({"id":1,"op":"GetRules")", R"({"id":null,"error":"the message is not valid JSON"})"},
    {"[1,2]", R"({"id":null,"error":"the message is not a JSON object"})"},
    {R"({"id":1})", R"({"id":1,"error":"the message names no operation"})"},
    {R"({"id":1,"op":""})", R"({"id":1,"error":"the message names no operation"})"},
    {R"({"id":1,"op":42})", R"({"id":1,"error":"the message names no operation"})"},
    {R"({"id":1,"op":"Shutdown","args":[]})",
     R"({"id":1,"error":"unknown operation \"Shutdown\""})"},
    {R"({"id":1,"op":"Startup","args":[]})", R"({"id":1,"error":"unknown operation \"Startup\""})"},
    {R"({"id":1,"op":"saveRules","args":[]})",
     R"({"id":1,"error":"unknown operation \"saveRules\""})"},
    {R"({"id":1,"op":"getRules","args":[]})",
     R"({"id":1,"error":"unknown operation \"getRules\""})"},
    {R"({"id":1,"op":"GetRules","args":{}})",
     R"({"id":1,"error":"GetRules: the arguments are not a JSON array"})"},
    {R"({"id":1,"op":"GetRules","args":[1]})",
     R"({"id":1,"error":"GetRules takes 0 arguments, got 1"})"},
    {R"({"id":1,"op":"DeleteRule","args":[]})",
     R"({"id":1,"error":"DeleteRule takes 1 argument, got 0"})"},
    {R"({"id":1,"op":"DeleteRule","args":["$ID","$ID"]})",
     R"({"id":1,"error":"DeleteRule takes 1 argument, got 2"})"},
    {R"({"id":1,"op":"ShowNotification","args":["a"]})",
     R"({"id":1,"error":"ShowNotification takes 2 arguments, got 1"})"},
    {R"({"id":1,"op":"DeleteRule","args":[5]})",
     R"({"id":1,"error":"DeleteRule: argument 1 must be a string"})"},
    {R"({"id":1,"op":"ToggleRule","args":[null]})",
     R"({"id":1,"error":"ToggleRule: argument 1 must be a string"})"},
    {R"({"id":1,"op":"ShowNotification","args":["a",["b"]]})",
     R"({"id":1,"error":"ShowNotification: argument 2 must be a string"})"},
    {R"({"id":1,"op":"CreateRule","args":["rule"]})",
     R"({"id":1,"error":"CreateRule: argument 1 must be a rule object"})"},
    {R"({"id":1,"op":"CreateRule","args":[{"condition":"timer","timer_minutes":"ten"}]})",
     R"({"id":1,"error":"CreateRule: argument 1 must be a rule object"})"},
    {R"({"id":1,"op":"UpdateRule","args":[{"id":"$ID","actions":"close"}]})",
     R"({"id":1,"error":"UpdateRule: argument 1 must be a rule object"})"},
    {R"({"id":1,"op":"SaveSettings","args":[{"close_behavior":"exit","auto_start":"yes"}]})",
     R"({"id":1,"error":"SaveSettings: argument 1 must be a settings object"})"},
    {R"({"id":1,"op":"SaveSettings","args":[[]]})",
     R"({"id":1,"error":"SaveSettings: argument 1 must be a settings object"})"},
    {R"({"id":1,"op":"PostponeRule","args":["$ID"]})",
     R"({"id":1,"error":"PostponeRule takes 2 arguments, got 1"})"},
    {R"({"id":1,"op":"PostponeRule","args":["$ID","10"]})",
     R"({"id":1,"error":"PostponeRule: argument 2 must be a number"})"},
    {R"({"id":1,"op":"PostponeRule","args":[10,"$ID"]})",
     R"({"id":1,"error":"PostponeRule: argument 1 must be a string"})"},
    {R"({"id":1,"op":"CancelRule","args":[]})",
     R"({"id":1,"error":"CancelRule takes 1 argument, got 0"})"},
    {R"({"id":1,"op":"CancelRule","args":[{"id":"$ID"}]})",
     R"({"id":1,"error":"CancelRule: argument 1 must be a string"})"},
    {R"({"id":1,"op":"GetRemainingTimes","args":[null]})",
     R"({"id":1,"error":"GetRemainingTimes takes 0 arguments, got 1"})"},
    {R"({"id":1,"op":"CreateRule","args":[{"condition":"schedule","days":["Mon"]}]})",
     R"({"id":1,"error":"CreateRule: argument 1 must be a rule object"})"},
    // The id comes back as it was sent, so only a scalar is taken.
    {R"({"id":[1],"op":"GetRules","args":[]})",
     R"({"id":null,"error":"the message's id must be null, a number or a string"})"},
    {R"({"id":{"a":1},"op":"GetRules","args":[]})",
     R"({"id":null,"error":"the message's id must be null, a number or a string"})"},
    {R"({"id":true,"op":"GetRules","args":[]})",
     R"({"id":null,"error":"the message's id must be null, a number or a string"})"},
};

TEST_F(BridgeTest, BadMessagesAreRejectedAndChangeNothing) {
    // Files, rules and the number of log entries are recorded before the first bad message and
    // compared after the last. A rejected message must not even write a log entry. Rules are
    // compared in their encoded form, which covers the encoded fields without listing them here.
    const auto files_before = fixture.files->contents();
    const auto rules_before = encode_rules(fixture.app->GetRules(), JsonLayout::Compact);
    const auto log_size_before = fixture.app->GetLogs().size();
    for (const auto& bad : kBadMessages) {
        EXPECT_EQ(call(bad.message), with_id(bad.answer)) << bad.message;
    }
    EXPECT_EQ(fixture.files->contents(), files_before);
    EXPECT_EQ(encode_rules(fixture.app->GetRules(), JsonLayout::Compact), rules_before);
    EXPECT_EQ(fixture.app->GetLogs().size(), log_size_before);
    EXPECT_EQ(fixture.app->GetCloseBehavior(), "ask");
    // An empty list also means that SetUp itself makes no recorded calls to the shell.
    EXPECT_TRUE(shell.calls().empty());
    EXPECT_FALSE(AppInternals::stopSignal(*fixture.app).is_raised());
}

// A rule in its warning time, postponed and then cancelled from the page.
TEST_F(BridgeTest, TheWarningIsShownPostponedAndCancelledThroughTheBridge) {
    ASSERT_EQ(call(R"({"id":1,"op":"CreateRule","args":[{"condition":"timer","timer_minutes":1,)"
                   R"("warn_seconds":30,"actions":[{"type":"shutdown"}]}]})"),
              R"({"id":1,"result":null})");
    // A new rule goes to the end of the list, so back() is the one just created and front() is
    // still the rule from SetUp.
    const std::string warned = fixture.app->GetRules().back().ID;
    // The clock is the fixture's and the check is called by hand, so nothing here waits. At one
    // minute the timer has run out and the check opens the 30-second warning instead of acting.
    // Ten seconds later 20 are left, which is the warning_remaining of 20000 ms below, while the
    // timer's own remaining time is 0 of 60000.
    fixture.clock->advance(std::chrono::minutes(1));
    AppInternals::checkRules(*fixture.app);
    fixture.clock->advance(std::chrono::seconds(10));

    const std::string times = call(R"({"id":2,"op":"GetRemainingTimes","args":[]})");
    EXPECT_NE(times.find("\"" + warned +
                         R"(":{"formatted":"00:00","percent":0,"remaining":0,)"
                         R"("total":60000,"warning_remaining":20000})"),
              std::string::npos)
        << times;
    EXPECT_EQ(call(R"({"id":3,"op":"PostponeRule","args":[")" + warned + R"(",10]})"),
              R"({"id":3,"result":null})");
    // Ten minutes off, it is not in its warning time any more.
    EXPECT_EQ(call(R"({"id":4,"op":"CancelRule","args":[")" + warned + R"("]})"),
              R"({"id":4,"error":"правило сейчас не предупреждает о запуске"})");
    // 570 seconds is ten minutes less the 30 of warn_seconds. The check after it finds the rule in
    // its warning time again, so the same CancelRule that was refused a moment ago is now
    // accepted.
    fixture.clock->advance(std::chrono::seconds(570));
    AppInternals::checkRules(*fixture.app);
    EXPECT_EQ(call(R"({"id":5,"op":"CancelRule","args":[")" + warned + R"("]})"),
              R"({"id":5,"result":null})");
    // Cancelling does more than skip this run: the rule is switched off and stays in the list.
    EXPECT_FALSE(fixture.app->GetRules().back().Enabled);
    EXPECT_EQ(fixture.app->GetLogs().back().Message, "Правило отменено: Выключить компьютер");
}

TEST_F(BridgeTest, ANestedIdIsAnsweredWithAnError) {
    // As deep as a message may nest and still be read: the id is sent back as it came, so only
    // a scalar is taken. The id comes last: the parser copies a member that later members move.
    constexpr std::size_t kDepth = kMaxJsonNesting - 1;
    // The message object is one level itself, so arrays nested kMaxJsonNesting - 1 deep bring the
    // whole to exactly the bound. The text is therefore parsed, and the refusal comes from the
    // check on the id and not from the parser.
    const std::string id = std::string(kDepth, '[') + std::string(kDepth, ']');
    // The unknown operation gets the same answer as the known one, which shows that the id is
    // checked before the operation is looked up.
    for (const std::string op : {"GetRules", "NoSuchThing"}) {
        EXPECT_EQ(call(R"({"op":")" + op + R"(","args":[],"id":)" + id + "}"),
                  R"({"id":null,"error":"the message's id must be null, a number or a string"})")
            << op;
    }
    EXPECT_EQ(call(R"({"id":1,"op":"IsRunning","args":[]})"), R"({"id":1,"result":true})");
}

TEST_F(BridgeTest, ACallTheLauncherCannotTakeIsAnsweredBusyAndDoesNotRun) {
    // A launcher that refuses all work, as a full queue would. The message itself is valid, so its
    // id of 7 comes back with the error, and the rule count below stays at the one rule from
    // SetUp.
    Bridge full(*fixture.app, [](std::function<void()>) { return false; });
    std::vector<std::string> replies;
    full.handle_message(
        R"({"id":7,"op":"CreateRule","args":[{"condition":"timer","timer_minutes":1}]})",
        [&](std::string reply) { replies.push_back(std::move(reply)); });
    EXPECT_EQ(replies,
              (std::vector<std::string>{
                  R"({"id":7,"error":"the program is busy: too many calls are waiting"})"}));
    EXPECT_EQ(fixture.app->GetRules().size(), 1u);
}

TEST_F(BridgeTest, NestingPastTheBoundIsRefusedBeforeItIsParsed) {
    // Far past the bound, in four places: as the whole message, inside the arguments, as the id
    // and inside a settings field. A parser or a destructor that recursed once per level could run
    // out of stack on it, so the depth has to be refused first.
    const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
    const std::string messages[] = {
        deep,
        R"({"id":1,"op":"CreateRule","args":[)" + deep + "]}",
        R"({"id":)" + deep + R"(,"op":"GetRules","args":[]})",
        R"({"id":1,"op":"SaveSettings","args":[{"close_behavior":)" + deep + "}]}",
    };
    const auto rules_before = encode_rules(fixture.app->GetRules(), JsonLayout::Compact);
    for (const std::string& message : messages) {
        // The id is null even where the text starts with "id":1, because a message refused for its
        // depth is not read at all.
        EXPECT_EQ(call(message), R"({"id":null,"error":"the message is not valid JSON"})");
    }
    EXPECT_EQ(encode_rules(fixture.app->GetRules(), JsonLayout::Compact), rules_before);
    // A call that nests as deep as the bound allows is read, and answered on its merits.
    const std::string bound =
        std::string(kMaxJsonNesting - 1, '[') + "1" + std::string(kMaxJsonNesting - 1, ']');
    // The arrays plus the message object around them reach the bound exactly, so a check that is
    // off by one would refuse this call. The note member is unknown to the bridge and doesn't get
    // in the way.
    EXPECT_EQ(call(R"({"id":1,"op":"IsRunning","args":[],"note":)" + bound + "}"),
              R"({"id":1,"result":true})");
}

TEST_F(BridgeTest, ANumberBeyondADoubleIsAFieldOfTheWrongType) {
    // 1e999 is well-formed JSON but too large for a double. It has to be reported against the
    // argument with the id kept, not as invalid JSON with an id of null.
    EXPECT_EQ(
        call(R"({"id":1,"op":"CreateRule","args":[{"condition":"timer","timer_minutes":1e999}]})"),
        R"({"id":1,"error":"CreateRule: argument 1 must be a rule object"})");
    EXPECT_EQ(fixture.app->GetRules().size(), 1u);
}

TEST_F(BridgeTest, SavedSettingsTakeWhatThePageSentAndNothingElse) {
    ASSERT_EQ(
        call(
            R"({"id":1,"op":"SaveSettings","args":[{"close_behavior":"exit","auto_start":true,"log_level":"error"}]})"),
        R"({"id":1,"result":null})");
    // A member left out is empty, as in the record the page sent, not the default.
    ASSERT_EQ(call(R"({"id":2,"op":"SaveSettings","args":[{"close_behavior":"minimize"}]})"),
              R"({"id":2,"result":null})");
    // The first save filled all three fields with other values, so false and the empty log level
    // can only come from the second save. Settings are replaced as a whole and not merged with the
    // old ones.
    EXPECT_EQ(fixture.app->GetSettings(), (Settings{"minimize", false, ""}));
    ASSERT_EQ(call(R"({"id":3,"op":"SaveSettings","args":[{}]})"), R"({"id":3,"result":null})");
    EXPECT_EQ(fixture.app->GetSettings(), (Settings{"", false, ""}));
}

TEST_F(BridgeTest, ACallRunsOnItsTaskAndARejectionDoesNot) {
    // Holds the work instead of running it, so the test decides when a call runs and can look at
    // the replies in between.
    std::deque<std::function<void()>> tasks;
    Bridge queued(*fixture.app, [&](std::function<void()> work) {
        tasks.push_back(std::move(work));
        return true;
    });
    std::vector<std::string> replies;
    const auto sink = [&](std::string reply) { replies.push_back(std::move(reply)); };

    // The call with id 1 is sent first, yet id 2 is answered first. Answers may come out of order,
    // so the page has to match them by id.
    queued.handle_message(R"({"id":1,"op":"GetAppVersion","args":[]})", sink);
    queued.handle_message(R"({"id":2,"op":"Nope","args":[]})", sink);
    // The rejection is answered at once; the call waits for its task.
    ASSERT_EQ(replies,
              (std::vector<std::string>{R"({"id":2,"error":"unknown operation \"Nope\""})"}));
    ASSERT_EQ(tasks.size(), 1u);
    tasks.front()();
    EXPECT_EQ(replies.back(), R"({"id":1,"result":")" MORVENHALT_VERSION R"("})");
}

TEST_F(BridgeTest, CallsOnThePoolsWorkersAllAnswer) {
    std::mutex mutex;
    std::condition_variable changed;
    // A multiset keeps equal answers apart, so the count of exactly 1 per id below also catches a
    // call answered twice.
    std::multiset<std::string> replies;
    constexpr int kCalls = 16;
    {
        // Held by pointer so that the pool can be ended by hand. Left to the end of the block, the
        // bridge, declared later, would be destroyed first while workers might still be inside it.
        auto pool = std::make_unique<CallPool>(kPageCallWorkers, kMostWaitingPageCalls);
        Bridge threaded(*fixture.app, [&pool](std::function<void()> work) {
            return pool->submit(std::move(work));
        });
        for (int i = 0; i < kCalls; ++i) {
            threaded.handle_message(
                R"({"id":)" + std::to_string(i) +
                    R"(,"op":"CreateRule","args":[{"condition":"timer","timer_minutes":1}]})",
                [&](std::string reply) {
                    std::lock_guard guard(mutex);
                    // The callback runs on a worker's thread, so the set is touched only under the
                    // mutex, here and in the wait below.
                    replies.insert(std::move(reply));
                    changed.notify_all();
                });
        }
        std::unique_lock lock(mutex);
        // However many of the workers run at once, each call answers in the end; the deadline
        // only turns a lost answer into a failure instead of a hang.
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::minutes(2),
                                     [&] { return replies.size() == kCalls; }))
            << "only " << replies.size() << " of " << kCalls << " calls were answered";
        lock.unlock();
        // Every worker is joined before the bridge and the application object go away: a worker
        // still on its way out of a call must not outlive them.
        pool.reset();
    }
    for (int i = 0; i < kCalls; ++i) {
        EXPECT_EQ(replies.count(R"({"id":)" + std::to_string(i) + R"(,"result":null})"), 1u);
    }
    // One rule from SetUp and one per call makes 17. A smaller number would mean that calls
    // running side by side had overwritten each other's rule.
    EXPECT_EQ(fixture.app->GetRules().size(), 1u + kCalls);
}

TEST_F(BridgeTest, MoreCallsThanTheQueueHoldsAreAnsweredBusyAndEveryCallIsAnsweredOnce) {
    // One worker, held until the test has sent every call: the queue fills whatever the timing.
    constexpr std::size_t kQueue = 8;
    constexpr int kCalls = 2000;
    std::mutex mutex;
    std::condition_variable changed;
    bool release = false;
    bool holding = false;
    std::map<int, std::vector<std::string>> replies;
    // Declared after the mutex, the condition variable, the flags and the replies, so it is
    // destroyed before them and its workers can't use them too late.
    CallPool pool(1, kQueue);
    ASSERT_TRUE(pool.submit([&] {
        std::unique_lock lock(mutex);
        holding = true;
        changed.notify_all();
        // Waiting gives the mutex up, which the reply callbacks need while this task occupies the
        // worker.
        changed.wait(lock, [&] { return release; });
    }));
    {
        std::unique_lock lock(mutex);
        // The calls may be sent only once the worker has taken the holding task. Were it still
        // waiting, it would fill one of the 8 places and only 7 calls would fit.
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(60), [&] { return holding; }))
            << "the worker never took the holding task";
    }
    Bridge bridge_on_pool(
        *fixture.app, [&pool](std::function<void()> work) { return pool.submit(std::move(work)); });
    for (int i = 0; i < kCalls; ++i) {
        // The mutex must not be held here: a busy answer is given on this thread, before
        // handle_message returns, and its callback locks the same mutex.
        bridge_on_pool.handle_message(R"({"id":)" + std::to_string(i) +
                                          R"(,"op":"GetAppVersion","args":[]})",
                                      [&, i](std::string reply) {
                                          std::lock_guard guard(mutex);
                                          replies[i].push_back(std::move(reply));
                                          changed.notify_all();
                                      });
    }
    {
        std::lock_guard guard(mutex);
        // Everything past the queue was answered at once.
        EXPECT_EQ(replies.size(), kCalls - kQueue);
        // With the worker held, 8 of the 2000 calls wait in the queue and 1992 have been answered
        // busy. Setting the flag lets the worker finish the holding task and go on to those 8.
        release = true;
        changed.notify_all();
    }
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(60),
                                 [&] { return replies.size() == std::size_t{kCalls}; }))
        << "only " << replies.size() << " of " << kCalls << " calls were answered";
    std::size_t answered = 0;
    std::size_t busy = 0;
    for (const auto& [id, answers] : replies) {
        ASSERT_EQ(answers.size(), 1u) << "call " << id;
        // The comma is part of the prefix so that id 1 doesn't also match the answer of id 10.
        const std::string prefix = R"({"id":)" + std::to_string(id) + ",";
        EXPECT_EQ(answers[0].rfind(prefix, 0), 0u) << answers[0];
        // The whole answer is compared, so one that is neither the version nor the busy error is
        // counted in neither sum and fails the totals of 8 and 1992.
        answered += answers[0] == prefix + R"("result":")" MORVENHALT_VERSION R"("})" ? 1 : 0;
        busy +=
            answers[0] == prefix + R"("error":"the program is busy: too many calls are waiting"})"
                ? 1
                : 0;
    }
    EXPECT_EQ(answered, kQueue);
    EXPECT_EQ(busy, kCalls - kQueue);
}

} // namespace
} // namespace morvenhalt
