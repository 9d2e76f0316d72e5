// WebKit's remote inspector stays shut unless the run is driven by WebDriver.

#include "start_options.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace morvenhalt {
namespace {

TEST(InspectorEnvironment, OnlyARunUnderAutomationKeepsTheInspectorAddresses) {
    const char* const kNames[] = {"WEBKIT_INSPECTOR_SERVER", "WEBKIT_INSPECTOR_HTTP_SERVER"};
    for (const auto automation : {Automation::On, Automation::Off}) {
        for (const char* name : kNames) {
            // The last argument, 1, overwrites a value already there, so both passes begin with
            // the same known address, whatever the environment held before.
            ASSERT_EQ(setenv(name, "127.0.0.1:9222", 1), 0);
        }
        clear_inspector_environment(automation);
        for (const char* name : kNames) {
            const char* value = std::getenv(name);
            if (automation == Automation::On) {
                // ASSERT, because building a std::string from a null pointer below is undefined.
                ASSERT_NE(value, nullptr) << name;
                EXPECT_EQ(std::string(value), "127.0.0.1:9222") << name;
            } else {
                // Null means the variable is gone; one merely set to an empty string would fail
                // here.
                EXPECT_EQ(value, nullptr) << name;
            }
        }
    }
}

} // namespace
} // namespace morvenhalt
