#pragma once

// Instants with the UTC offset they were taken or read with, and their RFC 3339 texts. The offset
// is kept so that a file read and written again comes back byte for byte.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace morvenhalt {

struct Time {
    // Seconds since 1970-01-01T00:00:00Z; the zero time (year 1) lies far below, which is why
    // this is not a count of nanoseconds.
    std::int64_t unix_seconds = kZeroUnixSeconds;
    std::int32_t nanoseconds = 0;
    std::int32_t offset_seconds = 0;
    // Monotonic reading taken together with a clock reading of this run; absent for times read
    // from a file. Elapsed time since such an instant is measured on the monotonic clock.
    std::optional<std::int64_t> monotonic_ns;

    // 0001-01-01T00:00:00Z, the time a record gets when its file has none.
    static constexpr std::int64_t kZeroUnixSeconds = -62135596800;

    bool is_zero() const { return unix_seconds == kZeroUnixSeconds && nanoseconds == 0; }
    bool operator==(const Time& other) const {
        return unix_seconds == other.unix_seconds && nanoseconds == other.nanoseconds &&
               offset_seconds == other.offset_seconds;
    }
};

// Whole nanoseconds from a to b, saturating instead of overflowing.
std::int64_t nanoseconds_between(const Time& a, const Time& b);

// RFC 3339 with the fraction of the second, trailing zeros dropped (created_at, timestamp).
std::string format_rfc3339_fraction(const Time& time);
// RFC 3339 with whole seconds, the fraction cut off (paused_at).
std::string format_rfc3339_seconds(const Time& time);
// Appends the same texts to out, for the encoder's hot path.
void append_rfc3339_fraction(std::string& out, const Time& time);

// Reads any RFC 3339 date-time, with or without a fraction.
std::optional<Time> parse_rfc3339(std::string_view text);

// The local time of day as HH:MM (24-hour clock, two digits each).
std::string format_hour_minute(const Time& time);
// The local weekday, Monday = 1 to Sunday = 7.
int local_weekday(const Time& time);
// The local date and time of day to the minute, as YYYY-MM-DD HH:MM.
std::string format_local_minute(const Time& time);

// A number as "%.0f" prints it: the nearest whole number, a half going to the even neighbour.
std::string format_no_decimals(double value);

struct CivilDate {
    std::int64_t year;
    unsigned month;
    unsigned day;
};
CivilDate civil_from_days(std::int64_t days);
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day);

} // namespace morvenhalt
