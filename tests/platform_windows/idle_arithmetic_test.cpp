#include "idle_windows.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace morvenhalt {
namespace {

struct IdleCase {
    std::uint32_t last_input;
    std::uint32_t now;
    std::int64_t seconds;
};

TEST(IdleArithmetic, WholeSecondsSinceTheLastInputAcrossTheTickCountersWrap) {
    const IdleCase cases[] = {
        {0, 0, 0},
        {1000, 1999, 0},
        {1000, 2000, 1},
        {5000, 125000, 120},
        // The counter wrapped between the input and now: 0xFFFFFC18 is 1 s before the wrap.
        {0xFFFFFC18u, 0, 1},
        {0xFFFFFC18u, 119000, 120},
        {0xFFFFFFFFu, 0, 0},
        // The longest span the counter can express is just under 49.7 days.
        {0, 0xFFFFFFFFu, 4294967},
        {1, 0, 4294967},
    };
    for (const IdleCase& c : cases) {
        EXPECT_EQ(idle_seconds_between_ticks(c.last_input, c.now), c.seconds)
            << "last input " << c.last_input << ", now " << c.now;
    }
}

} // namespace
} // namespace morvenhalt
