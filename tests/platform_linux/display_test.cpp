// These need an X display (the test command runs them under xvfb-run).

#include "production_ports.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

namespace morvenhalt {
namespace {

class XDisplay : public ::testing::Test {
  protected:
    void SetUp() override {
        if (std::getenv("DISPLAY") == nullptr) {
            GTEST_SKIP() << "no X display: run under xvfb-run";
        }
        // Xvfb resets itself whenever its last client leaves and refuses connections meanwhile.
        // A connection of the test's own, held throughout, keeps it up, so the one connection
        // the platform layer opens meets a server that is there.
        ASSERT_TRUE(
            test::wait_until([&] { return (m_keeper = XOpenDisplay(nullptr)) != nullptr; }));
    }

    void TearDown() override {
        if (m_keeper != nullptr) {
            XCloseDisplay(m_keeper);
        }
    }

    Display* m_keeper = nullptr;
};

// Moves the pointer somewhere else each time, so the server sees real input.
void move_pointer() {
    static int step = 0;
    step = (step + 1) % 10;
    const auto moved = test::run_with_environment(
        XDOTOOL_PATH, {"mousemove", std::to_string(10 + step * 7), std::to_string(20 + step * 5)},
        test::our_environment());
    ASSERT_EQ(moved.exit_code, 0);
}

int open_sockets() {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        struct stat info {};
        if (::stat(entry.path().c_str(), &info) == 0 && S_ISSOCK(info.st_mode)) {
            ++count;
        }
    }
    return count;
}

TEST_F(XDisplay, IdleTimeGrowsWhileNothingHappensAndDropsAfterInput) {
    const auto meter = makeSystemIdleMeter(nullptr);
    EXPECT_TRUE(meter->measurable());
    move_pointer();
    const std::int64_t start = meter->idle_seconds();
    std::int64_t later = start;
    EXPECT_TRUE(test::wait_until(
        [&] {
            later = meter->idle_seconds();
            return later >= start + 2;
        },
        std::chrono::seconds(20)))
        << "idle stayed at " << later;

    move_pointer();
    std::int64_t after_input = later;
    EXPECT_TRUE(test::wait_until([&] {
        after_input = GetIdleSeconds();
        return after_input < later;
    })) << "idle stayed at "
        << after_input;
}

TEST_F(XDisplay, DisplayOffFailsWithItsReasonWhereThereIsNoDpms) {
    turnOffMonitor();
    EXPECT_EQ(makeSystemDisplayPower(nullptr)->turn_off(),
              "the display cannot be switched off on this X11 session (the X server has no DPMS "
              "extension)");
    // The connection is still good: no X error ended it.
    move_pointer();
    EXPECT_TRUE(test::wait_until([] { return GetIdleSeconds() == 0; }));
}

TEST_F(XDisplay, KeepsOneConnectionForEveryCall) {
    const int before = open_sockets();
    GetIdleSeconds();
    turnOffMonitor();
    const int opened = open_sockets();
    EXPECT_LE(opened, before + 1);
    for (int i = 0; i < 20; ++i) {
        GetIdleSeconds();
        turnOffMonitor();
    }
    EXPECT_EQ(open_sockets(), opened);
}

} // namespace
} // namespace morvenhalt
