// The exact text of the stored files: every byte matters, because files written by the program
// must read back, and files read and written again must come back unchanged.

#include "json_writer.h"
#include "records.h"

#include <gtest/gtest.h>

#include <limits>

namespace morvenhalt {
namespace {

// The append functions add to the end of their target, so each call starts from a fresh string.
// EXPECT_TRUE marks the test as failed if the value is refused but lets it go on, and the caller's
// comparison then shows what was written.
std::string number_text(double value) {
    std::string out;
    EXPECT_TRUE(append_json_number(out, value));
    return out;
}

std::string string_text(std::string_view value) {
    std::string out;
    append_json_string(out, value);
    return out;
}

TEST(JsonNumber, ShortestRoundTripTextWithExponentOnlyAtTheExtremes) {
    // Plain digits are used from 0.000001 up to but not including 1e21: 1e20 is written out in
    // full, 1e21 and 1e-7 switch to an exponent. Positive exponents carry a plus sign, and
    // single-digit ones are not padded with a zero. One third needs 16 digits to read back as the
    // same double, so no 17th is written.
    const std::pair<double, const char*> cases[] = {
        {15, "15"},
        {2.5, "2.5"},
        {0.1, "0.1"},
        {0, "0"},
        {-3, "-3"},
        {1e-7, "1e-7"},
        {1.5e-7, "1.5e-7"},
        {0.000001, "0.000001"},
        {1e20, "100000000000000000000"},
        {1e21, "1e+21"},
        {123456789012, "123456789012"},
        {1.0 / 3, "0.3333333333333333"},
        {5e-324, "5e-324"},
        {1.7976931348623157e308, "1.7976931348623157e+308"},
        {0.5, "0.5"},
    };
    for (const auto& [value, expected] : cases)
        EXPECT_EQ(number_text(value), expected) << value;
}

// The false result is what lets encode_rules give up on a whole list, since JSON has no text for
// these values.
TEST(JsonNumber, NonFiniteValuesCannotBeEncoded) {
    std::string out;
    EXPECT_FALSE(append_json_number(out, std::numeric_limits<double>::quiet_NaN()));
    EXPECT_FALSE(append_json_number(out, std::numeric_limits<double>::infinity()));
    EXPECT_FALSE(append_json_number(out, -std::numeric_limits<double>::infinity()));
}

TEST(JsonString, EscapesWhatMustBeEscapedAndNothingElse) {
    const std::pair<std::string, const char*> cases[] = {
        {"plain", R"("plain")"},
        {"Закрыть chrome.exe → Запустить", R"("Закрыть chrome.exe → Запустить")"},
        {"<a href=\"x\">&</a>", R"("\u003ca href=\"x\"\u003e\u0026\u003c/a\u003e")"},
        {"back\\slash", R"("back\\slash")"},
        {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
        {std::string("\x00\x01\x1f\x7f", 4), R"("\u0000\u0001\u001f)"
                                             "\x7f\""},
        {"line\xe2\x80\xa8para\xe2\x80\xa9", R"("line\u2028para\u2029")"},
        {"bad\xff\xfe", R"("bad\ufffd\ufffd")"},
        {"cut \xd0", R"("cut \ufffd")"},
        {"overlong \xc0\xaf", R"("overlong \ufffd\ufffd")"},
        {"surrogate \xed\xa0\x80", R"("surrogate \ufffd\ufffd\ufffd")"},
        {"emoji 😀", R"("emoji 😀")"},
    };
    for (const auto& [value, expected] : cases)
        EXPECT_EQ(string_text(value), expected);
}

// Every field set here differs from its empty value, so that each key shows up in the output. The
// first action's delay is the exception: at 0 its key must be missing.
Rule full_rule() {
    Rule rule;
    rule.ID = "rule_1773469613500000000";
    rule.Actions = {{"close", "chrome.exe", 0}, {"start", "C:\\Program Files\\a b.exe", 2.5}};
    rule.Condition = "timer";
    rule.ProcessName = "chrome.exe";
    rule.TimerMinutes = 15;
    rule.ScheduleTime = "07:05";
    rule.EventProcess = "x";
    rule.ResourceType = "cpu";
    rule.ResourceThreshold = 0.1;
    // The half second has to come back as "53.5", neither padded to a fixed width nor dropped, and
    // with its +03:00 offset.
    rule.CreatedAt = *parse_rfc3339("2026-03-14T09:26:53.5+03:00");
    rule.Status = "active";
    rule.PauseOnActivity = true;
    rule.PausedAt = "2026-03-14T09:30:00+03:00";
    rule.TotalPausedSeconds = 12.25;
    rule.Enabled = true;
    return rule;
}

TEST(RulesFile, WritesEveryKeyInOrderWithTwoSpaceIndentAndNoFinalNewline) {
    // The raw literal is compared byte for byte, so its indentation is part of the expectation and
    // re-indenting it breaks the test. A doubled backslash in it is the JSON escape of a single
    // one.
    EXPECT_EQ(*encode_rules({full_rule()}, JsonLayout::Pretty), R"([
  {
    "id": "rule_1773469613500000000",
    "actions": [
      {
        "type": "close",
        "process_name": "chrome.exe"
      },
      {
        "type": "start",
        "process_name": "C:\\Program Files\\a b.exe",
        "delay": 2.5
      }
    ],
    "condition": "timer",
    "process_name": "chrome.exe",
    "timer_minutes": 15,
    "schedule_time": "07:05",
    "event_process": "x",
    "resource_type": "cpu",
    "resource_threshold": 0.1,
    "created_at": "2026-03-14T09:26:53.5+03:00",
    "status": "active",
    "pause_on_activity": true,
    "paused_at": "2026-03-14T09:30:00+03:00",
    "total_paused_seconds": 12.25,
    "enabled": true
  }
])");
}

TEST(RulesFile, OmitsEmptyValuesAndWritesAnEmptyActionListAsBrackets) {
    Rule rule;
    rule.ID = "r";
    rule.Condition = "schedule";
    rule.CreatedAt = *parse_rfc3339("2026-01-02T03:04:05Z");
    // The copy differs from the first rule in its actions alone, so both objects must omit the
    // same keys.
    Rule with_bare_action = rule;
    with_bare_action.Actions = {{"monitor_off", "", 0}};
    // Empty texts and zero numbers lose their keys, but actions, status and the two flags are
    // written even when empty or false.
    EXPECT_EQ(*encode_rules({rule, with_bare_action}, JsonLayout::Pretty), R"([
  {
    "id": "r",
    "actions": [],
    "condition": "schedule",
    "created_at": "2026-01-02T03:04:05Z",
    "status": "",
    "pause_on_activity": false,
    "enabled": false
  },
  {
    "id": "r",
    "actions": [
      {
        "type": "monitor_off"
      }
    ],
    "condition": "schedule",
    "created_at": "2026-01-02T03:04:05Z",
    "status": "",
    "pause_on_activity": false,
    "enabled": false
  }
])");
}

TEST(RulesFile, EmptyListsAreBrackets) {
    // No line break or indent goes between the brackets, even in the pretty layout.
    EXPECT_EQ(*encode_rules({}, JsonLayout::Pretty), "[]");
    EXPECT_EQ(*encode_log({}, JsonLayout::Pretty), "[]");
}

TEST(RulesFile, ARuleWithANonFiniteNumberCannotBeEncoded) {
    Rule rule = full_rule();
    // The rest of the rule is known to encode, so the infinite number alone makes the result
    // empty; no partial text is returned.
    rule.TimerMinutes = std::numeric_limits<double>::infinity();
    EXPECT_FALSE(encode_rules({rule}, JsonLayout::Pretty).has_value());
}

TEST(LogFile, TimestampsKeepTheirFractionAndOffset) {
    // All nine digits of the fraction survive, a time given in UTC ends in Z and not +00:00, and a
    // default Time is written as the first moment of year 1.
    const std::vector<LogEntry> log = {
        {*parse_rfc3339("2026-03-14T09:26:53.123456789+03:00"), "Создано правило: <b>", "success"},
        {*parse_rfc3339("2026-03-14T06:26:53Z"), "Настройки сохранены", "success"},
        {Time{}, "zero", "info"},
    };
    EXPECT_EQ(*encode_log(log, JsonLayout::Pretty), R"([
  {
    "timestamp": "2026-03-14T09:26:53.123456789+03:00",
    "message": "Создано правило: \u003cb\u003e",
    "level": "success"
  },
  {
    "timestamp": "2026-03-14T06:26:53Z",
    "message": "Настройки сохранены",
    "level": "success"
  },
  {
    "timestamp": "0001-01-01T00:00:00Z",
    "message": "zero",
    "level": "info"
  }
])");
}

TEST(SettingsFile, WritesOneObject) {
    // Settings leave nothing out: a false auto_start still gets its key, unlike the empty fields
    // of a rule.
    EXPECT_EQ(*encode_settings(Settings{}, JsonLayout::Pretty), R"({
  "close_behavior": "ask",
  "auto_start": false,
  "log_level": "info"
})");
    EXPECT_EQ(*encode_settings(Settings{"exit", true, "error"}, JsonLayout::Compact),
              R"({"close_behavior":"exit","auto_start":true,"log_level":"error"})");
}

TEST(PageForms, CompactFormsCarryTheSameKeysOnOneLine) {
    // The warning key appears only for the entry that has one, and the compact layout puts no
    // space after colons or commas.
    EXPECT_EQ(*encode_processes({{"notepad.exe", "safe", ""}, {"System", "danger", "!"}},
                                JsonLayout::Compact),
              R"([{"name":"notepad.exe","safe_to_close":"safe"},)"
              R"({"name":"System","safe_to_close":"danger","warning":"!"}])");
    EXPECT_EQ(*encode_timer_figures({"15:00", 100, 900000, 900000}, JsonLayout::Compact),
              R"({"formatted":"15:00","percent":100,"remaining":900000,"total":900000})");
}

} // namespace
} // namespace morvenhalt
