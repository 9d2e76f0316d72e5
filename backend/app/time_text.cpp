/*
 * Turns a Time, which holds Unix seconds, nanoseconds and an offset, into text and back.
 * Formatting adds the offset to get local time, splits it into whole days and seconds of the day,
 * and turns the days into a date with civil_from_days. parse_rfc3339 goes the other way: it checks
 * the fields, builds the day number with days_from_civil and subtracts the offset. Day splits
 * round down, so times before 1970 fall on the right date.
 */
#include "time_text.h"

#include <charconv>
#include <cstdlib>
#include <limits>

namespace morvenhalt {

// Howard Hinnant's days/civil conversions, valid far beyond the years we meet.
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day) {
    // The year is counted from March, which puts the leap day last. For 1970-01-01 that gives year
    // 1969, era 4, yoe 369, doy 306 and doe 135080; 4 * 146097 + 135080 is 719468, so the result
    // is 0.
    year -= month <= 2;
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const auto yoe = static_cast<unsigned>(year - era * 400);
    const unsigned doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

CivilDate civil_from_days(std::int64_t days) {
    days += 719468;
    // Plain division rounds toward zero, so a negative count is shifted first to land in the era
    // below.
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const auto doe = static_cast<unsigned>(days - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t year = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned day = doy - (153 * mp + 2) / 5 + 1;
    const unsigned month = mp < 10 ? mp + 3 : mp - 9;
    return {year + (month <= 2), month, day};
}

std::int64_t nanoseconds_between(const Time& a, const Time& b) {
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    const std::int64_t seconds = b.unix_seconds - a.unix_seconds;
    const std::int64_t nanos = static_cast<std::int64_t>(b.nanoseconds) - a.nanoseconds;
    // One second of margin is left for nanos, which can lie anywhere between -999999999 and
    // 999999999. Gaps beyond about 292 years are clamped to the limits, not wrapped.
    if (seconds > kMax / 1'000'000'000 - 1)
        return kMax;
    if (seconds < kMin / 1'000'000'000 + 1)
        return kMin;
    return seconds * 1'000'000'000 + nanos;
}

namespace {

// Digits come out last first and are then written in reverse. width is a minimum, so a five-digit
// year is written whole; value must not be negative.
void append_digits(std::string& out, std::int64_t value, int width) {
    char buffer[20];
    int length = 0;
    do {
        buffer[length++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0 || length < width);
    while (length > 0)
        out += buffer[--length];
}

void append_rfc3339(std::string& out, const Time& time, bool with_fraction) {
    const std::int64_t local = time.unix_seconds + time.offset_seconds;
    std::int64_t days = local / 86400;
    std::int64_t rest = local % 86400;
    // One second before the local epoch, -1 gives day 0 and rest -1, which become day -1 and
    // 86399, that is 1969-12-31T23:59:59.
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    const CivilDate date = civil_from_days(days);
    append_digits(out, date.year, 4);
    out += '-';
    append_digits(out, date.month, 2);
    out += '-';
    append_digits(out, date.day, 2);
    out += 'T';
    append_digits(out, rest / 3600, 2);
    out += ':';
    append_digits(out, rest % 3600 / 60, 2);
    out += ':';
    append_digits(out, rest % 60, 2);
    if (with_fraction && time.nanoseconds != 0) {
        std::int64_t fraction = time.nanoseconds;
        int digits = 9;
        // Trailing zeros go, and leading ones are kept through digits: 5000000 ns becomes 5 with
        // width 3, written .005. The loop ends because the value is not zero.
        while (fraction % 10 == 0) {
            fraction /= 10;
            --digits;
        }
        out += '.';
        append_digits(out, fraction, digits);
    }
    if (time.offset_seconds == 0) {
        out += 'Z';
        return;
    }
    // An offset of -12600 s gives 210 minutes and is written -03:30; seconds beyond a whole minute
    // are dropped.
    const int offset_minutes = std::abs(time.offset_seconds) / 60;
    out += time.offset_seconds < 0 ? '-' : '+';
    append_digits(out, offset_minutes / 60, 2);
    out += ':';
    append_digits(out, offset_minutes % 60, 2);
}

bool is_leap(std::int64_t year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

unsigned days_in_month(std::int64_t year, unsigned month) {
    static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && is_leap(year) ? 29 : kDays[month - 1];
}

// Reads exactly count decimal digits at text[pos].
bool read_number(std::string_view text, std::size_t pos, std::size_t count, int& value) {
    if (pos + count > text.size())
        return false;
    value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const char c = text[pos + i];
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    return true;
}

} // namespace

void append_rfc3339_fraction(std::string& out, const Time& time) {
    append_rfc3339(out, time, true);
}

std::string format_rfc3339_fraction(const Time& time) {
    std::string out;
    append_rfc3339(out, time, true);
    return out;
}

std::string format_rfc3339_seconds(const Time& time) {
    std::string out;
    append_rfc3339(out, time, false);
    return out;
}

std::optional<Time> parse_rfc3339(std::string_view text) {
    int year, month, day, hour, minute, second;
    if (!read_number(text, 0, 4, year) || text.size() < 19 || text[4] != '-' ||
        !read_number(text, 5, 2, month) || text[7] != '-' || !read_number(text, 8, 2, day) ||
        (text[10] != 'T' && text[10] != 't') || !read_number(text, 11, 2, hour) ||
        text[13] != ':' || !read_number(text, 14, 2, minute) || text[16] != ':' ||
        !read_number(text, 17, 2, second))
        return std::nullopt;
    // The month is checked before days_in_month uses it as an index. A leap second, :60, is
    // refused.
    if (month < 1 || month > 12 || day < 1 ||
        static_cast<unsigned>(day) > days_in_month(year, static_cast<unsigned>(month)) ||
        hour > 23 || minute > 59 || second > 59)
        return std::nullopt;

    std::size_t pos = 19;
    std::int32_t nanoseconds = 0;
    if (pos < text.size() && text[pos] == '.') {
        ++pos;
        const std::size_t start = pos;
        std::int32_t scale = 100'000'000;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
            // For .12 this adds 100000000 and then 20000000. After nine digits scale is 0, so
            // further digits are accepted but add nothing.
            nanoseconds += (text[pos] - '0') * scale;
            scale /= 10;
            ++pos;
        }
        if (pos == start)
            return std::nullopt;
    }

    std::int32_t offset = 0;
    if (pos < text.size() && (text[pos] == 'Z' || text[pos] == 'z')) {
        ++pos;
    } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        int offset_hours, offset_minutes;
        if (!read_number(text, pos + 1, 2, offset_hours) || pos + 3 >= text.size() ||
            text[pos + 3] != ':' || !read_number(text, pos + 4, 2, offset_minutes) ||
            offset_hours > 23 || offset_minutes > 59)
            return std::nullopt;
        offset = (offset_hours * 3600 + offset_minutes * 60) * (text[pos] == '-' ? -1 : 1);
        pos += 6;
    } else {
        return std::nullopt;
    }
    if (pos != text.size())
        return std::nullopt;

    Time time;
    const std::int64_t days =
        days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
    // 12:00:00+03:00 is 09:00:00 UTC, so the offset is taken away here.
    time.unix_seconds =
        days * 86400 + std::int64_t{hour} * 3600 + std::int64_t{minute} * 60 + second - offset;
    time.nanoseconds = nanoseconds;
    time.offset_seconds = offset;
    return time;
}

std::string format_hour_minute(const Time& time) {
    std::int64_t rest = (time.unix_seconds + time.offset_seconds) % 86400;
    if (rest < 0)
        rest += 86400;
    std::string out;
    append_digits(out, rest / 3600, 2);
    out += ':';
    append_digits(out, rest % 3600 / 60, 2);
    return out;
}

namespace {

std::int64_t local_days(const Time& time) {
    const std::int64_t local = time.unix_seconds + time.offset_seconds;
    return local / 86400 - (local % 86400 < 0 ? 1 : 0);
}

} // namespace

// Returns 1 for Monday to 7 for Sunday. Adding 7 keeps the remainder positive before 1970: day -1
// gives (-1 + 7 + 3) % 7 = 2, so 3, a Wednesday.
int local_weekday(const Time& time) {
    // 1970-01-01 was a Thursday, the fourth day of the week.
    const std::int64_t weekday = (local_days(time) % 7 + 7 + 3) % 7;
    return static_cast<int>(weekday) + 1;
}

std::string format_local_minute(const Time& time) {
    const CivilDate date = civil_from_days(local_days(time));
    // The year is not padded to four digits here, unlike in append_rfc3339.
    std::string out = std::to_string(date.year);
    out += '-';
    append_digits(out, date.month, 2);
    out += '-';
    append_digits(out, date.day, 2);
    out += ' ';
    out += format_hour_minute(time);
    return out;
}

// The largest double has 309 digits before the point, so 400 characters are enough. An exact half
// goes to the even neighbour: 2.5 gives 2.
std::string format_no_decimals(double value) {
    char buffer[400];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 0);
    return std::string(buffer, result.ptr);
}

} // namespace morvenhalt
