// Who gets in: the checks on Host, Origin and the key header, as a table of requests.

#include "browser_access.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace morvenhalt {
namespace {

// The table writes this number out in its Host and Origin strings, so they have to change
// together.
constexpr int kPort = 41234;
const std::string kKey = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

// An absent optional means the request did not carry that part; an empty string means it came with
// nothing in it. The table needs both: a page file without a key is let in, one with an empty key
// is refused.
struct Case {
    const char* name;
    std::optional<std::string> host;
    std::optional<std::string> origin;
    std::optional<std::string> key_header;
    std::optional<std::string> address_key;
    bool to_program;
    bool allowed;
};

RequestFacts facts_of(const Case& c) {
    RequestFacts facts;
    facts.host = c.host;
    facts.origin = c.origin;
    facts.key_header = c.key_header;
    facts.address_key = c.address_key;
    facts.to_program = c.to_program;
    return facts;
}

TEST(BrowserAccess, LetsInOnlyOurHostOurOriginAndForTheProgramOurKeyHeader) {
    // Same length as the real key and different in the last character alone, so a comparison that
    // stops early would take it. This works only while the key doesn't end in 0.
    const std::string wrong_key = kKey.substr(0, kKey.size() - 1) + "0";
    const std::string host = "127.0.0.1:41234";
    const std::string origin = "http://127.0.0.1:41234";
    constexpr bool kProgram = true;
    constexpr bool kPage = false;
    const std::vector<Case> cases = {
        {"the printed address", host, {}, {}, kKey, kPage, true},
        {"a page file, reloaded without the key", host, {}, {}, {}, kPage, true},
        {"a call with the key header", host, origin, kKey, {}, kProgram, true},
        {"the event stream, which sends no Origin", host, {}, kKey, {}, kProgram, true},
        {"IPv6 loopback", "[::1]:41234", "http://[::1]:41234", kKey, {}, kProgram, true},
        {"localhost", "LocalHost:41234", {}, kKey, {}, kProgram, true},

        {"a call without the key", host, origin, {}, {}, kProgram, false},
        {"a call with the key only in the address", host, origin, {}, kKey, kProgram, false},
        {"a call with a wrong key", host, origin, wrong_key, {}, kProgram, false},
        {"a call with the key cut short", host, origin, kKey.substr(0, 32), {}, kProgram, false},
        {"a call with an empty key", host, origin, std::string(), {}, kProgram, false},
        {"a wrong key in the address", host, {}, {}, wrong_key, kPage, false},
        {"an empty key in the address", host, {}, {}, std::string(), kPage, false},
        {"no Host", {}, {}, kKey, {}, kProgram, false},
        {"no Host for a page file", {}, {}, {}, {}, kPage, false},
        {"a foreign Host", "evil.example:41234", {}, kKey, {}, kProgram, false},
        {"a foreign Host for a page file", "evil.example:41234", {}, {}, {}, kPage, false},
        {"a name ending in our address", "evil.127.0.0.1:41234", {}, kKey, {}, kProgram, false},
        {"our address without a port", "127.0.0.1", {}, kKey, {}, kProgram, false},
        {"another port", "127.0.0.1:41235", {}, kKey, {}, kProgram, false},
        {"another loopback address", "127.0.0.2:41234", {}, kKey, {}, kProgram, false},
        {"a foreign Origin", host, "http://evil.example", kKey, {}, kProgram, false},
        {"a foreign Origin for a page file", host, "http://evil.example", {}, {}, kPage, false},
        {"another port's Origin", host, "http://127.0.0.1:8080", kKey, {}, kProgram, false},
        {"an Origin of another scheme", host, "https://127.0.0.1:41234", kKey, {}, kProgram, false},
        {"Origin null", host, "null", kKey, {}, kProgram, false},
        {"an Origin that differs from the Host",
         host,
         "http://localhost:41234",
         kKey,
         {},
         kProgram,
         false},
    };
    const Access access(kPort, kKey);
    for (const auto& c : cases) {
        // No value means the request is let in; otherwise the value is the text of the refusal.
        const auto refusal = access.refusal(facts_of(c));
        EXPECT_EQ(!refusal.has_value(), c.allowed) << c.name;
        if (refusal) {
            // A refusal may be shown or logged, so its text must not give the key away.
            EXPECT_EQ(refusal->find(kKey), std::string::npos) << c.name;
        }
    }
}

TEST(BrowserAccess, ConstantTimeComparisonIsAComparison) {
    EXPECT_TRUE(equal_in_constant_time("abc", "abc"));
    EXPECT_TRUE(equal_in_constant_time("", ""));
    EXPECT_FALSE(equal_in_constant_time("abc", "abd"));
    // A prefix is tried on either side, since a loop over the length of just one argument would
    // call one of these pairs equal or read past the end.
    EXPECT_FALSE(equal_in_constant_time("abc", "ab"));
    EXPECT_FALSE(equal_in_constant_time("ab", "abc"));
}

} // namespace
} // namespace morvenhalt
