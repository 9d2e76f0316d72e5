// Who gets in: the checks on Host, Origin and the key, as a table of requests.

#include "browser_access.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace morvenhalt {
namespace {

constexpr int kPort = 41234;
const std::string kKey = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
const std::string kCookie = "morvenhalt_41234=" + kKey;

struct Case {
    const char* name;
    std::optional<std::string> host;
    std::optional<std::string> origin;
    std::optional<std::string> cookie;
    std::optional<std::string> key;
    bool allowed;
};

RequestFacts facts_of(const Case& c) {
    RequestFacts facts;
    if (c.host) {
        facts.host = *c.host;
    }
    if (c.origin) {
        facts.origin = *c.origin;
    }
    if (c.cookie) {
        facts.cookie = *c.cookie;
    }
    if (c.key) {
        facts.key = *c.key;
    }
    return facts;
}

TEST(BrowserAccess, LetsInOnlyOurHostOurOriginAndOurKey) {
    const std::string wrong_key = kKey.substr(0, kKey.size() - 1) + "0";
    const std::vector<Case> cases = {
        {"the printed address", "127.0.0.1:41234", {}, {}, kKey, true},
        {"the cookie", "127.0.0.1:41234", {}, kCookie, {}, true},
        {"our origin", "127.0.0.1:41234", "http://127.0.0.1:41234", kCookie, {}, true},
        {"IPv6 loopback", "[::1]:41234", "http://[::1]:41234", kCookie, {}, true},
        {"localhost", "LocalHost:41234", {}, kCookie, {}, true},
        {"our cookie among others", "127.0.0.1:41234", {}, "a=b; " + kCookie + "; c=d", {}, true},
        {"a stale cookie of our name beside ours",
         "127.0.0.1:41234",
         {},
         "morvenhalt_41234=old; " + kCookie,
         {},
         true},

        {"no key", "127.0.0.1:41234", {}, {}, {}, false},
        {"a wrong key", "127.0.0.1:41234", {}, {}, wrong_key, false},
        {"a wrong cookie", "127.0.0.1:41234", {}, "morvenhalt_41234=" + wrong_key, {}, false},
        {"the key cut short", "127.0.0.1:41234", {}, {}, kKey.substr(0, 32), false},
        {"an empty key", "127.0.0.1:41234", {}, {}, std::string(), false},
        {"the key under another port's cookie",
         "127.0.0.1:41234",
         {},
         "morvenhalt_1=" + kKey,
         {},
         false},
        {"no Host", {}, {}, kCookie, {}, false},
        {"a foreign Host", "evil.example:41234", {}, kCookie, {}, false},
        {"a name ending in our address", "evil.127.0.0.1:41234", {}, kCookie, {}, false},
        {"our address without a port", "127.0.0.1", {}, kCookie, {}, false},
        {"another port", "127.0.0.1:41235", {}, kCookie, {}, false},
        {"another loopback address", "127.0.0.2:41234", {}, kCookie, {}, false},
        {"a foreign Origin", "127.0.0.1:41234", "http://evil.example", kCookie, {}, false},
        {"another port's Origin", "127.0.0.1:41234", "http://127.0.0.1:8080", kCookie, {}, false},
        {"an Origin of another scheme",
         "127.0.0.1:41234",
         "https://127.0.0.1:41234",
         kCookie,
         {},
         false},
        {"Origin null", "127.0.0.1:41234", "null", kCookie, {}, false},
        {"an Origin that differs from the Host",
         "127.0.0.1:41234",
         "http://localhost:41234",
         kCookie,
         {},
         false},
    };
    const Access access(kPort, kKey);
    for (const auto& c : cases) {
        const auto refusal = access.refusal(facts_of(c));
        EXPECT_EQ(!refusal.has_value(), c.allowed) << c.name;
        if (refusal) {
            EXPECT_EQ(refusal->find(kKey), std::string::npos) << c.name;
        }
    }
}

TEST(BrowserAccess, TheCookieIsHttpOnlyStrictAndNamedForThePort) {
    const Access access(kPort, kKey);
    EXPECT_EQ(access.cookie_name(), "morvenhalt_41234");
    EXPECT_EQ(access.set_cookie_header(), kCookie + "; HttpOnly; SameSite=Strict; Path=/");
}

TEST(BrowserAccess, ConstantTimeComparisonIsAComparison) {
    EXPECT_TRUE(equal_in_constant_time("abc", "abc"));
    EXPECT_TRUE(equal_in_constant_time("", ""));
    EXPECT_FALSE(equal_in_constant_time("abc", "abd"));
    EXPECT_FALSE(equal_in_constant_time("abc", "ab"));
    EXPECT_FALSE(equal_in_constant_time("ab", "abc"));
}

} // namespace
} // namespace morvenhalt
