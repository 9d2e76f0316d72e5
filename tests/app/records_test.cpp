// Reading the stored files: whatever a hand or a crash left in them, the program keeps what can
// be kept and never loses a whole file over one bad value.

#include "records.h"

#include <gtest/gtest.h>

#include <functional>

namespace morvenhalt {
namespace {

// Starts from an empty list and drops the Loaded result, so a refused text and an empty list both
// come back as no rules. Tests that need to tell them apart call decode_rules_file themselves.
std::vector<Rule> read_rules(std::string_view text) {
    std::vector<Rule> rules;
    decode_rules_file(text, rules);
    return rules;
}

// A missing key is no error: the rule is kept, and the zero time stands for an unknown creation
// time.
TEST(ReadingRules, MissingKeysGiveEmptyValuesAndTheZeroTime) {
    const auto rules = read_rules(R"([{"id": "a", "condition": "timer"}])");
    ASSERT_EQ(rules.size(), 1u);
    EXPECT_EQ(rules[0].ID, "a");
    EXPECT_FALSE(rules[0].Enabled);
    EXPECT_EQ(rules[0].Status, "");
    EXPECT_TRUE(rules[0].CreatedAt.is_zero());
    EXPECT_TRUE(rules[0].Actions.empty());
}

// Different spellings of the keys are mixed in the rule and in its action, since the names are
// matched the same way at both levels.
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

// Values are not converted: the text "15" does not become 15, "yes" does not become true, and a
// single action object is not taken as a list of one. The good fields after the bad ones still
// have to load.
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

// A planted rule shows whether the decoder touches its output before it knows that the text is a
// list. The samples cover empty text, a list cut short, and valid JSON of another kind, including
// a string that merely contains brackets.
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

// 0xFF can never occur in UTF-8. It is replaced by U+FFFD, which is EF BF BD in UTF-8, and the
// characters around it stay, so one bad byte costs neither the name nor the rule.
TEST(ReadingRules, AnInvalidByteInAStringReadsAsReplacementCharacter) {
    const auto rules = read_rules("[{\"id\": \"a\", \"process_name\": \"chr\xff"
                                  "ome.exe\"}]");
    ASSERT_EQ(rules.size(), 1u);
    EXPECT_EQ(rules[0].ProcessName, "chr\xef\xbf\xbdome.exe");
}

// created_at is stricter than the other fields: a text that is no time, or a number, drops the
// whole rule. Null counts as a missing key, so "after" is kept with the zero time.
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

// Loading and saving must not alter a file that needs no change. The text therefore holds the
// values most easily lost: escaped angle brackets, a small number in exponent form, a fraction of
// a second with a +05:45 offset, a paused_at that is no time but is kept as text, and an empty
// actions list that is still written.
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

// The keys of repeating rules, weekdays, warnings and polite closes come after the older keys of
// their record and only when set, so a file without them keeps its bytes.
TEST(ReadingRules, NewerKeysComeLastInTheirRecordAndReadBackTheSame) {
    // Each newer key stands after the older keys of its own record: grace after delay in the
    // action, and repeat, days, warn_seconds and resource_below after enabled in the rule. The
    // comparison at the end is by bytes, so a moved key fails.
    const std::string text = R"([
  {
    "id": "a",
    "actions": [
      {
        "type": "close",
        "process_name": "steam.exe",
        "delay": 5,
        "grace": 12.5
      },
      {
        "type": "hibernate"
      }
    ],
    "condition": "schedule",
    "schedule_time": "23:30",
    "event_process": "game.exe",
    "resource_type": "cpu",
    "resource_threshold": 90,
    "created_at": "2026-03-14T09:26:53.5+03:00",
    "status": "active",
    "pause_on_activity": false,
    "enabled": true,
    "repeat": true,
    "days": [
      1,
      5,
      7
    ],
    "warn_seconds": 60,
    "resource_below": true
  }
])";
    const auto rules = read_rules(text);
    ASSERT_EQ(rules.size(), 1u);
    EXPECT_TRUE(rules[0].Repeat);
    EXPECT_EQ(rules[0].Days, (std::vector<int>{1, 5, 7}));
    EXPECT_EQ(rules[0].WarnSeconds, 60);
    EXPECT_TRUE(rules[0].ResourceBelow);
    EXPECT_EQ(rules[0].Actions[0].Grace, 12.5);
    // The first direction, from text to fields, is checked above. This is the way back, and
    // together they show that no key is read without being written again.
    EXPECT_EQ(*encode_rules(rules, JsonLayout::Pretty), text);
    // The page gets the same keys in one line.
    EXPECT_NE(encode_rule(rules[0], JsonLayout::Compact)
                  ->find(R"("enabled":true,"repeat":true,"days":[1,5,7],"warn_seconds":60,)"
                         R"("resource_below":true})"),
              std::string::npos);

    // Unset, they are not written at all.
    Rule plain = rules[0];
    plain.Repeat = false;
    plain.Days.clear();
    plain.WarnSeconds = 0;
    plain.ResourceBelow = false;
    // The actions are replaced too, because the first one carries a grace of 12.5 and the search
    // below looks for the key names anywhere in the text.
    plain.Actions = {Action{"close", "a.exe", 0, 0}};
    const std::string written = *encode_rule(plain, JsonLayout::Compact);
    for (const char* key : {"repeat", "days", "warn_seconds", "resource_below", "grace"})
        EXPECT_EQ(written.find(key), std::string::npos) << key;
}

// A value of the right type is stored even when it makes no sense, and a value of the wrong type
// is not stored at all. For days the type covers the whole list: one element that is no whole
// number within an int, such as "Mon", 1.5 or 4294967296 (2 to the power 32), leaves the list
// empty instead of keeping the good days.
TEST(ReadingRules, BadValuesOfTheNewerKeysAreTreatedAsTheOlderKeysAre) {
    const struct {
        const char* members;
        std::function<void(const Rule&)> check;
    } cases[] = {
        // Out of range but of the right type: kept as written, and a day 0 or 8 never matches.
        {R"("days": [0, 8, 3])",
         [](const Rule& r) {
             EXPECT_EQ(r.Days, (std::vector<int>{0, 8, 3}));
         }},
        {R"("resource_threshold": -5)", [](const Rule& r) { EXPECT_EQ(r.ResourceThreshold, -5); }},
        {R"("warn_seconds": -30)", [](const Rule& r) { EXPECT_EQ(r.WarnSeconds, -30); }},
        // Of the wrong type: the field is left as it was.
        {R"("days": ["Mon", 2])", [](const Rule& r) { EXPECT_TRUE(r.Days.empty()); }},
        {R"("days": [1.5])", [](const Rule& r) { EXPECT_TRUE(r.Days.empty()); }},
        {R"("days": [4294967296])", [](const Rule& r) { EXPECT_TRUE(r.Days.empty()); }},
        {R"("days": 3)", [](const Rule& r) { EXPECT_TRUE(r.Days.empty()); }},
        {R"("days": null)", [](const Rule& r) { EXPECT_TRUE(r.Days.empty()); }},
        {R"("repeat": "yes")", [](const Rule& r) { EXPECT_FALSE(r.Repeat); }},
        {R"("warn_seconds": "60")", [](const Rule& r) { EXPECT_EQ(r.WarnSeconds, 0); }},
        {R"("resource_below": 1)", [](const Rule& r) { EXPECT_FALSE(r.ResourceBelow); }},
        {R"("actions": [{"type": "close", "grace": "10"}])",
         [](const Rule& r) {
             // ASSERT_EQ returns from the enclosing function on failure, here just the lambda,
             // which keeps the index on the next line from running past the end.
             ASSERT_EQ(r.Actions.size(), 1u);
             EXPECT_EQ(r.Actions[0].Grace, 0);
             EXPECT_EQ(r.Actions[0].Type, "close");
         }},
        {R"("Repeat": true, "DAYS": [6])",
         [](const Rule& r) {
             EXPECT_TRUE(r.Repeat);
             EXPECT_EQ(r.Days, (std::vector<int>{6}));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.members);
        // The members under test are set between two good keys, status before and enabled after,
        // so the checks below show that reading goes on past a bad value.
        const auto rules = read_rules(std::string(R"([{"id": "a", "status": "active", )") +
                                      c.members + R"(, "enabled": true}])");
        ASSERT_EQ(rules.size(), 1u);
        // The rest of the record still loads.
        EXPECT_EQ(rules[0].Status, "active");
        EXPECT_TRUE(rules[0].Enabled);
        c.check(rules[0]);
    }
}

// Each of these texts is correct JSON by its grammar but holds a value that cannot be represented,
// which makes a strict parser give up the whole file.
TEST(ReadingRules, WellFormedTextThatAStrictParserRefusesStillLoads) {
    // A lone surrogate reads as U+FFFD, as an invalid byte does; a pair stays the character.
    auto rules = read_rules(R"([{"id": "a\ud800b", "process_name": "\udc00\ud83d\ude00"}])");
    ASSERT_EQ(rules.size(), 1u);
    // The literal is split because b is a hex digit and would otherwise be read as part of the
    // \xbd escape.
    EXPECT_EQ(rules[0].ID, "a\xef\xbf\xbd"
                           "b");
    EXPECT_EQ(rules[0].ProcessName, "\xef\xbf\xbd\xf0\x9f\x98\x80");

    // A number beyond a double is a field of the wrong type: left as it was, the rest loads.
    rules = read_rules(R"([{"id": "a", "timer_minutes": 1e999, "resource_threshold": -1e400,
                            "total_paused_seconds": 1e-999, "status": "active",
                            "actions": [{"type": "close", "delay": 1e309}, 2e308]}])");
    ASSERT_EQ(rules.size(), 1u);
    EXPECT_EQ(rules[0].ID, "a");
    EXPECT_EQ(rules[0].TimerMinutes, 0);
    EXPECT_EQ(rules[0].ResourceThreshold, 0);
    // 1e-999 errs in the other direction: it is too small for a double and reads as 0.
    EXPECT_EQ(rules[0].TotalPausedSeconds, 0);
    EXPECT_EQ(rules[0].Status, "active");
    // 2e308 is above the largest double, about 1.8e308, and stands where an action should. It
    // keeps its place as an empty action, whereas a non-object in the list of rules is left out.
    EXPECT_EQ(rules[0].Actions, (std::vector<Action>{{"close", "", 0}, {}}));

    // In a string a number is text, and a text that spells the stand-in stays a text.
    rules = read_rules(R"([{"id": "1e999", "process_name": "morvenhalt: number beyond a double",
                            "timer_minutes": 1e999}])");
    ASSERT_EQ(rules.size(), 1u);
    EXPECT_EQ(rules[0].ID, "1e999");
    EXPECT_EQ(rules[0].ProcessName, "morvenhalt: number beyond a double");
}

// Whole means that nothing was lost, Partly that some value or record was left out, and Nothing
// that the text was refused and gave no rules. A null, as the file or as an element, does not
// count as a loss, while an array, text, number or boolean in place of a rule does.
TEST(ReadingRules, WhatLoadedOfAFileIsTold) {
    // The last text is built with its length, 13 + 1 + 13 = 27, so that the zero byte and the
    // second list belong to it. Made from the literal alone it would end at the zero byte and be a
    // valid list.
    const std::pair<std::string, Loaded> cases[] = {
        {"[]", Loaded::Whole},
        {"null", Loaded::Whole},
        {R"([{"id": "a"}, null])", Loaded::Whole},
        {R"([{"id": "a", "timer_minutes": 1e999}])", Loaded::Partly},
        {R"([{"id": "a", "enabled": "yes"}])", Loaded::Partly},
        {R"([{"id": "a", "created_at": "yesterday"}])", Loaded::Partly},
        {R"([{"id": "a"}, [], "b", 3, true])", Loaded::Partly},
        {R"({"id": "a"})", Loaded::Nothing},
        {"", Loaded::Nothing},
        {"[{\"id\": \"a\"}", Loaded::Nothing},
        {std::string("[{\"id\": \"a\"}]\0[{\"id\": \"b\"}]", 27), Loaded::Nothing},
    };
    for (const auto& [text, expected] : cases) {
        std::vector<Rule> rules;
        EXPECT_EQ(decode_rules_file(text, rules), expected) << text;
    }
}

// Elements that are no objects do not become empty rules, and those after them are still read.
TEST(ReadingRules, OnlyObjectsInTheListAreRecords) {
    const auto rules = read_rules(R"([{"id": "a"}, 42, "rule", [], null, true, {"id": "b"}])");
    ASSERT_EQ(rules.size(), 2u);
    EXPECT_EQ(rules[0].ID, "a");
    EXPECT_EQ(rules[1].ID, "b");
}

// A parser that calls itself for each level would use up the stack on such text, which cannot be
// caught as an error. The depths run from one past the bound to a million.
TEST(ReadingFiles, NestingDeeperThanTheBoundIsRefusedWithoutHarm) {
    const std::size_t depths[] = {kMaxJsonNesting + 1, 100'000, 1'000'000};
    for (const std::size_t depth : depths) {
        const std::string arrays = std::string(depth, '[') + std::string(depth, ']');
        std::string objects;
        for (std::size_t i = 0; i < depth; ++i)
            objects += "{\"a\":";
        objects += "1" + std::string(depth, '}');
        // In the third text the nesting sits under an unknown key of a good rule. The file is
        // refused as a whole even so, and the rule "a" is not rescued from it.
        for (const std::string& text :
             {arrays, objects, "[{\"id\": \"a\", \"x\": " + arrays + "}]"}) {
            // One planted rule, so that a decoder that cleared or extended the list before
            // refusing the text would show in the size.
            std::vector<Rule> rules(1);
            EXPECT_EQ(decode_rules_file(text, rules), Loaded::Nothing) << depth;
            EXPECT_EQ(rules.size(), 1u);
            std::vector<LogEntry> log;
            EXPECT_EQ(decode_log_file(text, log), Loaded::Nothing) << depth;
            Settings settings;
            EXPECT_EQ(decode_settings_file(text, settings), Loaded::Nothing) << depth;
        }
    }
    // Brackets inside strings are text, not nesting; the bound itself is allowed.
    const std::string in_string = "[{\"id\": \"" + std::string(100'000, '[') + "\"}]";
    EXPECT_EQ(read_rules(in_string).size(), 1u);
    // Parsed directly because nested arrays are no rules: through the rules decoder this text
    // would load nothing even when the depth is accepted.
    const std::string at_bound =
        std::string(kMaxJsonNesting, '[') + std::string(kMaxJsonNesting, ']');
    EXPECT_TRUE(parse_json_lenient_utf8(at_bound).has_value());
}

// A log entry follows the same pattern as a rule: a time that cannot be read drops the entry, and
// keys match in any case.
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

// The decoder writes into a Settings that already holds ask, false and info, so a key that is
// missing, null or of the wrong type leaves its default, and so does a text that is no object.
TEST(ReadingSettings, DecodesOverTheDefaults) {
    const std::pair<const char*, Settings> cases[] = {
        {R"({"close_behavior": "exit"})", {"exit", false, "info"}},
        {R"({"auto_start": true, "log_level": "error"})", {"ask", true, "error"}},
        {R"({"CLOSE_BEHAVIOR": "minimize", "auto_start": "yes"})", {"minimize", false, "info"}},
        {R"({"close_behavior": null})", {"ask", false, "info"}},
        {R"(["exit"])", {"ask", false, "info"}},
        {"garbage", {"ask", false, "info"}},
        {R"({"close_behavior": "exit", "auto_start": 1e999})", {"exit", false, "info"}},
    };
    for (const auto& [text, expected] : cases) {
        Settings settings;
        decode_settings_file(text, settings);
        EXPECT_EQ(settings, expected) << text;
    }
}

// Reading a file with one key and saving it writes three, so the defaults in force become explicit
// values in the file.
TEST(ReadingSettings, OnlyCloseBehaviourWrittenAgainKeepsTheDefaults) {
    Settings settings;
    decode_settings_file(R"({"close_behavior": "exit"})", settings);
    EXPECT_EQ(*encode_settings(settings, JsonLayout::Pretty), R"({
  "close_behavior": "exit",
  "auto_start": false,
  "log_level": "info"
})");
}

// The result and the record are separate: false says that something did not fit, yet Condition is
// filled in. Null for actions counts as absent and leaves the result true, and an array in place
// of the object gives false.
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
