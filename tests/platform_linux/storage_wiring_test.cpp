// The storage folder as the program leaves it, on the production ports: private, tidied at start,
// one copy at a time, and nothing at a file's name that can hold the program up or be lost.

#include "app.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <thread>

namespace morvenhalt {
namespace {

namespace fs = std::filesystem;

// The other fields keep their defaults; the time is what tells one rule from another in these
// tests.
Rule schedule_rule(const std::string& time) {
    Rule rule;
    rule.Condition = "schedule";
    rule.ScheduleTime = time;
    return rule;
}

// A home of the test's own, with no application-data folder made yet.
class StorageFolder : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(::mkdir(home.c_str(), 0755), 0); }
    std::vector<std::string> names() const {
        std::vector<std::string> result;
        for (const auto& entry : fs::directory_iterator(storage))
            result.push_back(entry.path().filename().string());
        // A directory is listed in no set order, so the names are sorted to compare with fixed
        // lists.
        std::sort(result.begin(), result.end());
        return result;
    }
    // The names in the folder that start with the prefix.
    std::vector<std::string> names_starting(const std::string& prefix) const {
        std::vector<std::string> result;
        for (const std::string& name : names())
            if (name.rfind(prefix, 0) == 0)
                result.push_back(name);
        return result;
    }

    // The order of the members matters: home and storage are built from dir, and HOME from home.
    // Destruction runs backwards, so the environment is restored before the folder is removed.
    test::TempDir dir;
    const std::string home = dir / "home";
    const std::string storage = home + "/.config/Morvenhalt";
    test::ScopedEnv m_appdata{"APPDATA", std::nullopt};
    test::ScopedEnv m_config{"XDG_CONFIG_HOME", std::nullopt};
    test::ScopedEnv m_home{"HOME", home};
    test::ScopedEnv m_profile{"USERPROFILE", std::nullopt};
};

TEST_F(StorageFolder, AFreshStartLeavesEverythingReadableByTheUserAlone) {
    auto app = NewApp();
    EXPECT_EQ(app->storageFolder(), storage);
    app->Startup(nullptr);
    // A rule and the settings are both saved, so that their files exist when the modes are
    // checked.
    ASSERT_EQ(app->CreateRule(schedule_rule("07:05")), std::nullopt);
    ASSERT_EQ(app->SaveSettings({"exit", false, "info"}), std::nullopt);
    app->Shutdown(nullptr);

    EXPECT_EQ(test::file_mode(home + "/.config"), 0700u);
    EXPECT_EQ(test::file_mode(storage), 0700u);
    EXPECT_EQ(names(), (std::vector<std::string>{"log.json", "morvenhalt.lock", "rules.json",
                                                 "settings.json"}));
    for (const std::string& name : names())
        EXPECT_EQ(test::file_mode(storage + "/" + name), 0600u) << name;
}

TEST_F(StorageFolder, AFolderAnEarlierVersionLeftOpenIsMadePrivate) {
    fs::create_directories(storage);
    // The mode is set explicitly because what create_directories gives depends on the umask.
    ASSERT_EQ(::chmod(storage.c_str(), 0755), 0);
    test::write_file(storage + "/rules.json", "[]");
    // Creating the app is enough to tighten the folder; Startup is not called.
    auto app = NewApp();
    EXPECT_EQ(test::file_mode(storage), 0700u);
}

TEST_F(StorageFolder, WhatCutSavesLeftIsRemovedAtStartAndNothingElse) {
    fs::create_directories(storage);
    // The first three are the program's own file names with a temporary suffix and must go.
    // "notes.tmp-4242" has a like suffix but a foreign name, so it must stay, as must the finished
    // rules.json.
    for (const char* name : {"rules.json.tmp-4242", "log.json.tmp-0123456789ab",
                             "settings.json.tmp-zzzzzzzzzzzz", "notes.tmp-4242", "rules.json"})
        test::write_file(storage + "/" + name, "[]");
    auto app = NewApp();
    EXPECT_EQ(names(),
              (std::vector<std::string>{"morvenhalt.lock", "notes.tmp-4242", "rules.json"}));
}

TEST_F(StorageFolder, ASecondCopyOnTheFolderWritesNothing) {
    auto first = NewApp();
    ASSERT_TRUE(first->ownsStorage());
    first->Startup(nullptr);
    auto second = NewApp();
    EXPECT_FALSE(second->ownsStorage());
    second->Startup(nullptr);
    // The second copy still accepts the rule and reports no error; it just does not write it. The
    // first copy has saved nothing yet either, so the lock file stands alone below.
    ASSERT_EQ(second->CreateRule(schedule_rule("07:05")), std::nullopt);
    second->Shutdown(nullptr);
    EXPECT_EQ(names(), std::vector<std::string>{"morvenhalt.lock"});

    ASSERT_EQ(first->CreateRule(schedule_rule("08:05")), std::nullopt);
    first->Shutdown(nullptr);
    // Both copies must be gone before the restart, or the new one would not get the folder to
    // itself.
    first.reset();
    second.reset();
    // After a restart the first copy's rule is what there is.
    auto restarted = NewApp();
    restarted->Startup(nullptr);
    const auto rules = restarted->GetRules();
    ASSERT_EQ(rules.size(), 1u);
    EXPECT_EQ(rules[0].ScheduleTime, "08:05");
    restarted->Shutdown(nullptr);
}

TEST_F(StorageFolder, AFifoAtRulesJsonNeitherHoldsTheStartUpNorIsLost) {
    fs::create_directories(storage);
    ASSERT_EQ(::mkfifo((storage + "/rules.json").c_str(), 0600), 0);
    auto app = NewApp();
    std::promise<void> started;
    auto done = started.get_future();
    // Opening a FIFO for reading normally blocks until a writer comes, so Startup runs on a thread
    // of its own and the test can time out instead of hanging.
    std::thread starting([&] {
        app->Startup(nullptr);
        started.set_value();
    });
    // On a timeout the failure is noted, then opening and closing the write end releases a blocked
    // reader, so that the join below can return.
    if (done.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        ADD_FAILURE() << "Startup never returned with a FIFO at rules.json";
        ::close(::open((storage + "/rules.json").c_str(), O_WRONLY));
    }
    starting.join();
    ASSERT_EQ(app->CreateRule(schedule_rule("07:05")), std::nullopt);
    app->Shutdown(nullptr);

    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(storage + "/rules.json")));
    // The rest of the name is not fixed, so it is found by its prefix. Exactly one match means the
    // FIFO was renamed, not deleted, when the new rules.json took its place.
    const auto aside = names_starting("rules.json.unreadable-");
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(storage + "/" + aside[0])));
}

TEST_F(StorageFolder, AHugeFileIsMovedAsideWithoutBeingRead) {
    fs::create_directories(storage);
    const auto size = static_cast<off_t>(2'000'000'000);
    {
        const int fd = ::open((storage + "/log.json").c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        // Sets the length without writing data, so on common Linux file systems the file is sparse
        // and takes next to no disk space.
        ASSERT_EQ(::ftruncate(fd, size), 0);
        ::close(fd);
    }
    auto app = NewApp();
    app->Startup(nullptr);
    EXPECT_TRUE(app->GetLogs().empty());
    ASSERT_EQ(app->CreateRule(schedule_rule("07:05")), std::nullopt);
    app->Shutdown(nullptr);
    const auto aside = names_starting("log.json.unreadable-");
    ASSERT_EQ(aside.size(), 1u);
    // The full size shows that the old file was kept whole, and the small log.json beside it that
    // a new log was begun.
    EXPECT_EQ(fs::file_size(storage + "/" + aside[0]), static_cast<std::uintmax_t>(size));
    EXPECT_LT(fs::file_size(storage + "/log.json"), 4096u);
}

TEST_F(StorageFolder, AFileSizeLimitFailsTheSaveAndTheProgramGoesOn) {
    auto app = NewApp();
    app->Startup(nullptr);
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit tiny = saved;
    // Only the soft limit is lowered, so it can be raised again without privileges. A write past
    // 16 bytes fails with EFBIG and also raises SIGXFSZ, which by default ends the process, so
    // surviving the call is part of the test.
    tiny.rlim_cur = 16;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tiny), 0);
    const auto created = app->CreateRule(schedule_rule("07:05"));
    // Restored before any check, because the limit holds for the whole process and would also cut
    // later saves and a test report written to a file.
    setrlimit(RLIMIT_FSIZE, &saved);
    // The failed save is not reported to the caller: the rule is kept in memory and the cause goes
    // to the log.
    EXPECT_EQ(created, std::nullopt);
    EXPECT_EQ(app->GetRules().size(), 1u);
    const auto log = app->GetLogs();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log[0].Message, "Не удалось сохранить " + storage + "/rules.json: File too large");
    app->Shutdown(nullptr);
}

} // namespace
} // namespace morvenhalt
