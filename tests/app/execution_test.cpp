// Running a fired rule: the programs closed and started, the waits, the log entries and the
// saves of the rule list, all in the order they happen.

#include "app_internals.h"
#include "fakes.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

namespace morvenhalt {
namespace {

using testing::action;
using testing::AppInternals;
using testing::FakePorts;
using testing::timer_rule;

// Follows what a run does, one line per step: each log entry as it is saved, each save of the
// rule list with the status it wrote, each command and each sleep.
class Execution : public ::testing::Test {
  protected:
    // The hooks on four separate fakes append to one vector, which makes the order between files,
    // programs, power and clock comparable in a single assertion. The display has no hook, so a
    // monitor switched off leaves no line in the journal and has to be checked through turned_off.
    void SetUp() override {
        fakes.files->on_write = [this](const std::string& path, const std::string& bytes) {
            if (path == AppInternals::logPath(*app)) {
                // The log file is decoded whole at each save and its last entry is taken as the
                // one that caused the save. A save holding several new entries would show just the
                // newest, and back() needs at least one decoded entry.
                std::vector<LogEntry> log;
                decode_log_file(bytes, log);
                journal.push_back("log " + log.back().Level + ": " + log.back().Message);
            } else if (path == AppInternals::configPath(*app)) {
                std::vector<Rule> rules;
                decode_rules_file(bytes, rules);
                // Looks at the first rule alone, which suffices because the tests here install a
                // single rule; at() throws if a save ever held an empty list.
                journal.push_back("rules.json: " + rules.at(0).Status);
            }
        };
        fakes.programs->on_call = [this](const std::string& line) { journal.push_back(line); };
        fakes.power->on_perform = [this](SessionAction action) {
            journal.push_back(std::string("perform ") + testing::session_action_name(action));
        };
        fakes.clock->on_sleep = [this](std::chrono::milliseconds duration) {
            journal.push_back("sleep " + std::to_string(duration.count()));
        };
    }

    // Replaces the whole rule list with one rule, runs it on the calling thread and returns a copy
    // of the journal. The journal is not emptied here, so a test that runs more than once has to
    // clear it between runs or the earlier lines come back as well.
    std::vector<std::string> run(std::vector<Action> actions) {
        AppInternals::rules(*app) = {timer_rule("r", 0, Time{}, std::move(actions))};
        AppInternals::executeRule(*app, "r");
        return journal;
    }

    FakePorts fakes;
    // Built from fakes by its initialiser, so fakes has to stay declared above it; members are
    // destroyed in reverse order, which also ends the app before the fakes it was made from.
    std::unique_ptr<App> app = fakes.make_app();
    std::vector<std::string> journal;
};

using Journal = std::vector<std::string>;

TEST_F(Execution, CloseThenStartWithTheirDelays) {
    // The 5 seconds on the close leave no trace because it is the first action, while the 3 on the
    // start give an entry and then a sleep of 3000 ms. The completed status reaches rules.json
    // before the success entry is logged.
    EXPECT_EQ(run({action("close", "a.exe", 5), action("start", "b.exe", 3)}),
              (Journal{
                  "log info: Срабатывание правила: Закрыть a.exe → Запустить b.exe",
                  "force a.exe",
                  "log info: Ожидание 3 сек перед: start",
                  "sleep 3000",
                  "start b.exe",
                  "rules.json: completed",
                  "log success: Все действия выполнены успешно",
              }));
    EXPECT_EQ(AppInternals::rules(*app)[0].Status, "completed");
}

TEST_F(Execution, ADelayIsShownRoundedHalfToEvenAndWaitedForInWholeSeconds) {
    // The entry and the wait treat the same number differently: the text rounds half to even, the
    // wait drops the fraction. So 1.5 is announced as 2 but sleeps 1000 ms, 2.5 is announced as 2
    // and sleeps 2000, and 0.999 is announced as 1 with no sleep at all. Zero and negative delays
    // are not announced either.
    const struct {
        double delay;
        const char* entry; // nullptr: no entry and no wait
        std::int64_t sleep_ms;
    } cases[] = {
        {0.5, "log info: Ожидание 0 сек перед: close", 0},
        {1.5, "log info: Ожидание 2 сек перед: close", 1000},
        {2.5, "log info: Ожидание 2 сек перед: close", 2000},
        {3.7, "log info: Ожидание 4 сек перед: close", 3000},
        {0.999, "log info: Ожидание 1 сек перед: close", 0},
        {0, nullptr, 0},
        {-2, nullptr, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.delay);
        journal.clear();
        Journal expected{"log info: Срабатывание правила: Выкл. монитор → Закрыть a.exe"};
        if (c.entry)
            expected.push_back(c.entry);
        // A positive delay below one second still gets its entry, but its wait truncates to
        // nothing and no sleep line may appear.
        if (c.sleep_ms > 0)
            expected.push_back("sleep " + std::to_string(c.sleep_ms));
        expected.insert(expected.end(), {"force a.exe", "rules.json: completed",
                                         "log success: Все действия выполнены успешно"});
        // monitor_off stands first so that the close is second and its delay counts; it adds no
        // journal line of its own, which leaves the expected steps free of it.
        EXPECT_EQ(run({action("monitor_off"), action("close", "a.exe", c.delay)}), expected);
    }
}

TEST_F(Execution, TheFirstActionsDelayIsNeitherWaitedForNorRecorded) {
    EXPECT_EQ(run({action("close", "a.exe", 30)}),
              (Journal{"log info: Срабатывание правила: Закрыть a.exe", "force a.exe",
                       "rules.json: completed", "log success: Все действия выполнены успешно"}));
    // Asks the clock itself, so the check does not depend on the journal's hook.
    EXPECT_TRUE(fakes.clock->sleeps().empty());
}

TEST_F(Execution, AFailingCloseStopsTheChainAndIsRecordedWithItsOutput) {
    // An empty first field with a non-zero code means the command ran and failed, which is worded
    // as "exit status 128". The output follows after " | " exactly as it came, line ending
    // included.
    fakes.programs->answer(
        {CommandResult{std::nullopt, 128, "ERROR: The process \"a.exe\" not found.\r\n"}});
    EXPECT_EQ(run({action("close", "a.exe"), action("start", "b.exe", 2), action("monitor_off")}),
              (Journal{
                  "log info: Срабатывание правила: Закрыть a.exe → Запустить b.exe → Выкл. монитор",
                  "force a.exe",
                  "log error: Ошибка (close): exit status 128 | ERROR: The process \"a.exe\" not "
                  "found.\r\n",
                  "rules.json: failed",
              }));
    EXPECT_EQ(AppInternals::rules(*app)[0].Status, "failed");
    // Needed on top of the journal, which would not show the third action even if it had run.
    EXPECT_EQ(fakes.display->turned_off, 0);
}

TEST_F(Execution, AFailingStartIsRecordedWithoutOutput) {
    // Two ways to fail: a cause in the first field is quoted as it stands even though the code is
    // 0, and without a cause the exit code is worded instead. In both rows the third field holds
    // text that must not reach the entry, yet the " | " separator stays at its end.
    const struct {
        CommandResult result;
        const char* entry;
    } cases[] = {
        {{std::string("exec: \"b.exe\": executable file not found in $PATH"), 0, "ignored"},
         "log error: Ошибка (start): exec: \"b.exe\": executable file not found in $PATH | "},
        {{std::nullopt, 1, "The system cannot find the file b.exe."},
         "log error: Ошибка (start): exit status 1 | "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        journal.clear();
        // Queues one result per row for the start; the close behind it is never reached, so it
        // needs none.
        fakes.programs->answer({c.result});
        EXPECT_EQ(run({action("start", "b.exe"), action("close", "a.exe")}),
                  (Journal{"log info: Срабатывание правила: Запустить b.exe → Закрыть a.exe",
                           "start b.exe", c.entry, "rules.json: failed"}));
    }
}

TEST_F(Execution, ACloseThatCouldNotStartNamesTheCauseAndItsOutput) {
    // The code is 0 here, so the failure must come from the cause being set and not from the exit
    // code alone.
    fakes.programs->answer({CommandResult{std::string("taskkill: permission denied"), 0, ""}});
    const Journal steps = run({action("close", "a.exe")});
    // Index 0 is the entry for the fired rule, 1 the forced close and 2 the error.
    EXPECT_EQ(steps.at(2), "log error: Ошибка (close): taskkill: permission denied | ");
    EXPECT_EQ(AppInternals::rules(*app)[0].Status, "failed");
}

TEST_F(Execution, ACrashedProgramsExitCodeIsShownAsWindowsReportsIt) {
    // An access violation ends a program with 0xC0000005, a DWORD above the range of an int.
    fakes.programs->answer({CommandResult{std::nullopt, 0xC0000005, ""}});
    // Narrowed to a signed 32-bit integer the same code would read -1073741819, so the decimal
    // text proves that it is carried unsigned or wider all the way into the entry.
    const Journal steps = run({action("close", "a.exe")});
    EXPECT_EQ(steps.at(2), "log error: Ошибка (close): exit status 3221225477 | ");
}

TEST_F(Execution, OutputThatIsNotUtf8IsShownWithTheReplacementCharacter) {
    fakes.programs->answer({CommandResult{std::nullopt, 1, "\xcf\xf0\xee\xf6\xe5\xf1\xf1"}});
    run({action("close", "a.exe")});
    // Reads the log in memory, where entry 1 is the error because program calls are not log
    // entries. The text must therefore be cleaned before it is stored, not just while the file is
    // encoded.
    const std::string& message = AppInternals::log(*app).at(1).Message;
    EXPECT_EQ(message.substr(message.size() - 3), "\xef\xbf\xbd");
    // The Russian words of the entry are encoded with the lead bytes D0 and D1, so a CF found here
    // could only be a raw byte of the output.
    EXPECT_EQ(message.find('\xcf'), std::string::npos);
}

TEST_F(Execution, MonitorOffCompletesWhenTheDisplayWentOff) {
    EXPECT_EQ(run({action("monitor_off")}),
              (Journal{"log info: Срабатывание правила: Выкл. монитор", "rules.json: completed",
                       "log success: Все действия выполнены успешно"}));
    // Counts exactly one switch-off; the journal alone would look the same if the display had
    // never been asked.
    EXPECT_EQ(fakes.display->turned_off, 1);
    EXPECT_TRUE(fakes.programs->calls().empty());
}

// A desktop with no means to switch the display off fails the rule with its reason, and the
// actions after it do not run.
TEST_F(Execution, MonitorOffThatTheDesktopCannotDoFailsTheRule) {
    fakes.display->fail_with("no way here");
    EXPECT_EQ(run({action("monitor_off"), action("start", "b.exe")}),
              (Journal{"log info: Срабатывание правила: Выкл. монитор → Запустить b.exe",
                       "log error: Ошибка (monitor_off): no way here | ", "rules.json: failed"}));
    // The journal follows the programs port, so this adds that the start was not sent through the
    // command runner either.
    EXPECT_TRUE(fakes.commands->calls.empty());
}

TEST_F(Execution, NoActionsCompletesWithAnEmptyDescription) {
    // An empty chain has nothing that can fail: it still logs its start, with nothing after the
    // colon and space, and ends as completed.
    EXPECT_EQ(run({}), (Journal{"log info: Срабатывание правила: ", "rules.json: completed",
                                "log success: Все действия выполнены успешно"}));
}

TEST_F(Execution, AnUnknownTypeDoesNothingButItsWaitAndNeverFails) {
    // Types are matched with their exact case, so "Start" is as unknown as "reboot". Each unknown
    // action keeps an empty place in the description, which is why three arrows stand between two
    // readable parts, and the 4 seconds of "reboot" are still announced and slept before the chain
    // moves on.
    EXPECT_EQ(run({action("close", "a.exe"), action("reboot", "x", 4), action("Start", "c.exe"),
                   action("start", "b.exe")}),
              (Journal{
                  "log info: Срабатывание правила: Закрыть a.exe →  →  → Запустить b.exe",
                  "force a.exe",
                  "log info: Ожидание 4 сек перед: reboot",
                  "sleep 4000",
                  "start b.exe",
                  "rules.json: completed",
                  "log success: Все действия выполнены успешно",
              }));
}

TEST_F(Execution, AProgramNameWithSpacesIsHandedOverWhole) {
    // The path must arrive as one string, neither split at its spaces nor wrapped in quotes.
    run({action("start", "C:\\Program Files\\App\\app.exe")});
    EXPECT_EQ(fakes.programs->calls(),
              (std::vector<std::string>{"start C:\\Program Files\\App\\app.exe"}));
}

TEST_F(Execution, FailedWritesStillLeaveTheStatusInMemory) {
    fakes.files->fail_writes = true;
    run({action("close", "a.exe")});
    EXPECT_EQ(AppInternals::rules(*app)[0].Status, "completed");
    // The run's own entries, with each file's failure told once where it began.
    EXPECT_EQ(
        testing::messages(AppInternals::log(*app)),
        (std::vector<std::string>{
            "Срабатывание правила: Закрыть a.exe",
            "Не удалось сохранить " + AppInternals::logPath(*app) + ": No space left on device",
            "Не удалось сохранить " + AppInternals::configPath(*app) + ": No space left on device",
            "Все действия выполнены успешно",
        }));
    EXPECT_TRUE(fakes.files->files.empty());
}

TEST_F(Execution, EachPowerActionAsksTheSystemForItsOwnAndSavesTheStatusFirst) {
    // The type doubles as the name expected in the "perform" line, so a row fails if a type is
    // mapped to another session action.
    const struct {
        const char* type;
        const char* description;
    } cases[] = {
        {"shutdown", "Выключить компьютер"}, {"restart", "Перезагрузить"},
        {"sleep", "Спящий режим"},           {"hibernate", "Гибернация"},
        {"lock", "Заблокировать"},           {"logout", "Выйти из системы"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        journal.clear();
        // The machine may not come back after the last action: its status is saved before it.
        EXPECT_EQ(
            run({action("close", "a.exe"), action(c.type, "", 5)}),
            (Journal{
                std::string("log info: Срабатывание правила: Закрыть a.exe → ") + c.description,
                "force a.exe",
                std::string("log info: Ожидание 5 сек перед: ") + c.type,
                "sleep 5000",
                "rules.json: completed",
                std::string("perform ") + c.type,
                "log success: Все действия выполнены успешно",
            }));
        EXPECT_EQ(AppInternals::rules(*app)[0].Status, "completed");
    }
}

TEST_F(Execution, ARefusedPowerActionFailsWithTheSystemsReasonAndStopsTheChain) {
    fakes.power->refusal = "Interactive authentication required.";
    // sleep is not the last action here, so no early "completed" is saved; the refusal is logged,
    // the status goes straight to failed and the start never runs.
    EXPECT_EQ(run({action("sleep"), action("start", "b.exe")}),
              (Journal{
                  "log info: Срабатывание правила: Спящий режим → Запустить b.exe",
                  "perform sleep",
                  "log error: Ошибка (sleep): Interactive authentication required. | ",
                  "rules.json: failed",
              }));
    // The refusal stays set for the second run, but the lines of the first must go because run()
    // returns the whole journal.
    journal.clear();
    // As the last action it was saved as done first; the refusal then corrects it.
    EXPECT_EQ(run({action("hibernate")}),
              (Journal{
                  "log info: Срабатывание правила: Гибернация",
                  "rules.json: completed",
                  "perform hibernate",
                  "log error: Ошибка (hibernate): Interactive authentication required. | ",
                  "rules.json: failed",
              }));
    EXPECT_EQ(AppInternals::rules(*app)[0].Status, "failed");
}

TEST(ExecutionWithoutFacilities, AMissingPortFailsTheActionWithAClearCause) {
    testing::FakePorts fakes;
    // A copy of the ports is changed before the App is built from it. This is why the test makes
    // its own App instead of using the fixture, whose app already has every port.
    Ports ports = fakes.ports();
    ports.power = nullptr;
    ports.programs = nullptr;
    // Removing programs alone is not enough: with a command runner present, closing and starting
    // fall back to it, as the next test shows.
    ports.commands = nullptr;
    App app(ports);
    const struct {
        Action step;
        const char* entry;
    } cases[] = {
        {action("shutdown"), "Ошибка (shutdown): управление питанием недоступно | "},
        {action("close", "a.exe"), "Ошибка (close): управление программами недоступно | "},
        {action("start", "b.exe"), "Ошибка (start): управление программами недоступно | "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        AppInternals::rules(app) = {timer_rule("r", 0, Time{}, {c.step})};
        AppInternals::executeRule(app, "r");
        EXPECT_EQ(AppInternals::rules(app)[0].Status, "failed");
        // One App serves all rows and its log keeps growing, so the newest entry is the one that
        // belongs to this row.
        EXPECT_EQ(AppInternals::log(app).back().Message, c.entry);
        EXPECT_EQ(AppInternals::log(app).back().Level, "error");
    }
}

TEST(ExecutionWithoutFacilities, AnOsLayerWithOnlyTheCommandRunnerStillClosesAndStarts) {
    testing::FakePorts fakes;
    Ports ports = fakes.ports();
    // The command runner stays in place, so the close and the start have to be turned into command
    // lines.
    ports.programs = nullptr;
    App app(ports);
    AppInternals::rules(app) = {
        timer_rule("r", 0, Time{}, {action("close", "a.exe"), action("start", "b.exe")})};
    AppInternals::executeRule(app, "r");
    EXPECT_EQ(AppInternals::rules(app)[0].Status, "completed");
    ASSERT_EQ(fakes.commands->calls.size(), 2u);
    EXPECT_EQ(fakes.commands->calls[0].program, "taskkill");
    // /F ends the process by force and /IM selects it by image name.
    EXPECT_EQ(fakes.commands->calls[0].args, (std::vector<std::string>{"/F", "/IM", "a.exe"}));
    // The output of a close is kept because a failed close quotes it in its error entry; a start
    // drops it, which matches CaptureOutput::No below.
    EXPECT_EQ(fakes.commands->calls[0].capture, CaptureOutput::Yes);
    // start is built into the Windows command shell and is not a program of its own, so it has to
    // be run through cmd /C.
    EXPECT_EQ(fakes.commands->calls[1].program, "cmd");
    EXPECT_EQ(fakes.commands->calls[1].args,
              (std::vector<std::string>{"/C", "start", "", "b.exe"}));
    EXPECT_EQ(fakes.commands->calls[1].capture, CaptureOutput::No);
}

// A close with a grace time asks first, looks every half second whether the program has gone,
// and forces what is left once the grace time is over.
TEST_F(Execution, APoliteCloseEndsAsThePrograms) {
    using Listing = testing::FakeProcesses::Listing;
    // Written in capitals while the rule names a.exe, so a match that respected case would take
    // the program for gone and skip the asking.
    const std::vector<std::string> running = {"explorer.exe", "A.EXE"};
    const std::vector<std::string> gone = {"explorer.exe"};
    // With a grace time of 2 seconds and steps of 500 ms, a program that stays is looked at once
    // before asking and once after each of four sleeps, five listings in all. A sixth is read only
    // when the forced close fails: if the program is gone by then, the rule counts it as closed on
    // request, otherwise the failure stands.
    const struct {
        const char* name;
        std::vector<Listing> listings; // the first is looked at before asking
        std::vector<CommandResult> force_results;
        Journal steps; // between the first entry and the outcome
        const char* status;
    } cases[] = {
        {"closes within its grace time",
         {running, running, gone},
         {},
         {"ask a.exe", "sleep 500", "sleep 500", "log info: Закрыто по запросу: a.exe"},
         "completed"},
        {"a failed listing is taken as still running",
         {running, std::nullopt, gone},
         {},
         {"ask a.exe", "sleep 500", "sleep 500", "log info: Закрыто по запросу: a.exe"},
         "completed"},
        {"outstays its grace time",
         {running, running, running, running, running},
         {},
         {"ask a.exe", "sleep 500", "sleep 500", "sleep 500", "sleep 500", "force a.exe",
          "log warning: Завершено принудительно через 2 сек: a.exe"},
         "completed"},
        {"is not running at all: the forced close reports it as it would",
         {gone},
         {CommandResult{std::nullopt, 128, "not found"}},
         {"force a.exe", "log error: Ошибка (close): exit status 128 | not found"},
         "failed"},
        {"ends just before the force comes",
         {running, running, running, running, running, gone},
         {CommandResult{std::nullopt, 128, "not found"}},
         {"ask a.exe", "sleep 500", "sleep 500", "sleep 500", "sleep 500", "force a.exe",
          "log info: Закрыто по запросу: a.exe"},
         "completed"},
        {"cannot be ended by force either",
         {running, running, running, running, running, running},
         {CommandResult{std::string("permission denied"), 0, ""}},
         {"ask a.exe", "sleep 500", "sleep 500", "sleep 500", "sleep 500", "force a.exe",
          "log error: Ошибка (close): permission denied | "},
         "failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        journal.clear();
        // One listing is used up per look, in order; std::nullopt stands for a listing that
        // failed.
        fakes.processes->queue(c.listings);
        fakes.processes->set(gone);
        fakes.programs->answer(c.force_results);
        Action close = action("close", "a.exe");
        close.Grace = 2;
        Journal expected{"log info: Срабатывание правила: Закрыть a.exe"};
        expected.insert(expected.end(), c.steps.begin(), c.steps.end());
        // Wrapping the status in std::string compares the text; two const char* would be compared
        // by address.
        if (std::string(c.status) == "completed")
            expected.insert(expected.end(), {"rules.json: completed",
                                             "log success: Все действия выполнены успешно"});
        else
            expected.push_back("rules.json: failed");
        EXPECT_EQ(run({close}), expected);
        // Listings left over would mean that the program was looked at fewer times than the row
        // describes.
        EXPECT_TRUE(fakes.processes->queued.empty());
    }
}

TEST_F(Execution, QuittingWhileAProgramIsGivenTimeToCloseEndsTheWaitAndForcesNothing) {
    fakes.processes->set(std::vector<std::string>{"a.exe"});
    Action close = action("close", "a.exe");
    // An hour is far longer than the test may take, so the wait can end only through the stop
    // signal.
    close.Grace = 3600;
    AppInternals::rules(*app) = {timer_rule("r", 0, Time{}, {close, action("start", "b.exe")})};
    // Has to come before the thread starts, or the first sleep could pass without being held.
    fakes.clock->hold_sleeps();
    // The held sleep blocks whoever runs the rule, so the run needs its own thread while the test
    // raises the signal.
    std::thread run([&] { AppInternals::executeRule(*app, "r"); });
    // Raising the signal before the run is in its wait would test a stop at some other point of
    // the chain.
    ASSERT_TRUE(fakes.clock->wait_for_held_sleepers(1)) << "the close never began its wait";
    AppInternals::stopSignal(*app).raise();
    // The journal has no lock; joining first ensures that the run has finished writing before it
    // is read.
    run.join();
    // Neither a force nor a start may appear after the interruption, and the rule ends as failed,
    // not completed.
    EXPECT_EQ(journal, (Journal{
                           "log info: Срабатывание правила: Закрыть a.exe → Запустить b.exe",
                           "ask a.exe",
                           "log warning: Выполнение прервано при выходе из программы: Закрыть "
                           "a.exe → Запустить b.exe",
                           "rules.json: failed",
                       }));
}

TEST_F(Execution, AGraceTimeOfAFractionWaitsOnlyThatLong) {
    fakes.processes->set(std::vector<std::string>{"a.exe"});
    Action close = action("close", "a.exe");
    close.Grace = 0.7;
    run({close});
    // The last step is cut to what is left of the grace time: 700 ms gives 500 and then 200, not
    // two full half seconds.
    EXPECT_EQ(fakes.clock->sleeps(),
              (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(500),
                                                      std::chrono::milliseconds(200)}));
    // The text rounds the 0.7 seconds to 1, although the waits keep the fraction.
    EXPECT_EQ(AppInternals::log(*app).at(1).Message, "Завершено принудительно через 1 сек: a.exe");
}

TEST(ActionsDescription, OnePartPerActionWithArrowsBetween) {
    // Arrows are placed by the number of actions, not by the number of known ones: two unknown
    // types give " → " and a single one gives an empty text. monitor_off ignores its program name,
    // while a close with an empty name keeps the space after its verb.
    const struct {
        std::vector<Action> actions;
        const char* text;
    } cases[] = {
        {{}, ""},
        {{action("close", "chrome.exe"), action("start", "notepad.exe")},
         "Закрыть chrome.exe → Запустить notepad.exe"},
        {{action("monitor_off", "ignored.exe")}, "Выкл. монитор"},
        {{action("close", "")}, "Закрыть "},
        {{action("reboot")}, ""},
        {{action("reboot"), action("reboot")}, " → "},
        {{action("close", "a.exe"), action("reboot"), action("start", "b.exe")},
         "Закрыть a.exe →  → Запустить b.exe"},
        {{action("Close", "a.exe")}, ""},
        {{action("start", "Блокнот.exe"), action("monitor_off")},
         "Запустить Блокнот.exe → Выкл. монитор"},
        {{action("close", "game.exe"), action("shutdown"), action("restart"), action("sleep"),
          action("hibernate"), action("lock"), action("logout")},
         "Закрыть game.exe → Выключить компьютер → Перезагрузить → Спящий режим → Гибернация → "
         "Заблокировать → Выйти из системы"},
        {{action("Shutdown")}, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(getActionsDescription(c.actions), c.text);
}

} // namespace
} // namespace morvenhalt
