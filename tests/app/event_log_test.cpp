/*
 * Checks that the event log in memory and its file stay in step. Entries go in through the app's
 * own logging call, and the tests then compare three views of them: the list held by the app, the
 * shortened one handed to the page, and what decodes from the fake disk. Restarts are played by
 * building a second app on the same fakes, so the file is the only thing that passes between the
 * two. Write failures and a desktop without idle measurement are switched on in the fakes.
 */
#include "app_internals.h"
#include "fakes.h"

#include <gtest/gtest.h>

#include <mutex>

namespace morvenhalt {
namespace {

using testing::AppInternals;
using testing::FakePorts;

class EventLog : public ::testing::Test {
  protected:
    void add(const std::string& message) { AppInternals::addLogEntry(*app, message, "info"); }
    // Decodes what is on the fake disk at this moment, independent of the app's memory. The file
    // must have been written at least once, since at() throws for a missing path.
    std::vector<LogEntry> stored_log() {
        std::vector<LogEntry> log;
        decode_log_file(fakes.files->files.at(AppInternals::logPath(*app)), log);
        return log;
    }

    FakePorts fakes;
    std::unique_ptr<App> app = fakes.make_app();
    std::vector<LogEntry>& log() { return AppInternals::log(*app); }
};

TEST_F(EventLog, ThePageSeesTheFiftyNewestOldestFirstAndTheFileKeepsAll) {
    // One entry more than the page shows, so exactly the oldest, "entry 1", drops out of the view
    // while the file still holds it.
    for (int i = 1; i <= 51; ++i)
        add("entry " + std::to_string(i));
    const auto shown = app->GetLogs();
    ASSERT_EQ(shown.size(), 50u);
    EXPECT_EQ(shown.front().Message, "entry 2");
    EXPECT_EQ(shown.back().Message, "entry 51");
    EXPECT_EQ(stored_log().size(), 51u);
}

TEST_F(EventLog, EachEntryIsWrittenAsItIsAddedWithTheClocksTime) {
    add("first");
    fakes.clock->advance(std::chrono::milliseconds(1500));
    add("second");
    const auto stored = stored_log();
    ASSERT_EQ(stored.size(), 2u);
    // 1500 milliseconds in nanoseconds. The times come from the decoded file, so both the fraction
    // and the +03:00 offset must survive being written and read.
    EXPECT_EQ(nanoseconds_between(stored[0].Timestamp, stored[1].Timestamp), 1'500'000'000);
    EXPECT_EQ(stored[1].Timestamp.offset_seconds, 3 * 3600);
    // One write per entry and no others, which also shows that building the app writes nothing.
    EXPECT_EQ(fakes.files->writes,
              (std::vector<std::string>{AppInternals::logPath(*app), AppInternals::logPath(*app)}));
}

TEST_F(EventLog, ClearingEmptiesTheFileAndTheNextEntryIsTheOnlyOne) {
    add("old");
    app->ClearLogs();
    EXPECT_TRUE(app->GetLogs().empty());
    // Clearing leaves an empty JSON array and not a missing or empty file, so the file still
    // decodes as a log.
    EXPECT_EQ(fakes.files->files.at(AppInternals::logPath(*app)), "[]");
    add("new");
    const auto shown = app->GetLogs();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].Message, "new");
}

TEST_F(EventLog, TheFileIsAlwaysTheWholeLogInItsExactForm) {
    // Placed before Startup, which is when the log is read. The fraction and the angle brackets
    // have to be encoded again in the same form once the next entry is saved.
    fakes.files->files[AppInternals::logPath(*app)] = *encode_log(
        {{*parse_rfc3339("2026-01-01T00:00:00.25Z"), "loaded <one>", "info"}}, JsonLayout::Pretty);
    app->Startup(nullptr);
    const auto file_matches_log = [&] {
        // The app is between Startup and Shutdown here, so its log is read under its own mutex.
        // The comparison is of the whole text, which catches a wrong separator or indent that
        // decoding would forgive.
        std::unique_lock guard(AppInternals::mu(*app));
        return fakes.files->files.at(AppInternals::logPath(*app)) ==
               *encode_log(log(), JsonLayout::Pretty);
    };
    add("Срабатывание правила: Закрыть a.exe → Запустить b.exe");
    EXPECT_TRUE(file_matches_log());
    // The line break and the quotes need escaping, so an entry encoded differently from the whole
    // log would show here.
    add("second\nline \"quoted\"");
    EXPECT_TRUE(file_matches_log());
    app->ClearLogs();
    EXPECT_TRUE(file_matches_log());
    add("after clearing");
    add("and another");
    EXPECT_TRUE(file_matches_log());
    app->Shutdown(nullptr);
}

TEST_F(EventLog, AFailedWriteKeepsTheEntryForTheNextSave) {
    fakes.files->fail_writes = true;
    add("kept in memory");
    add("also kept");
    fakes.files->fail_writes = false;
    // This save writes the whole log, so the two entries kept in memory reach the disk with it, in
    // their original order.
    add("written with the next");
    // One failure told for the run of two, and its end told once the file is written again.
    const std::string log_path = AppInternals::logPath(*app);
    EXPECT_EQ(testing::messages(stored_log()),
              (std::vector<std::string>{
                  "kept in memory",
                  "Не удалось сохранить " + log_path + ": No space left on device",
                  "also kept",
                  "written with the next",
                  "Файл " + log_path + " снова сохранён",
              }));
}

TEST_F(EventLog, EntriesAddedAfterARestartFollowTheLoadedOnes) {
    add("before restart");
    // The second app starts with nothing in memory and gets the first entry from the file. The new
    // entry must be appended after it, not replace it.
    auto restarted = fakes.make_app();
    restarted->Startup(nullptr);
    AppInternals::addLogEntry(*restarted, "after restart", "success");
    const auto shown = restarted->GetLogs();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].Message, "before restart");
    EXPECT_EQ(shown[1].Message, "after restart");
    restarted->Shutdown(nullptr);
}

// A desktop that offers no idle time gets one warning per start, before anything else.
TEST_F(EventLog, AStartWhereIdleTimeCannotBeMeasuredSaysSoOnce) {
    for (const bool measurable : {true, false}) {
        SCOPED_TRACE(measurable ? "measurable" : "not measurable");
        testing::FakePorts ports;
        // Set before the app starts, because the warning is given during startup. Each round has
        // its own ports, so the first start leaves no log for the second to load.
        ports.idle->can_measure = measurable;
        auto started = ports.make_app();
        started->Startup(nullptr);
        const auto shown = started->GetLogs();
        started->Shutdown(nullptr);
        if (measurable) {
            EXPECT_TRUE(shown.empty());
            continue;
        }
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].Level, "warning");
        EXPECT_EQ(shown[0].Message, "Время бездействия на этом рабочем столе измерить нечем: "
                                    "правила, которые ждут бездействия пользователя, не сработают");
    }
}

} // namespace
} // namespace morvenhalt
