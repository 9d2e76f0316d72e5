/*
 * Converts rules, log entries, settings, the process catalogue and timer figures to JSON text, and
 * reads the first three back. Encoding goes member by member through a JsonWriter in a fixed key
 * order, and the encoders that return text give nullopt when a number is NaN or infinite. Decoding
 * parses the whole text first, then matches each object's members against a table of keys and
 * setters; a field that is absent or of the wrong type keeps the value it had. Faults travel
 * upward as the worst one met, and the file readers turn them into how much was loaded.
 */
#include "records.h"

#include "json_writer.h"
#include "unicode.h"

#include <cmath>
#include <functional>
#include <limits>

namespace morvenhalt {

// ---- Encoding --------------------------------------------------------------------------------

namespace {

void write_action(JsonWriter& w, const Action& action) {
    w.begin_object();
    w.key("type");
    w.string(action.Type);
    // A key left out here is a field the decoder leaves at its initial value, so the defaults of
    // Action have to stand for empty and zero.
    if (!action.ProcessName.empty()) {
        w.key("process_name");
        w.string(action.ProcessName);
    }
    if (action.Delay != 0) {
        w.key("delay");
        w.number(action.Delay);
    }
    if (action.Grace != 0) {
        w.key("grace");
        w.number(action.Grace);
    }
    w.end_object();
}

void write_time(JsonWriter& w, const Time& time) {
    std::string& out = w.buffer();
    // raw writes the opening quote so that the comma or the pending key is settled first. The time
    // and the closing quote go straight to the buffer: a second writer call would put a comma
    // before them.
    w.raw("\"");
    append_rfc3339_fraction(out, time);
    out += '"';
}

void write_rule(JsonWriter& w, const Rule& rule) {
    const auto optional_string = [&](const char* key, const std::string& value) {
        if (!value.empty()) {
            w.key(key);
            w.string(value);
        }
    };
    const auto optional_number = [&](const char* key, double value) {
        // NaN differs from zero, so it is not dropped as unset: it reaches number and fails the
        // whole encoding.
        if (value != 0) {
            w.key(key);
            w.number(value);
        }
    };
    w.begin_object();
    w.key("id");
    w.string(rule.ID);
    w.key("actions");
    w.begin_array();
    for (const Action& action : rule.Actions)
        write_action(w, action);
    w.end_array();
    w.key("condition");
    w.string(rule.Condition);
    optional_string("process_name", rule.ProcessName);
    optional_number("timer_minutes", rule.TimerMinutes);
    optional_string("schedule_time", rule.ScheduleTime);
    optional_string("event_process", rule.EventProcess);
    optional_string("resource_type", rule.ResourceType);
    optional_number("resource_threshold", rule.ResourceThreshold);
    w.key("created_at");
    write_time(w, rule.CreatedAt);
    w.key("status");
    w.string(rule.Status);
    // This flag and enabled are written even when false, unlike repeat and resource_below further
    // down, whose absence leaves the field at its initial value.
    w.key("pause_on_activity");
    w.boolean(rule.PauseOnActivity);
    optional_string("paused_at", rule.PausedAt);
    optional_number("total_paused_seconds", rule.TotalPausedSeconds);
    w.key("enabled");
    w.boolean(rule.Enabled);
    // Newer keys come after the older ones and only when set, so older files keep their bytes.
    if (rule.Repeat) {
        w.key("repeat");
        w.boolean(true);
    }
    if (!rule.Days.empty()) {
        w.key("days");
        w.begin_array();
        for (const int day : rule.Days)
            w.number(day);
        w.end_array();
    }
    optional_number("warn_seconds", rule.WarnSeconds);
    if (rule.ResourceBelow) {
        w.key("resource_below");
        w.boolean(true);
    }
    w.end_object();
}

void write_log_entry(JsonWriter& w, const LogEntry& entry) {
    w.begin_object();
    w.key("timestamp");
    write_time(w, entry.Timestamp);
    w.key("message");
    w.string(entry.Message);
    w.key("level");
    w.string(entry.Level);
    w.end_object();
}

template <typename T, typename WriteOne>
std::optional<std::string> encode_list(const std::vector<T>& items, JsonLayout layout,
                                       std::size_t bytes_per_item, WriteOne write_one) {
    JsonWriter w(layout);
    w.buffer().reserve(16 + items.size() * bytes_per_item);
    w.begin_array();
    for (const T& item : items)
        write_one(w, item);
    w.end_array();
    return w.finish();
}

} // namespace

std::optional<std::string> encode_rules(const std::vector<Rule>& rules, JsonLayout layout) {
    return encode_list(rules, layout, 400, write_rule);
}

std::optional<std::string> encode_log(const std::vector<LogEntry>& log, JsonLayout layout) {
    return encode_list(log, layout, 160, write_log_entry);
}

// Extends the text encode_log gives in the Pretty layout without encoding the old entries again.
// text must be that text for the first from entries; the result then equals a fresh encoding of
// the whole log. It has to be "[]" or end in a line break and "]", since the last two bytes are
// cut off unseen.
void append_log_entries_pretty(std::string& text, const std::vector<LogEntry>& log,
                               std::size_t from) {
    if (from >= log.size())
        return;
    // Reopen the array: "[]" becomes "[", and "...\n]" loses its closing line.
    if (text == "[]") {
        text.pop_back();
    } else {
        text.resize(text.size() - 2);
        text += ',';
    }
    for (std::size_t i = from; i < log.size(); ++i) {
        JsonWriter w(JsonLayout::Pretty);
        write_log_entry(w, log[i]);
        // finish fails only after a bad number, and a log entry holds none, so there is always a
        // text to take.
        const std::string entry = *w.finish();
        // One level deeper inside the array. Strings never hold a raw line break (it is escaped),
        // so every line break of the entry is one of the layout's.
        text += "\n  ";
        // On its own the entry has its members indented by two spaces; two more after each line
        // break make the four they have inside the array.
        for (const char c : entry) {
            text += c;
            if (c == '\n')
                text += "  ";
        }
        if (i + 1 < log.size())
            text += ',';
    }
    text += "\n]";
}

std::optional<std::string> encode_rule(const Rule& rule, JsonLayout layout) {
    JsonWriter w(layout);
    write_rule(w, rule);
    return w.finish();
}

std::optional<std::string> encode_settings(const Settings& settings, JsonLayout layout) {
    JsonWriter w(layout);
    w.begin_object();
    w.key("close_behavior");
    w.string(settings.CloseBehavior);
    w.key("auto_start");
    w.boolean(settings.AutoStart);
    w.key("log_level");
    w.string(settings.LogLevel);
    w.end_object();
    return w.finish();
}

std::optional<std::string> encode_processes(const std::vector<ProcessInfo>& processes,
                                            JsonLayout layout) {
    return encode_list(processes, layout, 64, [](JsonWriter& w, const ProcessInfo& info) {
        w.begin_object();
        w.key("name");
        w.string(info.Name);
        w.key("safe_to_close");
        w.string(info.SafeToClose);
        if (!info.Warning.empty()) {
            w.key("warning");
            w.string(info.Warning);
        }
        w.end_object();
    });
}

std::optional<std::string> encode_timer_figures(const TimerFigures& figures, JsonLayout layout) {
    JsonWriter w(layout);
    w.begin_object();
    w.key("formatted");
    w.string(figures.formatted);
    w.key("percent");
    w.number(figures.percent);
    w.key("remaining");
    w.number(figures.remaining);
    w.key("total");
    w.number(figures.total);
    w.end_object();
    return w.finish();
}

std::optional<std::string>
encode_live_figures(const std::vector<std::pair<std::string, LiveFigures>>& figures,
                    JsonLayout layout) {
    JsonWriter w(layout);
    w.begin_object();
    // One member per id, in the order of the vector. An id with neither timer nor warning still
    // gets its entry, an empty object.
    for (const auto& [id, live] : figures) {
        w.key(id);
        w.begin_object();
        if (live.timer) {
            w.key("formatted");
            w.string(live.timer->formatted);
            w.key("percent");
            w.number(live.timer->percent);
            w.key("remaining");
            w.number(live.timer->remaining);
            w.key("total");
            w.number(live.timer->total);
        }
        if (live.warning_remaining) {
            w.key("warning_remaining");
            w.number(*live.warning_remaining);
        }
        w.end_object();
    }
    w.end_object();
    return w.finish();
}

// ---- Decoding --------------------------------------------------------------------------------

namespace {

using Json = nlohmann::ordered_json;

// Why a value could not be taken: a wrong JSON type leaves its field alone and decoding goes on;
// a time that does not read makes the whole record unusable.
enum class Fault { None, WrongType, BadTime };

// Pairs a key with the setter for its field. The setters hold references into the record being
// decoded, so a table is built, used and dropped within one decode_object call.
struct FieldDecoder {
    const char* key;
    std::function<Fault(const Json&)> take;
};

Fault take_string(const Json& value, std::string& field) {
    // null counts as absent: the field keeps its value and no fault is raised. take_number,
    // take_bool and take_time do the same, while the two array fields are emptied by it.
    if (value.is_null())
        return Fault::None;
    if (!value.is_string())
        return Fault::WrongType;
    field = value.get_ref<const std::string&>();
    return Fault::None;
}

Fault take_number(const Json& value, double& field) {
    if (value.is_null())
        return Fault::None;
    if (!value.is_number())
        return Fault::WrongType;
    const double number = value.get<double>();
    // A field that holds NaN or an infinity could not be written back, so such a value is refused
    // before it is stored.
    if (!std::isfinite(number))
        return Fault::WrongType;
    field = number;
    return Fault::None;
}

Fault take_bool(const Json& value, bool& field) {
    if (value.is_null())
        return Fault::None;
    if (!value.is_boolean())
        return Fault::WrongType;
    field = value.get<bool>();
    return Fault::None;
}

Fault take_time(const Json& value, Time& field) {
    if (value.is_null())
        return Fault::None;
    // A wrong type is BadTime here, not WrongType, so {"created_at": 5} costs the whole record
    // when it comes from a list file.
    if (!value.is_string())
        return Fault::BadTime;
    const auto parsed = parse_rfc3339(value.get_ref<const std::string&>());
    if (!parsed)
        return Fault::BadTime;
    field = *parsed;
    return Fault::None;
}

// Decodes the members of an object into fields: an exact key match wins, else a match regardless
// of letter case. Returns the worst fault met.
Fault decode_object(const Json& object, const std::vector<FieldDecoder>& fields) {
    Fault worst = Fault::None;
    // Members are applied in the order of the text, so when two keys differ only in case, as in
    // {"id":"a","ID":"b"}, the later one decides and the field ends as b.
    for (const auto& [key, value] : object.items()) {
        const FieldDecoder* match = nullptr;
        for (const FieldDecoder& field : fields) {
            if (key == field.key) {
                match = &field;
                break;
            }
        }
        // The second pass runs after every key has failed the exact test, so a match by folded
        // case cannot shadow an exact one further down the table.
        if (!match) {
            for (const FieldDecoder& field : fields) {
                if (equal_fold(key, field.key)) {
                    match = &field;
                    break;
                }
            }
        }
        if (!match)
            continue;
        const Fault fault = match->take(value);
        // Relies on the order of the enumerators: None, WrongType, BadTime, from mild to severe.
        if (fault > worst)
            worst = fault;
    }
    return worst;
}

Fault decode_action(const Json& value, Action& action) {
    if (value.is_null())
        return Fault::None;
    if (!value.is_object())
        return Fault::WrongType;
    return decode_object(
        value,
        {
            {"type", [&](const Json& v) { return take_string(v, action.Type); }},
            {"process_name", [&](const Json& v) { return take_string(v, action.ProcessName); }},
            {"delay", [&](const Json& v) { return take_number(v, action.Delay); }},
            {"grace", [&](const Json& v) { return take_number(v, action.Grace); }},
        });
}

// A list of whole numbers that an int holds. Any other element makes the whole value a wrong
// type, which leaves the field as it was, as for any other field.
Fault take_integers(const Json& value, std::vector<int>& field) {
    if (value.is_null()) {
        field.clear();
        return Fault::None;
    }
    if (!value.is_array())
        return Fault::WrongType;
    std::vector<int> numbers;
    numbers.reserve(value.size());
    for (const Json& element : value) {
        // The unsigned test comes first because is_number_integer is true for unsigned values as
        // well; 18446744073709551615 read as int64_t would turn into -1 and pass the range check.
        // 3.0 is a floating-point value and ends in the last branch.
        if (element.is_number_unsigned()) {
            const auto number = element.get<std::uint64_t>();
            if (number > static_cast<std::uint64_t>(std::numeric_limits<int>::max()))
                return Fault::WrongType;
            numbers.push_back(static_cast<int>(number));
        } else if (element.is_number_integer()) {
            const auto number = element.get<std::int64_t>();
            if (number < std::numeric_limits<int>::min() ||
                number > std::numeric_limits<int>::max())
                return Fault::WrongType;
            numbers.push_back(static_cast<int>(number));
        } else {
            return Fault::WrongType;
        }
    }
    // Stored after the last element has passed, so [1, 2, "x"] leaves the field as it was instead
    // of holding 1 and 2.
    field = std::move(numbers);
    return Fault::None;
}

Fault take_actions(const Json& value, std::vector<Action>& actions) {
    if (value.is_null()) {
        actions.clear();
        return Fault::None;
    }
    if (!value.is_array())
        return Fault::WrongType;
    // Unlike take_integers, this replaces the list before the elements are read. An element of the
    // wrong type stays as an action with its initial values, so the others keep their positions
    // while the fault is still reported.
    actions.assign(value.size(), Action{});
    Fault worst = Fault::None;
    for (std::size_t i = 0; i < value.size(); ++i)
        worst = std::max(worst, decode_action(value[i], actions[i]));
    return worst;
}

Fault decode_rule_fields(const Json& value, Rule& r) {
    if (value.is_null())
        return Fault::None;
    if (!value.is_object())
        return Fault::WrongType;
    // These helpers return setters that outlive the helper call. Capturing field by reference
    // works because it is itself a reference to a member of r, which lives longer than the table.
    const auto str = [](std::string& field) {
        return [&field](const Json& v) { return take_string(v, field); };
    };
    const auto num = [](double& field) {
        return [&field](const Json& v) { return take_number(v, field); };
    };
    const auto flag = [](bool& field) {
        return [&field](const Json& v) { return take_bool(v, field); };
    };
    return decode_object(
        value, {
                   {"id", str(r.ID)},
                   {"actions", [&](const Json& v) { return take_actions(v, r.Actions); }},
                   {"condition", str(r.Condition)},
                   {"process_name", str(r.ProcessName)},
                   {"timer_minutes", num(r.TimerMinutes)},
                   {"schedule_time", str(r.ScheduleTime)},
                   {"event_process", str(r.EventProcess)},
                   {"resource_type", str(r.ResourceType)},
                   {"resource_threshold", num(r.ResourceThreshold)},
                   {"created_at", [&](const Json& v) { return take_time(v, r.CreatedAt); }},
                   {"status", str(r.Status)},
                   {"pause_on_activity", flag(r.PauseOnActivity)},
                   {"paused_at", str(r.PausedAt)},
                   {"total_paused_seconds", num(r.TotalPausedSeconds)},
                   {"enabled", flag(r.Enabled)},
                   {"repeat", flag(r.Repeat)},
                   {"days", [&](const Json& v) { return take_integers(v, r.Days); }},
                   {"warn_seconds", num(r.WarnSeconds)},
                   {"resource_below", flag(r.ResourceBelow)},
               });
}

Fault decode_log_entry(const Json& value, LogEntry& entry) {
    if (value.is_null())
        return Fault::None;
    if (!value.is_object())
        return Fault::WrongType;
    // A bad timestamp does not stop the decoding: message and level are still read, and
    // decode_list_file then drops the entry.
    return decode_object(
        value, {
                   {"timestamp", [&](const Json& v) { return take_time(v, entry.Timestamp); }},
                   {"message", [&](const Json& v) { return take_string(v, entry.Message); }},
                   {"level", [&](const Json& v) { return take_string(v, entry.Level); }},
               });
}

Fault decode_settings_fields(const Json& value, Settings& s) {
    if (value.is_null())
        return Fault::None;
    if (!value.is_object())
        return Fault::WrongType;
    return decode_object(
        value,
        {
            {"close_behavior", [&](const Json& v) { return take_string(v, s.CloseBehavior); }},
            {"auto_start", [&](const Json& v) { return take_bool(v, s.AutoStart); }},
            {"log_level", [&](const Json& v) { return take_string(v, s.LogLevel); }},
        });
}

// Reads a top-level array into a list. JSON null is the empty list, as a list that was never
// filled is written by some programs.
template <typename T, typename DecodeOne>
Loaded decode_list_file(std::string_view text, std::vector<T>& list, DecodeOne decode_one) {
    const auto document = parse_json_lenient_utf8(text);
    if (!document || !(document->is_array() || document->is_null()))
        return Loaded::Nothing;
    std::vector<T> decoded;
    decoded.reserve(document->size());
    Loaded loaded = Loaded::Whole;
    // [{"id":"a"}, 5, null, {"created_at":"x"}] read as rules gives one rule and Partly: 5 is
    // skipped as a loss, null is skipped without one, and the last is dropped for its time.
    for (const Json& element : *document) {
        // Only an object is a record; anything else would load as an empty record without an id.
        // A null holds nothing to lose.
        if (!element.is_object()) {
            if (!element.is_null())
                loaded = Loaded::Partly;
            continue;
        }
        T item{};
        const Fault fault = decode_one(element, item);
        if (fault != Fault::None)
            loaded = Loaded::Partly;
        // A record with a wrong type is kept, with that field at its initial value; one with an
        // unreadable time is dropped.
        if (fault != Fault::BadTime)
            decoded.push_back(std::move(item));
    }
    list = std::move(decoded);
    return loaded;
}

} // namespace

// Writes into the given rule as it reads, so on false the rule may already hold the members that
// did read. Absent members keep their value, and a null value returns true and changes nothing.
bool decode_rule(const nlohmann::ordered_json& value, Rule& rule) {
    return decode_rule_fields(value, rule) == Fault::None;
}

bool decode_settings(const nlohmann::ordered_json& value, Settings& settings) {
    return decode_settings_fields(value, settings) == Fault::None;
}

Loaded decode_rules_file(std::string_view text, std::vector<Rule>& rules) {
    return decode_list_file(text, rules, decode_rule_fields);
}

Loaded decode_log_file(std::string_view text, std::vector<LogEntry>& log) {
    return decode_list_file(text, log, decode_log_entry);
}

Loaded decode_settings_file(std::string_view text, Settings& settings) {
    const auto document = parse_json_lenient_utf8(text);
    if (!document || !(document->is_object() || document->is_null()))
        return Loaded::Nothing;
    // Starts from the caller's settings, so {"auto_start":"yes","log_level":"debug"} takes the log
    // level, keeps the current auto_start and returns Partly. An empty object or null returns
    // Whole and changes nothing.
    Settings decoded = settings;
    const Fault fault = decode_settings_fields(*document, decoded);
    settings = decoded;
    return fault == Fault::None ? Loaded::Whole : Loaded::Partly;
}

} // namespace morvenhalt
