// Reading and saving the settings, and switching start at logon, which stay apart.

#include "app_internals.h"
#include "fakes.h"

#include <gtest/gtest.h>

namespace morvenhalt {
namespace {

using testing::AppInternals;
using testing::FakePorts;

// Checks that settings pass through the App unchanged, from file to memory and from a call to file
// and log, and that start at logon is a separate switch held by the autostart port. The App is
// built but not started: loading is called directly, and the fakes show what was written and
// switched.
class SettingsOperations : public ::testing::Test {
  protected:
    // Keeps the order of the writes; a path that is neither the settings nor the log comes through
    // as it is, so a stray write shows up by name.
    std::vector<std::string> saves() {
        std::vector<std::string> names;
        for (const std::string& path : fakes.files->writes)
            names.push_back(path == AppInternals::settingsPath(*app) ? "settings"
                            : path == AppInternals::logPath(*app)    ? "log"
                                                                     : path);
        return names;
    }

    FakePorts fakes;
    std::unique_ptr<App> app = fakes.make_app();
    // A reference to the App's own list, so clearing it here empties the log inside the App.
    std::vector<LogEntry>& log() { return AppInternals::log(*app); }
};

TEST_F(SettingsOperations, WithoutASettingsFileTheDefaultsHold) {
    AppInternals::loadSettings(*app);
    EXPECT_EQ(app->GetSettings(), (Settings{"ask", false, "info"}));
    EXPECT_EQ(app->GetCloseBehavior(), "ask");
}

TEST_F(SettingsOperations, AStoredFileWithOnlyTheCloseBehaviourKeepsTheOtherDefaults) {
    fakes.files->files[AppInternals::settingsPath(*app)] = R"({"close_behavior": "exit"})";
    AppInternals::loadSettings(*app);
    EXPECT_EQ(app->GetSettings(), (Settings{"exit", false, "info"}));
    EXPECT_EQ(app->GetCloseBehavior(), "exit");
}

TEST_F(SettingsOperations, SaveSettingsStoresAnyValuesAsReceivedThenLogs) {
    // Unknown words and empty strings are among the values because they are stored without being
    // checked or replaced.
    const Settings cases[] = {
        {"exit", true, "error"},
        {"Закрывать", false, "warning"},
        {"", false, ""},
    };
    for (const Settings& incoming : cases) {
        SCOPED_TRACE(incoming.CloseBehavior);
        // The App is shared by the rows; without clearing, the second row would find the first
        // row's writes and entry as well.
        fakes.files->writes.clear();
        log().clear();
        EXPECT_EQ(app->SaveSettings(incoming), std::nullopt);
        EXPECT_EQ(app->GetSettings(), incoming);
        EXPECT_EQ(app->GetCloseBehavior(), incoming.CloseBehavior);
        EXPECT_EQ(saves(), (std::vector<std::string>{"settings", "log"}));
        EXPECT_EQ(fakes.files->files.at(AppInternals::settingsPath(*app)),
                  encode_settings(incoming, JsonLayout::Pretty));
        ASSERT_EQ(log().size(), 1u);
        EXPECT_EQ(log()[0].Message, "Настройки сохранены");
        EXPECT_EQ(log()[0].Level, "success");
    }
}

TEST_F(SettingsOperations, SavingTheSettingsNeverTouchesStartAtLogon) {
    // The stored flag is only a value in the file: true does not switch start at logon on, and
    // false below does not switch it off.
    app->SaveSettings({"minimize", true, "info"});
    EXPECT_FALSE(fakes.autostart->enabled);
    fakes.autostart->enabled = true;
    app->SaveSettings({"minimize", false, "info"});
    EXPECT_TRUE(fakes.autostart->enabled);
    EXPECT_TRUE(app->IsAutoStartEnabled());
}

TEST_F(SettingsOperations, AFailedWriteStillSucceedsAndTheSettingsHoldInMemory) {
    fakes.files->fail_writes = true;
    // nullopt means success: the call answers for the change in memory, not for the write.
    EXPECT_EQ(app->SaveSettings({"exit", false, "info"}), std::nullopt);
    EXPECT_EQ(app->GetCloseBehavior(), "exit");
    EXPECT_FALSE(fakes.files->files.count(AppInternals::settingsPath(*app)));
}

TEST_F(SettingsOperations, StartAtLogonSwitchesWithoutTouchingTheSettingsOrTheLog) {
    EXPECT_FALSE(app->IsAutoStartEnabled());
    EXPECT_EQ(app->EnableAutoStart(), std::nullopt);
    // Switching on twice, and off twice below, succeeds: asking for the state already in force is
    // no error.
    EXPECT_EQ(app->EnableAutoStart(), std::nullopt);
    EXPECT_TRUE(app->IsAutoStartEnabled());
    EXPECT_EQ(app->DisableAutoStart(), std::nullopt);
    EXPECT_FALSE(app->IsAutoStartEnabled());
    EXPECT_EQ(app->DisableAutoStart(), std::nullopt);
    EXPECT_FALSE(app->GetSettings().AutoStart);
    EXPECT_TRUE(fakes.files->writes.empty());
    EXPECT_TRUE(log().empty());
}

TEST_F(SettingsOperations, TheSystemsErrorIsPassedOnAsItIs) {
    fakes.autostart->error = "Отказано в доступе.";
    EXPECT_EQ(app->EnableAutoStart(), std::optional<std::string>("Отказано в доступе."));
    EXPECT_EQ(app->DisableAutoStart(), std::optional<std::string>("Отказано в доступе."));
    EXPECT_FALSE(app->IsAutoStartEnabled());
    // The error goes back to the caller word for word and leaves no log entry.
    EXPECT_TRUE(log().empty());
}

} // namespace
} // namespace morvenhalt
