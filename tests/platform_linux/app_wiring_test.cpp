// The engine's operations on the production ports of this Linux build, against the real system.

#include "app.h"
#include "app_internals.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <mutex>

namespace morvenhalt {
namespace {

using test::ChildProcess;
using test::ScopedEnv;
using test::TempDir;
using testing::AppInternals;

// Fixture that builds the engine through NewApp() with its folders redirected into a temporary
// one. The variables are set by members, so they are in place before SetUp() runs, and NewApp()
// already meets them. m_app is declared last and is therefore destroyed first, while the folder
// and the variables still exist.
class ProductionApp : public ::testing::Test {
  protected:
    void SetUp() override {
        m_app = NewApp();
        ASSERT_TRUE(m_app);
    }

    // Runs the rule as the checker does, with the lock held, and gives its final status.
    std::string run_rule(std::vector<Action> actions) {
        Rule rule;
        rule.ID = "rule_1";
        rule.Status = "active";
        rule.Enabled = true;
        rule.Actions = std::move(actions);
        // The rule goes into the engine's own list first and executeRule() gets a reference to
        // that element, not to the local copy, so the status it sets is the one read back below.
        // The ID is fixed, so a second call in one test would add a duplicate ID.
        AppInternals::rules(*m_app).push_back(rule);
        AppInternals::executeRule(*m_app, AppInternals::rules(*m_app).back());
        return AppInternals::rules(*m_app).back().Status;
    }

    // Flattens the log to its texts, so that a test can look for one whole message and ignore
    // whatever else was logged around it.
    std::vector<std::string> log_messages() {
        std::vector<std::string> messages;
        for (const LogEntry& entry : m_app->GetLogs()) {
            messages.push_back(entry.Message);
        }
        return messages;
    }

    TempDir m_dir;
    ScopedEnv m_appdata{"APPDATA", m_dir / "appdata"};
    ScopedEnv m_config{"XDG_CONFIG_HOME", m_dir / "config"};
    ScopedEnv m_home{"HOME", m_dir / "home"};
    ScopedEnv m_profile{"USERPROFILE", std::nullopt};
    std::unique_ptr<App> m_app;
};

TEST_F(ProductionApp, ListsRunningProgramsInTheCatalogue) {
    // A name made for this test keeps the other processes of the machine from matching the search
    // below.
    const std::string name = test::unique_name();
    ChildProcess helper(test::copy_executable(SLEEPER_PATH, m_dir.path(), name));
    ASSERT_GT(helper.pid(), 0);

    const std::vector<ProcessInfo> processes = m_app->GetProcesses();
    const auto found = std::find_if(processes.begin(), processes.end(),
                                    [&](const ProcessInfo& info) { return info.Name == name; });
    // This has to stop the test: the next line dereferences the iterator. The count afterwards
    // shows that one running process gives one entry.
    ASSERT_NE(found, processes.end());
    EXPECT_EQ(found->SafeToClose, "safe");
    EXPECT_EQ(std::count_if(processes.begin(), processes.end(),
                            [&](const ProcessInfo& info) { return info.Name == name; }),
              1);
}

// Xvfb has no DPMS, so the display switch fails the rule, after the other actions did their part.
TEST_F(ProductionApp, RunsARuleThatClosesStartsAndCannotSwitchOffADisplayWithoutDpms) {
    // The three actions run in the order given and only the last can fail here, so the rule ends
    // as "failed" although the first two took effect. SIGKILL as the helper's end shows that
    // "close" was the forced kind.
    const std::string name = test::unique_name();
    ChildProcess helper(test::copy_executable(SLEEPER_PATH, m_dir.path(), name));
    ASSERT_GT(helper.pid(), 0);
    const std::string started = m_dir / "started";
    const std::string program = m_dir / "write-started";
    test::write_script(program, "#!/bin/sh\ntouch '" + started + "'\n");

    const std::string status =
        run_rule({{"close", name, 0}, {"start", program, 0}, {"monitor_off", "", 0}});
    EXPECT_EQ(status, "failed");
    const auto ended = helper.wait_for_end();
    EXPECT_TRUE(ended && WIFSIGNALED(*ended) && WTERMSIG(*ended) == SIGKILL);
    // The script is a process of its own and may create its file after the rule has returned,
    // hence the wait instead of a single check.
    EXPECT_TRUE(test::wait_until([&] { return test::exists(started); }));
    const auto messages = log_messages();
    EXPECT_NE(std::find(messages.begin(), messages.end(),
                        "Ошибка (monitor_off): the display cannot be switched off on this X11 "
                        "session (the X server has no DPMS extension) | "),
              messages.end());
}

TEST_F(ProductionApp, FailsARuleThatClosesAProgramThatIsNotRunning) {
    const std::string name = test::unique_name();
    const std::string marker = m_dir / "not-started";
    const std::string program = m_dir / "write-marker";
    test::write_script(program, "#!/bin/sh\ntouch '" + marker + "'\n");

    // The failing action stands first this time: the chain must end there, so the script after it
    // never runs and leaves no marker.
    const std::string status = run_rule({{"close", name, 0}, {"start", program, 0}});
    EXPECT_EQ(status, "failed");
    const auto messages = log_messages();
    const std::string expected = "Ошибка (close): no process named \"" + name + "\" is running | ";
    EXPECT_NE(std::find(messages.begin(), messages.end(), expected), messages.end());
    EXPECT_FALSE(test::exists(marker));
}

TEST_F(ProductionApp, FailsARuleThatStartsAMissingProgramWithTheCause) {
    const std::string name = test::unique_name();
    EXPECT_EQ(run_rule({{"start", name, 0}}), "failed");
    const auto messages = log_messages();
    const std::string expected = "Ошибка (start): \"" + name + "\" was not found along PATH | ";
    EXPECT_NE(std::find(messages.begin(), messages.end(), expected), messages.end());
}

TEST_F(ProductionApp, ARelativeXdgConfigHomeIsIgnoredForTheFilesAndTheEntryAlike) {
    // The fixture points APPDATA and XDG_CONFIG_HOME at absolute folders, so both are overridden
    // here, and a second engine is made afterwards to start under the new values. With the
    // relative path ignored, both files belong under HOME/.config.
    ScopedEnv no_appdata("APPDATA", std::nullopt);
    ScopedEnv relative("XDG_CONFIG_HOME", "relative-config");
    const std::filesystem::path config = m_dir / "home/.config";
    std::unique_ptr<App> app = NewApp();
    ASSERT_EQ(app->SaveSettings(Settings{"exit", false, "info"}), std::nullopt);
    ASSERT_EQ(app->EnableAutoStart(), std::nullopt);
    EXPECT_TRUE(test::exists(config / "Morvenhalt/settings.json"));
    EXPECT_TRUE(test::exists(config / "autostart/morvenhalt.desktop"));
    // A relative path would resolve against the working directory, so this looks for a folder
    // created there by mistake.
    EXPECT_FALSE(test::exists("relative-config"));
    ASSERT_EQ(app->DisableAutoStart(), std::nullopt);
}

TEST_F(ProductionApp, SwitchesStartAtLogon) {
    // XDG_CONFIG_HOME is absolute here, so the entry goes directly beneath it, not under HOME.
    // File and reported state are compared after each switch, so neither can change without the
    // other.
    const std::string entry = m_dir / "config/autostart/morvenhalt.desktop";
    EXPECT_FALSE(m_app->IsAutoStartEnabled());
    EXPECT_EQ(m_app->EnableAutoStart(), std::nullopt);
    EXPECT_TRUE(test::exists(entry));
    EXPECT_TRUE(m_app->IsAutoStartEnabled());
    EXPECT_EQ(m_app->DisableAutoStart(), std::nullopt);
    EXPECT_FALSE(test::exists(entry));
    EXPECT_FALSE(m_app->IsAutoStartEnabled());
}

} // namespace
} // namespace morvenhalt
