// Run once per zone with TZ set (Wine takes its time zone from it); the zone's known offsets
// at two instants, in winter and in summer, are compared with what the clock works out.
#include "clock_windows.h"
#include "production_ports.h"
#include "test_support.h"

#include <gtest/gtest.h>

namespace morvenhalt {
namespace {

struct ZoneCase {
    const wchar_t* zone;
    std::int32_t january;
    std::int32_t july;
};

// 2024-01-15T12:00:00Z and 2024-07-15T12:00:00Z.
constexpr std::int64_t kJanuary = 1705320000;
constexpr std::int64_t kJuly = 1721044800;

TEST(LocalOffset, MatchesTheZonesOffsetInWinterAndSummer) {
    const ZoneCase cases[] = {
        {L"Asia/Kolkata", 19800, 19800},
        {L"America/New_York", -18000, -14400},
        {L"UTC", 0, 0},
    };
    const std::wstring zone = testing::environment_value(L"TZ").value_or(L"");
    const ZoneCase* match = nullptr;
    for (const ZoneCase& c : cases) {
        if (zone == c.zone) {
            match = &c;
        }
    }
    ASSERT_NE(match, nullptr) << "run with TZ set to one of the zones of the table";
    EXPECT_EQ(local_offset_seconds_at(kJanuary), match->january);
    EXPECT_EQ(local_offset_seconds_at(kJuly), match->july);

    const Time now = makeSystemClock()->now();
    EXPECT_TRUE(now.offset_seconds == match->january || now.offset_seconds == match->july)
        << now.offset_seconds;
}

} // namespace
} // namespace morvenhalt
