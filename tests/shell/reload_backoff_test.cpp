// The waits before reloading a page whose web process crashed, on a clock the test moves.

#include "reload_backoff.h"

#include <gtest/gtest.h>

#include <vector>

namespace morvenhalt {
namespace {

using namespace std::chrono_literals;
using Clock = ReloadBackoff::Clock;

TEST(ReloadBackoff, CrashesThatKeepComingWaitEverLongerUpToAMinute) {
    ReloadBackoff backoff;
    Clock::time_point now{};
    std::vector<std::chrono::milliseconds> waits;
    for (int crash = 0; crash < 10; ++crash) {
        waits.push_back(backoff.after_crash(now));
        // Each crash comes as soon as the page is loaded again.
        now += waits.back() + 500ms;
    }
    EXPECT_EQ(waits, (std::vector<std::chrono::milliseconds>{0ms, 1s, 2s, 4s, 8s, 16s, 32s, 60s,
                                                             60s, 60s}));
}

TEST(ReloadBackoff, ACrashAQuietMinuteAfterTheLastReloadReloadsAtOnce) {
    ReloadBackoff backoff;
    Clock::time_point now{};
    EXPECT_EQ(backoff.after_crash(now), 0ms);
    now += 59s;
    EXPECT_EQ(backoff.after_crash(now), 1s);
    // Reloaded at +1 s; a crash 59 s after that reload still counts as coming again.
    now += 1s + 59s;
    EXPECT_EQ(backoff.after_crash(now), 2s);
    // Reloaded at +2 s; a whole quiet minute after that reload, the next starts afresh.
    now += 2s + 60s;
    EXPECT_EQ(backoff.after_crash(now), 0ms);
    EXPECT_EQ(backoff.after_crash(now + 1s), 1s);
}

} // namespace
} // namespace morvenhalt
