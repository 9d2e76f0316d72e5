// The bus tests' entry: both bus variables point at the private buses before any test runs, so
// no test can reach the real system or session bus, whatever the environment said.

#include "stand_in_bus.h"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    morvenhalt::test::use_stand_in_buses();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
