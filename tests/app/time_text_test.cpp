/*
 * Checks that RFC 3339 texts survive being parsed into a Time and formatted again, and that times
 * compare and subtract correctly. parse_rfc3339 gives an empty result for a text it rejects. A
 * Time carries its offset beside the instant: the formatters print the local clock reading, while
 * unix_seconds and nanoseconds_between ignore the offset. nanoseconds_between counts from its
 * first argument to its second, so a later second argument gives a positive number.
 */
#include "time_text.h"

#include <gtest/gtest.h>

namespace morvenhalt {
namespace {

TEST(TimeText, ReadAndWrittenAgainComesBackByteForByte) {
    // These texts are already in the form the formatter writes: no trailing zeros in the fraction,
    // and Z for a zero offset. Other spellings do not come back unchanged; the next test covers
    // them.
    const char* texts[] = {
        "2026-03-14T09:26:53.5+03:00", "2026-03-14T09:26:53.123456789-07:30",
        "2026-03-14T09:26:53Z",        "2026-12-31T23:59:59.000000001Z",
        "0001-01-01T00:00:00Z",        "2024-02-29T12:00:00+14:00",
        "1969-12-31T23:59:59.9-01:00", "9999-12-31T23:59:59.999999999Z",
    };
    for (const char* text : texts) {
        const auto time = parse_rfc3339(text);
        ASSERT_TRUE(time) << text;
        EXPECT_EQ(format_rfc3339_fraction(*time), text);
    }
}

TEST(TimeText, TrailingZerosOfTheFractionAreDroppedAndAZeroFractionHasNoPoint) {
    const std::pair<const char*, const char*> cases[] = {
        {"2026-03-14T09:26:53.500+03:00", "2026-03-14T09:26:53.5+03:00"},
        {"2026-03-14T09:26:53.000Z", "2026-03-14T09:26:53Z"},
        {"2026-03-14T09:26:53.1234567891234Z", "2026-03-14T09:26:53.123456789Z"},
        {"2026-03-14T09:26:53+00:00", "2026-03-14T09:26:53Z"},
        {"2026-03-14t09:26:53z", "2026-03-14T09:26:53Z"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(format_rfc3339_fraction(*parse_rfc3339(in)), out) << in;
}

TEST(TimeText, PausedAtCutsTheFractionOff) {
    // The fraction .9 is cut and not rounded, so second 22 stays 22.
    const Time time = *parse_rfc3339("2026-03-14T14:03:22.9+03:00");
    EXPECT_EQ(format_rfc3339_seconds(time), "2026-03-14T14:03:22+03:00");
}

TEST(TimeText, TheInstantIsTheSameWhateverTheOffset) {
    const Time a = *parse_rfc3339("2026-03-14T09:26:53+03:00");
    const Time b = *parse_rfc3339("2026-03-14T06:26:53Z");
    EXPECT_EQ(a.unix_seconds, b.unix_seconds);
    // 09:26:53 at +03:00 is 06:26:53 UTC. The fixed number ties both parses to the Unix epoch, so
    // a shift common to both would still be noticed.
    EXPECT_EQ(a.unix_seconds, 1773469613);
    EXPECT_EQ(nanoseconds_between(a, b), 0);
}

TEST(TimeText, RejectsTextsThatAreNotDateTimes) {
    // 2026 is not a leap year, so its 29 February is refused, while that of 2024 is accepted
    // above. Second 60 is refused too, so a leap second cannot be read.
    const char* bad[] = {
        "",
        "yesterday",
        "2026-03-14",
        "2026-03-14 09:26:53Z",
        "2026-03-14T09:26:53",
        "2026-13-01T00:00:00Z",
        "2026-02-29T00:00:00Z",
        "2026-03-14T24:00:00Z",
        "2026-03-14T09:60:00Z",
        "2026-03-14T09:26:60Z",
        "2026-03-14T09:26:53.Z",
        "2026-03-14T09:26:53+3:00",
        "2026-03-14T09:26:53+24:00",
        "2026-03-14T09:26:53Zjunk",
        "26-03-14T09:26:53Z",
    };
    for (const char* text : bad)
        EXPECT_FALSE(parse_rfc3339(text)) << text;
}

TEST(TimeText, TheZeroTimeIsYearOneUtc) {
    EXPECT_TRUE(Time{}.is_zero());
    EXPECT_EQ(format_rfc3339_fraction(Time{}), "0001-01-01T00:00:00Z");
    EXPECT_TRUE(parse_rfc3339("0001-01-01T00:00:00Z")->is_zero());
}

TEST(TimeText, DifferencesSaturateInsteadOfOverflowing) {
    // A signed 64-bit count of nanoseconds spans about 292 years either way, and year 1 is some
    // two thousand years before this time. The result therefore stops at the limit on the side of
    // its sign.
    const Time now = *parse_rfc3339("2026-03-14T09:26:53Z");
    EXPECT_EQ(nanoseconds_between(Time{}, now), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(nanoseconds_between(now, Time{}), std::numeric_limits<std::int64_t>::min());
    const Time later = *parse_rfc3339("2026-03-14T09:26:54.25Z");
    EXPECT_EQ(nanoseconds_between(now, later), 1'250'000'000);
}

TEST(TimeText, HourAndMinuteAreLocal) {
    EXPECT_EQ(format_hour_minute(*parse_rfc3339("2026-03-14T07:05:59+03:00")), "07:05");
    // This instant is 01:30 UTC on the next day; printing 23:30 shows that the offset is applied.
    EXPECT_EQ(format_hour_minute(*parse_rfc3339("2026-03-14T23:30:00-02:00")), "23:30");
    EXPECT_EQ(format_hour_minute(*parse_rfc3339("2026-03-14T00:00:00Z")), "00:00");
}

} // namespace
} // namespace morvenhalt
