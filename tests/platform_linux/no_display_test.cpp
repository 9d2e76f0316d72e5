#include "test_support.h"

#include <gtest/gtest.h>

#include <cstring>

namespace morvenhalt {
namespace {

// The display is opened once per process, so each case runs the probe in a process of its own
// with the environment it needs.
// No session bus either (an address where none listens), so nothing of the machine's desktop
// is reached.
std::vector<std::string> bare_environment() {
    std::vector<std::string> environment;
    for (const std::string& entry : test::our_environment()) {
        const std::string name = entry.substr(0, entry.find('='));
        if (name != "DISPLAY" && name != "WAYLAND_DISPLAY" && name != "XDG_SESSION_TYPE" &&
            name != "DBUS_SESSION_BUS_ADDRESS") {
            environment.push_back(entry);
        }
    }
    environment.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/morvenhalt-no-bus");
    return environment;
}

TEST(WithoutAnXDisplay, IdleTimeIsZeroAndDisplayOffFailsWithItsReason) {
    const std::vector<std::string> no_display = bare_environment();
    std::vector<std::string> unreachable = no_display;
    unreachable.push_back("DISPLAY=:4093"); // no server listens there

    struct Case {
        const char* name;
        std::vector<std::string> environment;
        const char* monitor_output;
    };
    const Case cases[] = {
        {"DISPLAY unset", no_display,
         "error: the display cannot be switched off on this no graphical session (GNOME's "
         "display configuration: "},
        {"DISPLAY=:4093", unreachable,
         "error: the display cannot be switched off on this X11 session (no X display)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto idle = test::run_with_environment(PROBE_PATH, {"idle"}, c.environment);
        EXPECT_EQ(idle.exit_code, 0);
        EXPECT_EQ(idle.output, "0\n");
        const auto monitor = test::run_with_environment(PROBE_PATH, {"monitor-off"}, c.environment);
        EXPECT_EQ(monitor.exit_code, 0);
        EXPECT_EQ(monitor.output.substr(0, std::strlen(c.monitor_output)), c.monitor_output);
    }
}

} // namespace
} // namespace morvenhalt
