#include "test_support.h"

#include <gtest/gtest.h>

namespace morvenhalt {
namespace {

// The display is opened once per process, so each case runs the probe in a process of its own
// with the environment it needs.
TEST(WithoutAnXDisplay, IdleTimeIsZeroAndDisplayOffReturns) {
    std::vector<std::string> no_display = test::environment_without("DISPLAY");
    std::vector<std::string> unreachable = no_display;
    unreachable.push_back("DISPLAY=:4093"); // no server listens there

    for (const auto& environment : {no_display, unreachable}) {
        SCOPED_TRACE(environment.size() == no_display.size() ? "DISPLAY unset" : "DISPLAY=:4093");
        const auto idle = test::run_with_environment(PROBE_PATH, {"idle"}, environment);
        EXPECT_EQ(idle.exit_code, 0);
        EXPECT_EQ(idle.output, "0\n");
        const auto monitor = test::run_with_environment(PROBE_PATH, {"monitor-off"}, environment);
        EXPECT_EQ(monitor.exit_code, 0);
        EXPECT_EQ(monitor.output, "returned\n");
    }
}

} // namespace
} // namespace morvenhalt
