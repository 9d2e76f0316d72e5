// WebKit starts with the program's cheaper settings, unless the user set a variable first; the
// program starts itself again when the one read as WebKit's library loads was missing.

#include "start_options.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace morvenhalt {
namespace {

struct Default {
    const char* name;
    const char* value;
};

constexpr Default kDefaults[] = {
    {"JSC_useJIT", "0"},
    {"JSC_percentCPUPerMBForEdenTimer", "0"},
    {"JSC_largeHeapSize", "4194304"},
    {"Malloc", "1"},
};

TEST(WebEngineDefaults, SetsEachVariableTheUserLeftUnset) {
    for (const auto& each : kDefaults) {
        ASSERT_EQ(unsetenv(each.name), 0);
    }
    // The allocator's variable was not there when WebKit's library loaded: start again.
    EXPECT_TRUE(set_web_engine_defaults());
    for (const auto& each : kDefaults) {
        const char* value = std::getenv(each.name);
        ASSERT_NE(value, nullptr) << each.name;
        EXPECT_EQ(std::string(value), each.value) << each.name;
    }
    // The new start finds them all set and goes on.
    EXPECT_FALSE(set_web_engine_defaults());
}

TEST(WebEngineDefaults, KeepsAValueTheUserSet) {
    for (const auto& each : kDefaults) {
        ASSERT_EQ(setenv(each.name, "7", 1), 0);
    }
    EXPECT_FALSE(set_web_engine_defaults());
    for (const auto& each : kDefaults) {
        const char* value = std::getenv(each.name);
        ASSERT_NE(value, nullptr) << each.name;
        EXPECT_EQ(std::string(value), "7") << each.name;
    }
}

TEST(WebEngineDefaults, StartsAgainOnlyForTheAllocatorsVariable) {
    // The JavaScriptCore variables are read when WebKit starts its engine, after this runs; the
    // allocator's alone is read as the library loads.
    ASSERT_EQ(unsetenv("JSC_useJIT"), 0);
    ASSERT_EQ(unsetenv("JSC_percentCPUPerMBForEdenTimer"), 0);
    ASSERT_EQ(unsetenv("JSC_largeHeapSize"), 0);
    ASSERT_EQ(setenv("Malloc", "1", 1), 0);
    EXPECT_FALSE(set_web_engine_defaults());
    ASSERT_EQ(unsetenv("Malloc"), 0);
    EXPECT_TRUE(set_web_engine_defaults());
}

} // namespace
} // namespace morvenhalt
