#include "fakes.h"

#include <gtest/gtest.h>

#include <mutex>

namespace morvenhalt {
namespace {

using testing::FakePorts;

class EventLog : public ::testing::Test {
  protected:
    void add(const std::string& message) {
        std::unique_lock guard(app->mu);
        app->addLogEntry(message, "info");
    }
    std::vector<LogEntry> stored_log() {
        std::vector<LogEntry> log;
        decode_log_file(fakes.files->files.at(app->logPath), log);
        return log;
    }

    FakePorts fakes;
    std::unique_ptr<App> app = fakes.make_app();
};

TEST_F(EventLog, ThePageSeesTheFiftyNewestOldestFirstAndTheFileKeepsAll) {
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
    EXPECT_EQ(nanoseconds_between(stored[0].Timestamp, stored[1].Timestamp), 1'500'000'000);
    EXPECT_EQ(stored[1].Timestamp.offset_seconds, 3 * 3600);
    EXPECT_EQ(fakes.files->writes, (std::vector<std::string>{app->logPath, app->logPath}));
}

TEST_F(EventLog, ClearingEmptiesTheFileAndTheNextEntryIsTheOnlyOne) {
    add("old");
    app->ClearLogs();
    EXPECT_TRUE(app->GetLogs().empty());
    EXPECT_EQ(fakes.files->files.at(app->logPath), "[]");
    add("new");
    const auto shown = app->GetLogs();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].Message, "new");
}

TEST_F(EventLog, TheFileIsAlwaysTheWholeLogInItsExactForm) {
    fakes.files->files[app->logPath] = *encode_log(
        {{*parse_rfc3339("2026-01-01T00:00:00.25Z"), "loaded <one>", "info"}}, JsonLayout::Pretty);
    app->Startup(nullptr);
    const auto file_matches_log = [&] {
        std::unique_lock guard(app->mu);
        return fakes.files->files.at(app->logPath) == *encode_log(app->log, JsonLayout::Pretty);
    };
    add("Срабатывание правила: Закрыть a.exe → Запустить b.exe");
    EXPECT_TRUE(file_matches_log());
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
    add("written with the next");
    // One failure told for the run of two, and its end told once the file is written again.
    const std::string log_path = app->logPath;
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
    auto restarted = fakes.make_app();
    restarted->Startup(nullptr);
    {
        std::unique_lock guard(restarted->mu);
        restarted->addLogEntry("after restart", "success");
    }
    const auto shown = restarted->GetLogs();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].Message, "before restart");
    EXPECT_EQ(shown[1].Message, "after restart");
    restarted->Shutdown(nullptr);
}

} // namespace
} // namespace morvenhalt
