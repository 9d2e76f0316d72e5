#include "production_ports.h"
#include "test_support.h"
#include "text_windows.h"

#include <gtest/gtest.h>

namespace morvenhalt {
namespace {

TEST(IdleSeconds, TheRealCallGivesANumberWithinTheCountersRange) {
    // Under Wine the last input may be "never", which makes the idle time the whole uptime, so
    // only the range can be checked.
    const std::int64_t seconds = GetIdleSeconds();
    EXPECT_GE(seconds, 0);
    EXPECT_LE(seconds, 4294967);
    EXPECT_GE(makeSystemIdleMeter(nullptr)->idle_seconds(), 0);
}

TEST(DisplayPower, TheBroadcastReturns) {
    // Nothing to observe without a display; this proves the call returns and does not crash.
    turnOffMonitor();
    EXPECT_FALSE(makeSystemDisplayPower(nullptr)->turn_off());
    SUCCEED();
}

TEST(ExecutablePath, IsTheFullPathOfThisTestProgram) {
    const ExecutablePath found = executablePath();
    ASSERT_FALSE(found.error) << *found.error;
    EXPECT_EQ(found.path,
              wide_to_utf8(testing::program_folder() + L"\\windows_platform_tests.exe"));
}

TEST(SystemClock, WallTimeAgreesWithWindowsAndMonotonicTimeNeverGoesBack) {
    auto clock = makeSystemClock();
    FILETIME before_file;
    GetSystemTimeAsFileTime(&before_file);
    const Time now = clock->now();
    const std::int64_t windows_seconds =
        static_cast<std::int64_t>(((static_cast<std::uint64_t>(before_file.dwHighDateTime) << 32) |
                                   before_file.dwLowDateTime) /
                                  10000000) -
        11644473600LL;
    // The same instant read two ways; the margin is for a machine that stalls between them.
    EXPECT_GE(now.unix_seconds, windows_seconds);
    EXPECT_LE(now.unix_seconds, windows_seconds + 60);
    EXPECT_GE(now.nanoseconds, 0);
    EXPECT_LT(now.nanoseconds, 1000000000);
    ASSERT_TRUE(now.monotonic_ns);

    std::int64_t previous = clock->monotonic_ns();
    EXPECT_GT(previous, 0);
    for (int i = 0; i < 1000; ++i) {
        const std::int64_t next = clock->monotonic_ns();
        ASSERT_GE(next, previous);
        previous = next;
    }
    clock->sleep_for(std::chrono::milliseconds(30));
    EXPECT_GT(clock->monotonic_ns(), previous);
}

} // namespace
} // namespace morvenhalt
