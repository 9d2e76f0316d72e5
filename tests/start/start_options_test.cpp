// The program's command line.

#include "start_options.h"

#include <gtest/gtest.h>

namespace morvenhalt {
namespace {

// The do-nothing open_page makes the std::function non-empty, so a test can tell whether reading
// the arguments kept it or cleared it.
StartOptions window_defaults() {
    StartOptions defaults;
    defaults.mode = StartMode::Window;
    defaults.browser.open_page = [](const std::string&) {};
    return defaults;
}

// For arguments expected to be accepted. If reading gives an error text instead, the EXPECT prints
// it and the std::get after it throws, which ends the test as failed.
StartOptions started(const std::vector<std::string>& args) {
    auto read = read_start_options(args, window_defaults());
    EXPECT_TRUE(std::holds_alternative<StartOptions>(read)) << std::get<std::string>(read);
    return std::get<StartOptions>(std::move(read));
}

TEST(StartOptions, NoArgumentsKeepTheDefaults) {
    const StartOptions start = started({});
    EXPECT_EQ(start.mode, StartMode::Window);
    EXPECT_EQ(start.automation, Automation::Off);
    EXPECT_EQ(start.browser.port, 0);
    EXPECT_TRUE(start.browser.open_page);
}

TEST(StartOptions, BrowserModeOnlyPrintsTheAddressAndTakesAPort) {
    const StartOptions start = started({"--browser", "--port=8123"});
    EXPECT_EQ(start.mode, StartMode::Browser);
    EXPECT_EQ(start.browser.port, 8123);
    EXPECT_FALSE(start.browser.open_page);
    EXPECT_EQ(start.tray, browser_mode_tray());
}

TEST(StartOptions, AutomationAndUnknownArgumentsAnywhere) {
    // The flag stands between two arguments the reader doesn't know, so neither may stop the
    // reading or count as an error.
    const StartOptions start = started({"--unknown", "--automation", "file.txt"});
    EXPECT_EQ(start.mode, StartMode::Window);
    EXPECT_EQ(start.automation, Automation::On);
}

TEST(StartOptions, ABadPortIsAnErrorNotADefault) {
    for (const char* bad :
         {"--port=", "--port=0", "--port=65536", "--port=80x", "--port=-1", "--port=99999999999"}) {
        // Read directly, since started() would fail on the error expected here. 65536 is one past
        // the largest port, and 99999999999 doesn't fit in 32 bits.
        const auto read = read_start_options({"--browser", bad}, window_defaults());
        ASSERT_TRUE(std::holds_alternative<std::string>(read)) << bad;
        EXPECT_NE(std::get<std::string>(read).find("--port"), std::string::npos) << bad;
    }
    // Both ends of the valid range, accepted without --browser too.
    EXPECT_EQ(started({"--port=1"}).browser.port, 1);
    EXPECT_EQ(started({"--port=65535"}).browser.port, 65535);
}

} // namespace
} // namespace morvenhalt
