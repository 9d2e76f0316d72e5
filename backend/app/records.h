#pragma once

// The records the program keeps and exchanges with the page, and their JSON forms. Field names
// follow the stored files' meaning; the JSON keys are lower case with underscores.

#include "json_reader.h"
#include "time_text.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvenhalt {

struct Action {
    std::string Type;
    std::string ProcessName;
    double Delay = 0;
    // For "close": seconds to wait for the program to close when asked before it is ended by
    // force; 0 ends it by force at once.
    double Grace = 0;

    bool operator==(const Action&) const = default;
};

struct Rule {
    std::string ID;
    std::vector<Action> Actions;
    std::string Condition;
    std::string ProcessName;
    double TimerMinutes = 0;
    std::string ScheduleTime;
    std::string EventProcess;
    std::string ResourceType;
    double ResourceThreshold = 0;
    Time CreatedAt;
    std::string Status;
    bool PauseOnActivity = false;
    std::string PausedAt;
    // Kept in memory only: the monotonic reading of the instant written in PausedAt, for a freeze
    // begun during this run, so that setting the wall clock does not move a frozen countdown.
    std::optional<std::int64_t> PausedAtMonotonicNs;
    double TotalPausedSeconds = 0;
    bool Enabled = false;
    // After it has run, the rule waits for its condition again instead of finishing.
    bool Repeat = false;
    // For "schedule": the weekdays it may fire on, Monday = 1; empty for every day. Kept as
    // read, so a day outside 1-7 stays in the file and simply never matches.
    std::vector<int> Days;
    // Seconds of warning before the rule runs, during which the user may postpone or cancel it.
    double WarnSeconds = 0;
    // For "resource": wait for the figure to stay at or below the threshold instead of above.
    bool ResourceBelow = false;
};

struct LogEntry {
    Time Timestamp;
    std::string Message;
    std::string Level;
};

struct Settings {
    std::string CloseBehavior = "ask";
    bool AutoStart = false;
    std::string LogLevel = "info";

    bool operator==(const Settings&) const = default;
};

struct ProcessInfo {
    std::string Name;
    std::string SafeToClose;
    std::string Warning;

    bool operator==(const ProcessInfo&) const = default;
};

// The figures of a running timer that the page draws.
struct TimerFigures {
    std::string formatted;
    double percent = 0;
    double remaining = 0;
    double total = 0;
};

// What the page shows live for one rule: the timer figures of a running timer, and how long a
// rule in its warning time has left before it runs.
struct LiveFigures {
    std::optional<TimerFigures> timer;
    std::optional<double> warning_remaining;
};

enum class JsonLayout { Pretty, Compact };

// Exact text forms: the stored files use Pretty (two-space indent, no final newline); the page
// gets the same keys, omissions and time texts in Compact form. nullopt when a number is not
// finite, which JSON cannot carry.
std::optional<std::string> encode_rules(const std::vector<Rule>& rules, JsonLayout layout);
std::optional<std::string> encode_log(const std::vector<LogEntry>& log, JsonLayout layout);
// Appends log[from..] to the pretty text of the entries before them ("[]" for none), giving the
// same bytes as encode_log of the whole list. Lets the append-only log be saved without encoding
// every entry again.
void append_log_entries_pretty(std::string& text, const std::vector<LogEntry>& log,
                               std::size_t from);
std::optional<std::string> encode_settings(const Settings& settings, JsonLayout layout);
std::optional<std::string> encode_rule(const Rule& rule, JsonLayout layout);
std::optional<std::string> encode_processes(const std::vector<ProcessInfo>& processes,
                                            JsonLayout layout);
std::optional<std::string> encode_timer_figures(const TimerFigures& figures, JsonLayout layout);
// An object keyed by rule id, in the order given.
std::optional<std::string>
encode_live_figures(const std::vector<std::pair<std::string, LiveFigures>>& figures,
                    JsonLayout layout);

// Decoding: a key matches its field exactly or, failing that, regardless of letter case; unknown
// keys are ignored; a value of the wrong JSON type leaves its field as it was and the rest still
// decodes. Each returns false when some value had the wrong type (the rest is still decoded).
bool decode_rule(const nlohmann::ordered_json& value, Rule& rule);
bool decode_settings(const nlohmann::ordered_json& value, Settings& settings);

// How much of a stored file's text made it into memory. Anything short of Whole would be lost by
// the next save of that file.
enum class Loaded {
    Whole,
    // Some records were left out or some fields left as they were, and the rest loaded.
    Partly,
    // Nothing: the text is not well-formed JSON (parse_json_lenient_utf8), or not of the file's
    // form (a list for rules and log, an object for the settings).
    Nothing,
};

// Whole-file decoders. Text that did not load at all changes nothing. In a list only objects are
// records: any other element is skipped, and so is a record whose time does not read as RFC 3339.
Loaded decode_rules_file(std::string_view text, std::vector<Rule>& rules);
Loaded decode_log_file(std::string_view text, std::vector<LogEntry>& log);
Loaded decode_settings_file(std::string_view text, Settings& settings);

} // namespace morvenhalt
