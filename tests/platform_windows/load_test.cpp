#include "production_ports.h"
#include "test_support.h"

#include <gtest/gtest.h>

namespace morvenhalt {
namespace {

// The real calls: memory at once; cpu and network from the second reading on, once the system's
// clock has ticked between the two.
TEST(MachineLoad, FiguresOfThisMachineAreInRange) {
    const auto load = makeSystemMachineLoad();
    const LoadFigures first = load->read();
    EXPECT_FALSE(first.cpu_percent) << "no earlier reading to compare with";
    EXPECT_FALSE(first.network_kbps) << "no earlier reading to compare with";
    ASSERT_TRUE(first.memory_percent);
    EXPECT_GT(*first.memory_percent, 0.0);
    EXPECT_LE(*first.memory_percent, 100.0);

    LoadFigures later;
    ASSERT_TRUE(testing::wait_until(
        [&] {
            later = load->read();
            return later.cpu_percent.has_value();
        },
        std::chrono::seconds(30)))
        << "never saw a cpu figure after the first reading";
    EXPECT_GE(*later.cpu_percent, 0.0);
    EXPECT_LE(*later.cpu_percent, 100.0);
    ASSERT_TRUE(later.network_kbps) << "the interface table could not be read";
    EXPECT_GE(*later.network_kbps, 0.0);
}

} // namespace
} // namespace morvenhalt
