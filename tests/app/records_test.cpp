// Reading the stored files: whatever a hand or a crash left in them, the program keeps what can
// be kept and never loses a whole file over one bad value.

#include "records.h"

#include <gtest/gtest.h>

namespace morvenhalt {
namespace {

std::vector<Rule> read_rules(std::string_view text) {
    std::vector<Rule> rules;
    decode_rules_file(text, rules);
    return rules;
}

TEST(ReadingRules, MissingKeysGiveEmptyValuesAndTheZeroTime) {
    const auto rules = read_rules(R"([{"id": "a", "condition": "timer"}])");
    ASSERT_EQ(rules.size(), 1u);
    EXPECT_EQ(rules[0].ID, "a");
    EXPECT_FALSE(rules[0].Enabled);
    EXPECT_EQ(rules[0].Status, "");
    EXPECT_TRUE(rules[0].CreatedAt.is_zero());
    EXPECT_TRUE(rules[0].Actions.empty());
}

TEST(ReadingRules, KeysMatchExactlyFirstThenRegardlessOfCase) {
    const auto rules = read_rules(
        R"([{"ID": "upper", "Timer_Minutes": 2.5, "ENABLED": true, "Status": "active",
             "actions": [{"TYPE": "close", "Process_Name": "a.exe", "DELAY": 3}]}])");
    ASSERT_EQ(rules.size(), 1u);
    EXPECT_EQ(rules[0].ID, "upper");
    EXPECT_EQ(rules[0].TimerMinutes, 2.5);
    EXPECT_TRUE(rules[0].Enabled);
    EXPECT_EQ(rules[0].Status, "active");
    ASSERT_EQ(rules[0].Actions.size(), 1u);
    EXPECT_EQ(rules[0].Actions[0], (Action{"close", "a.exe", 3}));
}

TEST(ReadingRules, AValueOfTheWrongTypeLeavesOnlyThatFieldAlone) {
    const auto rules = read_rules(
        R"([{"id": "a", "enabled": "yes", "timer_minutes": "15", "status": "active",
             "actions": {"type": "close"}, "pause_on_activity": true, "unknown": [1, 2]}])");
    ASSERT_EQ(rules.size(), 1u);
    EXPECT_FALSE(rules[0].Enabled);
    EXPECT_EQ(rules[0].TimerMinutes, 0);
    EXPECT_TRUE(rules[0].Actions.empty());
    EXPECT_EQ(rules[0].Status, "active");
    EXPECT_TRUE(rules[0].PauseOnActivity);
}

TEST(ReadingRules, TextThatIsNotAListOfRulesChangesNothing) {
    const char* texts[] = {"", "not json", "[{\"id\": \"a\"", "{\"id\": \"a\"}", "42", "\"[]\""};
    for (const char* text : texts) {
        std::vector<Rule> rules(1);
        rules[0].ID = "kept";
        decode_rules_file(text, rules);
        ASSERT_EQ(rules.size(), 1u) << text;
        EXPECT_EQ(rules[0].ID, "kept") << text;
    }
}

TEST(ReadingRules, AnInvalidByteInAStringReadsAsReplacementCharacter) {
    const auto rules = read_rules("[{\"id\": \"a\", \"process_name\": \"chr\xff"
                                  "ome.exe\"}]");
    ASSERT_EQ(rules.size(), 1u);
    EXPECT_EQ(rules[0].ProcessName, "chr\xef\xbf\xbdome.exe");
}

TEST(ReadingRules, ARuleWhoseCreationTimeDoesNotReadIsLeftOutAndTheOthersLoad) {
    const auto rules = read_rules(R"([
        {"id": "before", "created_at": "2026-03-14T09:26:53Z"},
        {"id": "bad", "created_at": "yesterday"},
        {"id": "number", "created_at": 12},
        {"id": "after", "created_at": null}
    ])");
    ASSERT_EQ(rules.size(), 2u);
    EXPECT_EQ(rules[0].ID, "before");
    EXPECT_EQ(rules[1].ID, "after");
    EXPECT_TRUE(rules[1].CreatedAt.is_zero());
}

TEST(ReadingRules, ReadThenWrittenGivesTheSameBytes) {
    const std::string text = R"([
  {
    "id": "rule_1773469613500000000",
    "actions": [
      {
        "type": "close",
        "process_name": "Блокнот.exe"
      },
      {
        "type": "start",
        "process_name": "\u003cb\u003e",
        "delay": 1e-7
      }
    ],
    "condition": "timer",
    "timer_minutes": 0.5,
    "created_at": "2026-03-14T09:26:53.123+05:45",
    "status": "active",
    "pause_on_activity": false,
    "paused_at": "not a time",
    "total_paused_seconds": 123456789012,
    "enabled": true
  },
  {
    "id": "b",
    "actions": [],
    "condition": "schedule",
    "schedule_time": "07:05",
    "created_at": "0001-01-01T00:00:00Z",
    "status": "completed",
    "pause_on_activity": true,
    "enabled": false
  }
])";
    EXPECT_EQ(*encode_rules(read_rules(text), JsonLayout::Pretty), text);
}

TEST(ReadingLog, EntriesLoadInOrderAndABadTimestampDropsOnlyItsEntry) {
    std::vector<LogEntry> log;
    decode_log_file(R"([
        {"timestamp": "2026-03-14T09:26:53.5+03:00", "message": "one", "level": "info"},
        {"timestamp": "broken", "message": "two", "level": "info"},
        {"Timestamp": "2026-03-14T09:26:54Z", "Message": "three", "Level": "error"}
    ])",
                    log);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].Message, "one");
    EXPECT_EQ(log[1].Message, "three");
    EXPECT_EQ(log[1].Level, "error");
}

TEST(ReadingSettings, DecodesOverTheDefaults) {
    const std::pair<const char*, Settings> cases[] = {
        {R"({"close_behavior": "exit"})", {"exit", false, "info"}},
        {R"({"auto_start": true, "log_level": "error"})", {"ask", true, "error"}},
        {R"({"CLOSE_BEHAVIOR": "minimize", "auto_start": "yes"})", {"minimize", false, "info"}},
        {R"({"close_behavior": null})", {"ask", false, "info"}},
        {R"(["exit"])", {"ask", false, "info"}},
        {"garbage", {"ask", false, "info"}},
    };
    for (const auto& [text, expected] : cases) {
        Settings settings;
        decode_settings_file(text, settings);
        EXPECT_EQ(settings, expected) << text;
    }
}

TEST(ReadingSettings, OnlyCloseBehaviourWrittenAgainKeepsTheDefaults) {
    Settings settings;
    decode_settings_file(R"({"close_behavior": "exit"})", settings);
    EXPECT_EQ(*encode_settings(settings, JsonLayout::Pretty), R"({
  "close_behavior": "exit",
  "auto_start": false,
  "log_level": "info"
})");
}

TEST(DecodingPageRecords, ReportsAWrongTypeButStillDecodesTheRest) {
    Rule rule;
    EXPECT_FALSE(decode_rule(
        nlohmann::ordered_json::parse(R"({"condition": "timer", "timer_minutes": "15"})"), rule));
    EXPECT_EQ(rule.Condition, "timer");
    Rule good;
    EXPECT_TRUE(decode_rule(nlohmann::ordered_json::parse(
                                R"({"condition": "timer", "timer_minutes": 15, "actions": null})"),
                            good));
    EXPECT_EQ(good.TimerMinutes, 15);
    EXPECT_FALSE(decode_rule(nlohmann::ordered_json::parse("[1]"), good));
}

} // namespace
} // namespace morvenhalt
