// Running a fired rule: the commands asked for, the waits, the log entries and the saves of the
// rule list, all in the order they happen.

#include "app_internals.h"
#include "fakes.h"

#include <gtest/gtest.h>

#include <mutex>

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
    void SetUp() override {
        fakes.files->on_write = [this](const std::string& path, const std::string& bytes) {
            if (path == AppInternals::logPath(*app)) {
                std::vector<LogEntry> log;
                decode_log_file(bytes, log);
                journal.push_back("log " + log.back().Level + ": " + log.back().Message);
            } else if (path == AppInternals::configPath(*app)) {
                std::vector<Rule> rules;
                decode_rules_file(bytes, rules);
                journal.push_back("rules.json: " + rules.at(0).Status);
            }
        };
        fakes.commands->on_run = [this] {
            const testing::CommandCall& call = fakes.commands->calls.back();
            std::string line = "run " + call.program;
            for (const std::string& arg : call.args)
                line += " " + (arg.empty() ? std::string("\"\"") : arg);
            journal.push_back(line);
        };
        fakes.clock->on_sleep = [this](std::chrono::milliseconds duration) {
            journal.push_back("sleep " + std::to_string(duration.count()));
        };
    }

    std::vector<std::string> run(std::vector<Action> actions) {
        rules() = {timer_rule("r", 0, Time{}, std::move(actions))};
        AppInternals::executeRule(*app, rules()[0]);
        return journal;
    }

    FakePorts fakes;
    std::unique_ptr<App> app = fakes.make_app();
    std::vector<Rule>& rules() { return AppInternals::rules(*app); }
    std::vector<LogEntry>& log() { return AppInternals::log(*app); }
    std::vector<std::string> journal;
};

using Journal = std::vector<std::string>;

TEST_F(Execution, CloseThenStartWithTheirDelays) {
    EXPECT_EQ(run({action("close", "a.exe", 5), action("start", "b.exe", 3)}),
              (Journal{
                  "log info: Срабатывание правила: Закрыть a.exe → Запустить b.exe",
                  "run taskkill /F /IM a.exe",
                  "log info: Ожидание 3 сек перед: start",
                  "sleep 3000",
                  "run cmd /C start \"\" b.exe",
                  "rules.json: completed",
                  "log success: Все действия выполнены успешно",
              }));
    ASSERT_EQ(fakes.commands->calls.size(), 2u);
    EXPECT_EQ(fakes.commands->calls[0].capture, CaptureOutput::Yes);
    EXPECT_EQ(fakes.commands->calls[1].capture, CaptureOutput::No);
    EXPECT_EQ(rules()[0].Status, "completed");
}

TEST_F(Execution, ADelayIsShownRoundedHalfToEvenAndWaitedForInWholeSeconds) {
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
        if (c.sleep_ms > 0)
            expected.push_back("sleep " + std::to_string(c.sleep_ms));
        expected.insert(expected.end(), {"run taskkill /F /IM a.exe", "rules.json: completed",
                                         "log success: Все действия выполнены успешно"});
        EXPECT_EQ(run({action("monitor_off"), action("close", "a.exe", c.delay)}), expected);
    }
}

TEST_F(Execution, TheFirstActionsDelayIsNeitherWaitedForNorRecorded) {
    EXPECT_EQ(run({action("close", "a.exe", 30)}),
              (Journal{"log info: Срабатывание правила: Закрыть a.exe", "run taskkill /F /IM a.exe",
                       "rules.json: completed", "log success: Все действия выполнены успешно"}));
    EXPECT_TRUE(fakes.clock->sleeps().empty());
}

TEST_F(Execution, AFailingCloseStopsTheChainAndIsRecordedWithItsOutput) {
    fakes.commands->results = {
        CommandResult{std::nullopt, 128, "ERROR: The process \"a.exe\" not found.\r\n"}};
    EXPECT_EQ(run({action("close", "a.exe"), action("start", "b.exe", 2), action("monitor_off")}),
              (Journal{
                  "log info: Срабатывание правила: Закрыть a.exe → Запустить b.exe → Выкл. монитор",
                  "run taskkill /F /IM a.exe",
                  "log error: Ошибка (close): exit status 128 | ERROR: The process \"a.exe\" not "
                  "found.\r\n",
                  "rules.json: failed",
              }));
    EXPECT_EQ(rules()[0].Status, "failed");
    EXPECT_EQ(fakes.display->turned_off, 0);
}

TEST_F(Execution, AFailingStartIsRecordedWithoutOutput) {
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
        fakes.commands->results = {c.result};
        EXPECT_EQ(run({action("start", "b.exe"), action("close", "a.exe")}),
                  (Journal{"log info: Срабатывание правила: Запустить b.exe → Закрыть a.exe",
                           "run cmd /C start \"\" b.exe", c.entry, "rules.json: failed"}));
    }
}

TEST_F(Execution, ACloseThatCouldNotStartNamesTheCauseAndItsOutput) {
    fakes.commands->results = {CommandResult{std::string("taskkill: permission denied"), 0, ""}};
    const Journal steps = run({action("close", "a.exe")});
    EXPECT_EQ(steps.at(2), "log error: Ошибка (close): taskkill: permission denied | ");
    EXPECT_EQ(rules()[0].Status, "failed");
}

TEST_F(Execution, ACrashedProgramsExitCodeIsShownAsWindowsReportsIt) {
    // An access violation ends a program with 0xC0000005, a DWORD above the range of an int.
    fakes.commands->results = {CommandResult{std::nullopt, 0xC0000005, ""}};
    const Journal steps = run({action("close", "a.exe")});
    EXPECT_EQ(steps.at(2), "log error: Ошибка (close): exit status 3221225477 | ");
}

TEST_F(Execution, OutputThatIsNotUtf8IsShownWithTheReplacementCharacter) {
    fakes.commands->results = {CommandResult{std::nullopt, 1, "\xcf\xf0\xee\xf6\xe5\xf1\xf1"}};
    run({action("close", "a.exe")});
    const std::string& message = log().at(1).Message;
    EXPECT_EQ(message.substr(message.size() - 3), "\xef\xbf\xbd");
    EXPECT_EQ(message.find('\xcf'), std::string::npos);
}

TEST_F(Execution, MonitorOffCompletesWhenTheDisplayWentOff) {
    EXPECT_EQ(run({action("monitor_off")}),
              (Journal{"log info: Срабатывание правила: Выкл. монитор", "rules.json: completed",
                       "log success: Все действия выполнены успешно"}));
    EXPECT_EQ(fakes.display->turned_off, 1);
    EXPECT_TRUE(fakes.commands->calls.empty());
}

// A desktop with no means to switch the display off fails the rule with its reason, and the
// actions after it do not run.
TEST_F(Execution, MonitorOffThatTheDesktopCannotDoFailsTheRule) {
    fakes.display->fail_with("no way here");
    EXPECT_EQ(run({action("monitor_off"), action("start", "b.exe")}),
              (Journal{"log info: Срабатывание правила: Выкл. монитор → Запустить b.exe",
                       "log error: Ошибка (monitor_off): no way here | ", "rules.json: failed"}));
    EXPECT_TRUE(fakes.commands->calls.empty());
}

TEST_F(Execution, NoActionsCompletesWithAnEmptyDescription) {
    EXPECT_EQ(run({}), (Journal{"log info: Срабатывание правила: ", "rules.json: completed",
                                "log success: Все действия выполнены успешно"}));
}

TEST_F(Execution, AnUnknownTypeDoesNothingButItsWaitAndNeverFails) {
    EXPECT_EQ(run({action("close", "a.exe"), action("reboot", "x", 4), action("Start", "c.exe"),
                   action("start", "b.exe")}),
              (Journal{
                  "log info: Срабатывание правила: Закрыть a.exe →  →  → Запустить b.exe",
                  "run taskkill /F /IM a.exe",
                  "log info: Ожидание 4 сек перед: reboot",
                  "sleep 4000",
                  "run cmd /C start \"\" b.exe",
                  "rules.json: completed",
                  "log success: Все действия выполнены успешно",
              }));
}

TEST_F(Execution, AProgramNameWithSpacesIsHandedOverAsOneArgument) {
    run({action("start", "C:\\Program Files\\App\\app.exe")});
    ASSERT_EQ(fakes.commands->calls.size(), 1u);
    EXPECT_EQ(fakes.commands->calls[0].args,
              (std::vector<std::string>{"/C", "start", "", "C:\\Program Files\\App\\app.exe"}));
}

TEST_F(Execution, FailedWritesStillLeaveTheStatusInMemory) {
    fakes.files->fail_writes = true;
    run({action("close", "a.exe")});
    EXPECT_EQ(rules()[0].Status, "completed");
    // The run's own entries, with each file's failure told once where it began.
    EXPECT_EQ(
        testing::messages(log()),
        (std::vector<std::string>{
            "Срабатывание правила: Закрыть a.exe",
            "Не удалось сохранить " + AppInternals::logPath(*app) + ": No space left on device",
            "Не удалось сохранить " + AppInternals::configPath(*app) + ": No space left on device",
            "Все действия выполнены успешно",
        }));
    EXPECT_TRUE(fakes.files->files.empty());
}

TEST(ActionsDescription, OnePartPerActionWithArrowsBetween) {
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
    };
    for (const auto& c : cases)
        EXPECT_EQ(getActionsDescription(c.actions), c.text);
}

} // namespace
} // namespace morvenhalt
