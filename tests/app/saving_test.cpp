// Saving so that nothing acknowledged is lost: a failed save is told (once per run of failures,
// and its end too), a file that did not load is kept aside before it is overwritten, the log
// moves its older entries to an archive, and a copy that found another copy on the folder writes
// nothing.

#include "app_internals.h"
#include "fakes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <mutex>

namespace morvenhalt {
namespace {

using testing::AppInternals;
using testing::FakeInstanceLock;
using testing::FakePorts;
using testing::FakeShell;
using testing::messages;
using testing::schedule_rule;

// The fake clock's instant as the dated names spell it.
constexpr const char* kStamp = "20260314-092653";

// The tests drive an App whose files, clock, diagnostics and shell are fakes, so a test can make
// one path fail, then read what reached the disk, the log, the diagnostics and the page. A test
// usually arranges files and failures, calls start(), makes changes through the App's public calls
// and compares the results. The fake files outlive a single call, so clearing a failure and making
// another change exercises the recovery. The Storage tests at the end build the App by hand,
// because there the outcome is settled in its constructor by the state of the instance lock.
class Saving : public ::testing::Test {
  protected:
    void TearDown() override { app->Shutdown(&shell); }

    // Kept apart from construction because the stored files are read here: a test that wants
    // something found on disk puts it into the fakes before calling this.
    void start() { app->Startup(&shell); }
    std::vector<std::string> logged() { return messages(app->GetLogs()); }
    std::vector<std::string> levels() {
        std::vector<std::string> result;
        for (const LogEntry& entry : app->GetLogs())
            result.push_back(entry.Level);
        return result;
    }
    // Reads the log as the file holds it, not as memory does; at() throws when the log was not
    // written at all, which fails the test.
    std::vector<LogEntry> stored_log() {
        std::vector<LogEntry> log;
        decode_log_file(fakes.files->files.at(AppInternals::logPath(*app)), log);
        return log;
    }
    // Only the payloads are kept, as text, so one comparison checks how many times the page was
    // told, in what order and about which file.
    std::vector<std::string> save_failed_events() {
        std::vector<std::string> events;
        for (const auto& event : shell.events())
            if (event.name == "save-failed")
                events.push_back(event.items.dump());
        return events;
    }
    // The payload is a list holding one object, for instance [{"file":"p","reason":"No space left
    // on device"}]. The reason is the text the fake files give for a refused write.
    std::string save_failed(const std::string& path) {
        return nlohmann::json::array({{{"file", path}, {"reason", "No space left on device"}}})
            .dump();
    }

    // Declared before the app, so the fakes exist when make_app() runs and are destroyed after the
    // app that uses them.
    FakePorts fakes;
    FakeShell shell;
    std::unique_ptr<App> app = fakes.make_app();
};

TEST_F(Saving, ARunOfFailuresIsToldOnceEverywhereAndItsEndIsToldToo) {
    start();
    const std::string rules = AppInternals::configPath(*app);
    // Only the rules file fails. The log can still be written, so it adds no failure of its own to
    // the counts below.
    fakes.files->failing_paths = {rules};
    ASSERT_EQ(app->CreateRule(schedule_rule("", "07:05")), std::nullopt);
    ASSERT_EQ(app->CreateRule(schedule_rule("", "08:05")), std::nullopt);
    ASSERT_EQ(app->ToggleRule(app->GetRules().at(0).ID), std::nullopt);

    // The changes hold in memory and every call succeeded; the failure is told once.
    EXPECT_EQ(app->GetRules().size(), 2u);
    // Three changes give four entries: the failure comes first because the save is tried before
    // the first rule's own entry is added, and the two later failed saves add nothing.
    EXPECT_EQ(logged(), (std::vector<std::string>{
                            "Не удалось сохранить " + rules + ": No space left on device",
                            "Создано правило: ",
                            "Создано правило: ",
                            "Правило : выключено",
                        }));
    EXPECT_EQ(levels().front(), "error");
    EXPECT_EQ(save_failed_events(), std::vector<std::string>{save_failed(rules)});
    EXPECT_EQ(fakes.diagnostics->lines, std::vector<std::string>{"Error: Could not save " + rules +
                                                                 ": No space left on device"});

    // The next change saves everything it kept, and says so.
    fakes.files->failing_paths.clear();
    // Pausing changes no rule, yet it writes the rules file, so both rules and the switched-off
    // state kept in memory reach the disk.
    app->ToggleRunning();
    std::vector<Rule> stored;
    decode_rules_file(fakes.files->files.at(rules), stored);
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_FALSE(stored[0].Enabled);
    const auto after = logged();
    // Here the order is the reverse of the failure's: the change's own entry stands before the
    // news that the file is saved again.
    EXPECT_EQ(std::vector<std::string>(after.end() - 2, after.end()),
              (std::vector<std::string>{"Автоматизация приостановлена",
                                        "Файл " + rules + " снова сохранён"}));
    EXPECT_EQ(levels().back(), "success");
    EXPECT_EQ(fakes.diagnostics->lines.back(), "Saved " + rules + " again");

    // A new run of failures is a new story, told again once.
    fakes.files->failing_paths = {rules};
    // Two failed saves add one event; with the one from the first run that makes two.
    app->ToggleRunning();
    app->ToggleRunning();
    EXPECT_EQ(save_failed_events().size(), 2u);
}

// Telling of a failed log save adds a log entry, which itself has to be saved. Without the
// once-per-run rule each such entry would fail and call for another.
TEST_F(Saving, AFailingLogIsToldOnceAndDoesNotFeedOnItself) {
    start();
    fakes.files->fail_writes = true;
    // Three rounds with both files failing: each file is told of once, in the first round, and the
    // later rounds add only their own entry.
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(app->SaveSettings({"exit", false, "info"}), std::nullopt);
    EXPECT_EQ(app->GetCloseBehavior(), "exit");
    const std::string settings = AppInternals::settingsPath(*app);
    const std::string log = AppInternals::logPath(*app);
    EXPECT_EQ(logged(), (std::vector<std::string>{
                            "Не удалось сохранить " + settings + ": No space left on device",
                            "Не удалось сохранить " + log + ": No space left on device",
                            "Настройки сохранены",
                            "Настройки сохранены",
                            "Настройки сохранены",
                        }));
    EXPECT_EQ(save_failed_events(),
              (std::vector<std::string>{save_failed(settings), save_failed(log)}));
    EXPECT_EQ(fakes.diagnostics->lines.size(), 2u);

    // Clearing writes only the log, so the settings file, which is still behind, gets no recovery
    // entry here.
    fakes.files->fail_writes = false;
    app->ClearLogs();
    // Clearing wrote the log again: its recovery is the one entry that follows the clearing.
    EXPECT_EQ(messages(stored_log()), std::vector<std::string>{"Файл " + log + " снова сохранён"});
}

TEST_F(Saving, AnEncodingThatFailsIsAFailedSave) {
    start();
    Rule rule = schedule_rule("", "07:05");
    // JSON has no way to write infinity, so the rules cannot be turned into text and the write is
    // not reached. The rule is accepted all the same, and the failure is told like that of a full
    // disk.
    rule.ResourceThreshold = std::numeric_limits<double>::infinity();
    ASSERT_EQ(app->CreateRule(rule), std::nullopt);
    EXPECT_FALSE(fakes.files->files.count(AppInternals::configPath(*app)));
    ASSERT_EQ(save_failed_events().size(), 1u);
    EXPECT_EQ(logged().front(), "Не удалось сохранить " + AppInternals::configPath(*app) +
                                    ": the data holds a number that JSON cannot carry");
}

// What a hand, a crash or a full disk can leave at a file's place.
struct Leftover {
    const char* what;
    // A std::string and not a plain pointer, so that it can carry a NUL: the stray NUL row gives
    // its length as 14, which is 13 visible characters and the NUL after them.
    std::string text;
    bool unreadable; // there, but cannot be read at all (no access, a FIFO, too large)
    // Tells the two outcomes apart: nothing could be read, or the list was read with some record
    // or field dropped. Both put the original at risk on the next save, so both are kept aside.
    const char* warning_start;
};

// The unreadable row holds "[]", a text that loads whole when it can be read, so its failure comes
// from the flag alone. The deeply nested row opens 100,000 lists and closes them properly: it is
// refused for its depth, not for bad syntax.
const Leftover kLeftovers[] = {
    {"empty", "", false, "не удалось прочитать"},
    {"cut", "[{\"id\": \"a\", \"actions\": [", false, "не удалось прочитать"},
    {"not JSON", "rules, one per line", false, "не удалось прочитать"},
    {"a stray NUL", std::string("[{\"id\": \"a\"}]\0", 14), false, "не удалось прочитать"},
    {"nested too deep", std::string(100'000, '[') + std::string(100'000, ']'), false,
     "не удалось прочитать"},
    {"an object, not a list", R"({"id": "a"})", false, "не удалось прочитать"},
    {"a record left out", R"([{"id": "a"}, {"id": "b", "created_at": "yesterday"}])", false,
     "прочитан не полностью"},
    {"a field of the wrong type", R"([{"id": "a", "timer_minutes": "15"}])", false,
     "прочитан не полностью"},
    {"not a record", R"([{"id": "a"}, 42])", false, "прочитан не полностью"},
    {"unreadable", "[]", true, "не удалось прочитать"},
};

// Each row gets its own fakes and app, since a file is kept aside once per load and a shared app
// would carry that state into the next row. For the same reason the shutdown is done inside the
// loop.
TEST(KeepingAside, AFileThatDidNotLoadIsKeptAsideBeforeTheFirstSaveOverwritesIt) {
    for (const Leftover& leftover : kLeftovers) {
        SCOPED_TRACE(leftover.what);
        FakePorts fakes;
        FakeShell shell;
        auto app = fakes.make_app();
        const std::string rules = AppInternals::configPath(*app);
        const std::string aside = rules + ".unreadable-" + kStamp;
        fakes.files->files[rules] = leftover.text;
        if (leftover.unreadable)
            fakes.files->unreadable.insert(rules);
        app->Startup(&shell);
        // Nothing moves before something is to be written over it.
        EXPECT_FALSE(fakes.files->files.count(aside));
        // Startup reports the damage on the diagnostics at once, although the file is moved only
        // later.
        ASSERT_EQ(fakes.diagnostics->lines.size(), 1u);
        EXPECT_NE(fakes.diagnostics->lines[0].find(rules), std::string::npos);

        // The first rule's save moves the damaged file and writes a fresh one; the second shows
        // that the fresh file is not moved in its turn.
        ASSERT_EQ(app->CreateRule(schedule_rule("", "07:05")), std::nullopt);
        ASSERT_EQ(app->CreateRule(schedule_rule("", "08:05")), std::nullopt);
        EXPECT_EQ(fakes.files->files.at(aside), leftover.text);
        std::vector<Rule> stored;
        EXPECT_EQ(decode_rules_file(fakes.files->files.at(rules), stored), Loaded::Whole);
        // Compared with memory and not with a fixed 2, because a partly read file can leave rules
        // of its own beside the two new ones.
        EXPECT_EQ(stored.size(), app->GetRules().size());
        const auto log = app->GetLogs();
        ASSERT_FALSE(log.empty());
        // The warning is the first entry because the move happens during the first save, before
        // that rule's own entry is added.
        EXPECT_EQ(log[0].Level, "warning");
        EXPECT_NE(log[0].Message.find(leftover.warning_start), std::string::npos);
        EXPECT_NE(log[0].Message.find(rules), std::string::npos);
        EXPECT_NE(log[0].Message.find(aside), std::string::npos);
        // Kept once: the second save wrote over the program's own file.
        EXPECT_EQ(std::count_if(log.begin(), log.end(),
                                [](const LogEntry& e) { return e.Level == "warning"; }),
                  1);
        app->Shutdown(&shell);
    }
}

// The rules file loads whole and the log is missing, so this covers both cases that need no
// keeping aside: two files at the end, no warning and no diagnostics.
TEST_F(Saving, AFileThatLoadedWholeOrIsMissingIsSimplyWritten) {
    fakes.files->files[AppInternals::configPath(*app)] = "[]";
    start();
    ASSERT_EQ(app->CreateRule(schedule_rule("", "07:05")), std::nullopt);
    EXPECT_EQ(fakes.files->files.size(), 2u) << "rules.json and log.json, nothing kept aside";
    EXPECT_TRUE(fakes.diagnostics->lines.empty());
    EXPECT_EQ(logged(), std::vector<std::string>{"Создано правило: "});
}

TEST_F(Saving, TheFileIsNotOverwrittenWhileItCannotBeKeptAside) {
    const std::string rules = AppInternals::configPath(*app);
    fakes.files->files[rules] = "damaged";
    // Keeping aside is a rename, so refusing it leaves the damaged file in place. Writing anyway
    // would destroy the only copy, so the save is given up and told as failed.
    fakes.files->failing_renames.insert(rules);
    start();
    ASSERT_EQ(app->CreateRule(schedule_rule("", "07:05")), std::nullopt);
    EXPECT_EQ(fakes.files->files.at(rules), "damaged");
    ASSERT_EQ(save_failed_events().size(), 1u);
    EXPECT_NE(logged().front().find("could not be kept aside"), std::string::npos);

    fakes.files->failing_renames.clear();
    // The next change tries the rename again; once it succeeds, the save carries both rules,
    // including the one that could not be written before.
    ASSERT_EQ(app->CreateRule(schedule_rule("", "08:05")), std::nullopt);
    EXPECT_EQ(fakes.files->files.at(rules + ".unreadable-" + kStamp), "damaged");
    std::vector<Rule> stored;
    decode_rules_file(fakes.files->files.at(rules), stored);
    EXPECT_EQ(stored.size(), 2u);
}

// For the log the order turns round: the entry that causes the save is already in the list when
// the old file is moved, so the warning follows it. Both end up in the new file.
TEST_F(Saving, AnUnloadedLogIsKeptAsideByItsOwnFirstEntry) {
    const std::string log = AppInternals::logPath(*app);
    fakes.files->files[log] = "[{\"timestamp\": ";
    start();
    ASSERT_EQ(app->CreateRule(schedule_rule("", "07:05")), std::nullopt);
    EXPECT_EQ(fakes.files->files.at(log + ".unreadable-" + kStamp), "[{\"timestamp\": ");
    EXPECT_EQ(messages(stored_log()),
              (std::vector<std::string>{"Создано правило: ", "Файл " + log +
                                                                 " не удалось прочитать; он "
                                                                 "перенесён в " +
                                                                 log + ".unreadable-" + kStamp}));
}

// Numbering starts at 2, the bare name counting as the first: with the bare name and "-2" taken
// the answer is "-3".
TEST_F(Saving, AnAsideNameThatIsTakenGetsANumber) {
    const std::string rules = AppInternals::configPath(*app);
    const std::string base = rules + ".unreadable-" + kStamp;
    fakes.files->files[base] = "earlier";
    fakes.files->files[base + "-2"] = "earlier still";
    EXPECT_EQ(datedNameBeside(*fakes.files, rules, ".unreadable-", fakes.clock->now()),
              base + "-3");
    // A name that cannot be examined counts as taken, since something may be there that a rename
    // would overwrite.
    fakes.files->unexaminable.insert(base + "-3");
    EXPECT_EQ(datedNameBeside(*fakes.files, rules, ".unreadable-", fakes.clock->now()),
              base + "-4");
}

// A log of the bound's size, oldest first, as a long-running installation has.
std::string full_log_text(std::size_t count) {
    std::vector<LogEntry> log;
    Time time = *parse_rfc3339("2025-01-01T00:00:00Z");
    // Entries lie a minute apart and carry their index, so entry 0 is dated 00:01 and a lost,
    // repeated or misplaced one shows by its number.
    for (std::size_t i = 0; i < count; ++i) {
        time.unix_seconds += 60;
        log.push_back({time, "entry " + std::to_string(i), "info"});
    }
    return *encode_log(log, JsonLayout::Pretty);
}

TEST_F(Saving, AnOverfullLogMovesItsOlderEntriesToAnArchiveAndThePageSeesNoDifference) {
    // Exactly at the bound nothing moves yet; the one entry added below takes the log over it.
    fakes.files->files[AppInternals::logPath(*app)] = full_log_text(kLogEntriesBound);
    start();
    const auto shown_before = app->GetLogs();
    AppInternals::addLogEntry(*app, "the newest", "info");
    const std::string archive = AppInternals::logPath(*app) + ".archive-" + kStamp;
    ASSERT_TRUE(fakes.files->files.count(archive));
    std::vector<LogEntry> archived;
    ASSERT_EQ(decode_log_file(fakes.files->files.at(archive), archived), Loaded::Whole);
    const auto kept = stored_log();

    // Nothing lost, nothing twice, in order: the archive then the file.
    const std::size_t moved = kLogEntriesBound + 1 - kLogEntriesKept;
    ASSERT_EQ(archived.size(), moved);
    ASSERT_EQ(kept.size(), kLogEntriesKept);
    EXPECT_EQ(archived.front().Message, "entry 0");
    EXPECT_EQ(archived.back().Message, "entry " + std::to_string(moved - 1));
    EXPECT_EQ(kept.front().Message, "entry " + std::to_string(moved));
    EXPECT_EQ(kept.back().Message, "the newest");
    // The archive is in the file's own form: it reads back to the same text.
    EXPECT_EQ(*encode_log(archived, JsonLayout::Pretty), fakes.files->files.at(archive));

    // The page gets the last 50 entries, so one new entry shifts the window by one and the former
    // second entry is now first. The move itself is told on the diagnostics and not in the log, or
    // it would show here.
    const auto shown = app->GetLogs();
    ASSERT_EQ(shown.size(), 50u);
    EXPECT_EQ(shown.front().Message, shown_before[1].Message);
    EXPECT_EQ(shown.back().Message, "the newest");
    EXPECT_EQ(fakes.diagnostics->lines,
              std::vector<std::string>{"Moved the " + std::to_string(moved) +
                                       " oldest log entries to " + archive});
}

TEST_F(Saving, AnArchiveThatCannotBeWrittenKeepsEveryEntryInTheLog) {
    fakes.files->files[AppInternals::logPath(*app)] = full_log_text(kLogEntriesBound);
    start();
    const std::string archive = AppInternals::logPath(*app) + ".archive-" + kStamp;
    // Only the archive fails. Entries may leave the log only after the archive holds them, so the
    // log stays over its bound for now.
    fakes.files->failing_paths = {archive};
    AppInternals::addLogEntry(*app, "the newest", "info");
    EXPECT_FALSE(fakes.files->files.count(archive));
    const auto kept = stored_log();
    // The bound's entries, the newest and the report of the failure; the newest sits at index
    // kLogEntriesBound, right after the old ones.
    ASSERT_EQ(kept.size(), kLogEntriesBound + 2);
    EXPECT_EQ(kept.front().Message, "entry 0");
    EXPECT_EQ(kept[kLogEntriesBound].Message, "the newest");
    EXPECT_EQ(kept.back().Message, "Не удалось сохранить " + archive + ": No space left on device");
    EXPECT_EQ(save_failed_events(), std::vector<std::string>{save_failed(archive)});

    fakes.files->failing_paths.clear();
    AppInternals::addLogEntry(*app, "after", "info");
    std::vector<LogEntry> archived;
    decode_log_file(fakes.files->files.at(archive), archived);
    // The four beyond the bound are the newest, the failure, "after" and the recovery. The sum is
    // checked so that it holds wherever the split falls.
    EXPECT_EQ(archived.size() + stored_log().size(), kLogEntriesBound + 4);
    EXPECT_EQ(stored_log().back().Message, "Файл " + archive + " снова сохранён");
}

// All of this happens in the constructor, before Startup: the lock is taken once, and only its
// holder may restrict the folder and clean up around the three named files.
TEST(Storage, TheCopyThatHoldsTheLockMakesTheFolderPrivateAndTidiesIt) {
    FakePorts fakes;
    auto lock = std::make_shared<FakeInstanceLock>();
    Ports ports = fakes.ports();
    ports.instance = lock;
    App app(ports);
    EXPECT_TRUE(app.ownsStorage());
    EXPECT_EQ(lock->taken_in, std::vector<std::string>{app.storageFolder()});
    EXPECT_EQ(fakes.files->private_folders, std::vector<std::string>{app.storageFolder()});
    EXPECT_EQ(fakes.files->cleaned_folders, std::vector<std::string>{app.storageFolder()});
    EXPECT_EQ(fakes.files->cleaned_files,
              (std::vector<std::string>{"rules.json", "log.json", "settings.json"}));
}

TEST(Storage, ACopyThatFindsTheLockHeldTouchesNothing) {
    FakePorts fakes;
    // Puts a rules file of the older layout in the home folder, so that there is something a copy
    // owning the storage could move.
    fakes.environment->variables["USERPROFILE"] = "/home/u";
    fakes.files->files[joinPath("/home/u", "morven_halt_rules.json")] = "[]";
    auto lock = std::make_shared<FakeInstanceLock>();
    lock->result.state = InstanceLockState::HeldElsewhere;
    Ports ports = fakes.ports();
    ports.instance = lock;
    App app(ports);
    EXPECT_FALSE(app.ownsStorage());
    EXPECT_TRUE(fakes.files->cleaned_folders.empty());
    // Startup, a rule, the settings, clearing the log and shutdown would each be an occasion to
    // write. The calls still succeed, so this copy works from memory alone.
    app.Startup(nullptr);
    ASSERT_EQ(app.CreateRule(schedule_rule("", "07:05")), std::nullopt);
    ASSERT_EQ(app.SaveSettings({"exit", false, "info"}), std::nullopt);
    app.ClearLogs();
    app.Shutdown(nullptr);
    EXPECT_TRUE(fakes.files->writes.empty());
    EXPECT_EQ(fakes.files->files.size(), 1u) << "the older layout stays where it was";
}

// Unlike a lock held by another copy, a lock that cannot be made says nothing about a second copy,
// so the storage is used and the lock's own reason is passed on in the warning.
TEST(Storage, AFolderWhereNoLockCanBeMadeIsUsedAloneWithAWarning) {
    FakePorts fakes;
    auto lock = std::make_shared<FakeInstanceLock>();
    lock->result = {InstanceLockState::Unavailable, "Read-only file system"};
    Ports ports = fakes.ports();
    ports.instance = lock;
    App app(ports);
    EXPECT_TRUE(app.ownsStorage());
    ASSERT_EQ(fakes.diagnostics->lines.size(), 1u);
    EXPECT_EQ(fakes.diagnostics->lines[0], "Warning: Could not lock the storage folder " +
                                               app.storageFolder() + ": Read-only file system");
}

} // namespace
} // namespace morvenhalt
