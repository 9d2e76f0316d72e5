#include "bridge.h"

#include "app.h"
#include "records.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <exception>
#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <variant>

namespace morvenhalt {
namespace {

using Json = nlohmann::ordered_json;

// The kinds of argument the page sends: texts (ids, titles), numbers (minutes) and the two
// records it edits.
enum class ArgKind { Text, Number, RuleRecord, SettingsRecord };

using Argument = std::variant<std::string, double, Rule, Settings>;
using Arguments = std::vector<Argument>;

// What a call produced: the result as JSON text, or the error text the page's promise rejects with.
struct Outcome {
    bool ok = true;
    std::string text;
};

Outcome success(std::string json_text) {
    return {true, std::move(json_text)};
}
Outcome failure(std::string message) {
    return {false, std::move(message)};
}

std::string dump(const Json& value) {
    // Replace rather than throw on invalid UTF-8: a stray byte must not turn an answer into a
    // crash.
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Outcome none() {
    return success("null");
}
Outcome boolean(bool value) {
    return success(value ? "true" : "false");
}
Outcome text(const std::string& value) {
    return success(dump(Json(value)));
}
Outcome error_or_null(const Error& error) {
    return error ? failure(*error) : none();
}
// The record encoders give nullopt for a number JSON cannot carry (NaN, infinity).
Outcome encoded(std::optional<std::string> json_text) {
    if (!json_text) {
        return failure("the result holds a number that JSON cannot carry");
    }
    return success(std::move(*json_text));
}

const std::string& text_arg(const Arguments& args, std::size_t index) {
    return std::get<std::string>(args[index]);
}
double number_arg(const Arguments& args, std::size_t index) {
    return std::get<double>(args[index]);
}

struct Operation {
    const char* name;
    std::vector<ArgKind> kinds;
    Outcome (*run)(App& app, Arguments& args);
};

// Every public operation of App that the page may call. Shutdown is the shell's own shutdown hook
// and Startup takes the shell's context, which no page can hand over; neither is reachable.
const Operation kOperations[] = {
    {"GetLogs",
     {},
     [](App& app, Arguments&) { return encoded(encode_log(app.GetLogs(), JsonLayout::Compact)); }},
    {"ClearLogs",
     {},
     [](App& app, Arguments&) {
         app.ClearLogs();
         return none();
     }},
    {"GetAppVersion", {}, [](App& app, Arguments&) { return text(app.GetAppVersion()); }},
    {"GetRules",
     {},
     [](App& app, Arguments&) {
         return encoded(encode_rules(app.GetRules(), JsonLayout::Compact));
     }},
    {"GetRemainingTime",
     {ArgKind::Text},
     [](App& app, Arguments& args) {
         const auto figures = app.GetRemainingTime(text_arg(args, 0));
         return figures ? encoded(encode_timer_figures(*figures, JsonLayout::Compact)) : none();
     }},
    {"GetRemainingTimes",
     {},
     [](App& app, Arguments&) {
         return encoded(encode_live_figures(app.GetRemainingTimes(), JsonLayout::Compact));
     }},
    {"PostponeRule",
     {ArgKind::Text, ArgKind::Number},
     [](App& app, Arguments& args) {
         return error_or_null(app.PostponeRule(text_arg(args, 0), number_arg(args, 1)));
     }},
    {"CancelRule",
     {ArgKind::Text},
     [](App& app, Arguments& args) { return error_or_null(app.CancelRule(text_arg(args, 0))); }},
    {"CreateRule",
     {ArgKind::RuleRecord},
     [](App& app, Arguments& args) {
         return error_or_null(app.CreateRule(std::move(std::get<Rule>(args[0]))));
     }},
    {"UpdateRule",
     {ArgKind::RuleRecord},
     [](App& app, Arguments& args) {
         return error_or_null(app.UpdateRule(std::get<Rule>(args[0])));
     }},
    {"DeleteRule",
     {ArgKind::Text},
     [](App& app, Arguments& args) { return error_or_null(app.DeleteRule(text_arg(args, 0))); }},
    {"DuplicateRule",
     {ArgKind::Text},
     [](App& app, Arguments& args) { return error_or_null(app.DuplicateRule(text_arg(args, 0))); }},
    {"ToggleRule",
     {ArgKind::Text},
     [](App& app, Arguments& args) { return error_or_null(app.ToggleRule(text_arg(args, 0))); }},
    {"ToggleRunning",
     {},
     [](App& app, Arguments&) {
         app.ToggleRunning();
         return none();
     }},
    {"IsRunning", {}, [](App& app, Arguments&) { return boolean(app.IsRunning()); }},
    {"GetSettings",
     {},
     [](App& app, Arguments&) {
         return encoded(encode_settings(app.GetSettings(), JsonLayout::Compact));
     }},
    {"GetCloseBehavior", {}, [](App& app, Arguments&) { return text(app.GetCloseBehavior()); }},
    {"SaveSettings",
     {ArgKind::SettingsRecord},
     [](App& app, Arguments& args) {
         return error_or_null(app.SaveSettings(std::get<Settings>(args[0])));
     }},
    {"EnableAutoStart",
     {},
     [](App& app, Arguments&) { return error_or_null(app.EnableAutoStart()); }},
    {"DisableAutoStart",
     {},
     [](App& app, Arguments&) { return error_or_null(app.DisableAutoStart()); }},
    {"IsAutoStartEnabled",
     {},
     [](App& app, Arguments&) { return boolean(app.IsAutoStartEnabled()); }},
    {"GetProcesses",
     {},
     [](App& app, Arguments&) {
         return encoded(encode_processes(app.GetProcesses(), JsonLayout::Compact));
     }},
    {"ShowNotification",
     {ArgKind::Text, ArgKind::Text},
     [](App& app, Arguments& args) {
         app.ShowNotification(text_arg(args, 0), text_arg(args, 1));
         return none();
     }},
    {"ShowWindow",
     {},
     [](App& app, Arguments&) {
         app.ShowWindow();
         return none();
     }},
    {"HideWindow",
     {},
     [](App& app, Arguments&) {
         app.HideWindow();
         return none();
     }},
    {"OpenSettings",
     {},
     [](App& app, Arguments&) {
         app.OpenSettings();
         return none();
     }},
    // The page's Quit ends the program as the tray's exit item does. App's own Quit is only the
    // last step of that path (the tray stopped, the stop signal raised); run alone it would leave
    // a program that still serves and answers IsRunning with true but runs no rule.
    {"Quit",
     {},
     [](App& app, Arguments&) {
         app.quitFromTray();
         return none();
     }},
    {"IsQuitting", {}, [](App& app, Arguments&) { return boolean(app.IsQuitting()); }},
    {"RequestClose",
     {},
     [](App& app, Arguments&) {
         app.RequestClose();
         return none();
     }},
    {"StartTray",
     {},
     [](App& app, Arguments&) {
         app.StartTray();
         return none();
     }},
    {"StopTray",
     {},
     [](App& app, Arguments&) {
         app.StopTray();
         return none();
     }},
};

const Operation* find_operation(std::string_view name) {
    for (const auto& operation : kOperations) {
        if (name == operation.name) {
            return &operation;
        }
    }
    return nullptr;
}

const char* kind_name(ArgKind kind) {
    switch (kind) {
    case ArgKind::Text:
        return "a string";
    case ArgKind::Number:
        return "a number";
    case ArgKind::RuleRecord:
        return "a rule object";
    case ArgKind::SettingsRecord:
        return "a settings object";
    }
    return "a value";
}

// Decodes one argument; nullopt when its JSON type, or the type of one of a record's fields, is
// not the one the operation takes. A record with a mistyped field is refused whole rather than
// half applied.
std::optional<Argument> decode_argument(const Json& value, ArgKind kind) {
    switch (kind) {
    case ArgKind::Text:
        if (!value.is_string()) {
            return std::nullopt;
        }
        return Argument{value.get<std::string>()};
    case ArgKind::Number:
        if (!value.is_number() || !std::isfinite(value.get<double>())) {
            return std::nullopt;
        }
        return Argument{value.get<double>()};
    case ArgKind::RuleRecord: {
        Rule rule;
        if (!value.is_object() || !decode_rule(value, rule)) {
            return std::nullopt;
        }
        return Argument{std::move(rule)};
    }
    case ArgKind::SettingsRecord: {
        // Over empty values, not the defaults: a member the page leaves out is empty, as it is in
        // the record the page sent.
        Settings settings{"", false, ""};
        if (!value.is_object() || !decode_settings(value, settings)) {
            return std::nullopt;
        }
        return Argument{std::move(settings)};
    }
    }
    return std::nullopt;
}

std::string answer(const Json& id, const Outcome& outcome) {
    std::string reply = "{\"id\":" + dump(id);
    if (outcome.ok) {
        reply += ",\"result\":" + outcome.text + "}";
    } else {
        reply += ",\"error\":" + dump(Json(outcome.text)) + "}";
    }
    return reply;
}

std::string plural_arguments(std::size_t count) {
    return std::to_string(count) + (count == 1 ? " argument" : " arguments");
}

struct CheckedCall {
    const Operation* operation = nullptr;
    Arguments arguments;
};

// Checks everything about a message that can be checked before it runs. On failure the message
// text says what was wrong.
std::variant<CheckedCall, std::string> check_call(const Json& message) {
    if (!message.is_object()) {
        return std::string("the message is not a JSON object");
    }
    const auto op = message.find("op");
    if (op == message.end() || !op->is_string() || op->get_ref<const std::string&>().empty()) {
        return std::string("the message names no operation");
    }
    const std::string& name = op->get_ref<const std::string&>();
    const Operation* operation = find_operation(name);
    if (operation == nullptr) {
        return "unknown operation \"" + name + "\"";
    }

    static const Json kNoArguments = Json::array();
    const auto found = message.find("args");
    const Json& args = found == message.end() ? kNoArguments : *found;
    if (!args.is_array()) {
        return name + ": the arguments are not a JSON array";
    }
    if (args.size() != operation->kinds.size()) {
        return name + " takes " + plural_arguments(operation->kinds.size()) + ", got " +
               std::to_string(args.size());
    }
    CheckedCall call{operation, {}};
    for (std::size_t i = 0; i < args.size(); ++i) {
        auto argument = decode_argument(args[i], operation->kinds[i]);
        if (!argument) {
            return name + ": argument " + std::to_string(i + 1) + " must be " +
                   kind_name(operation->kinds[i]);
        }
        call.arguments.push_back(std::move(*argument));
    }
    return call;
}

} // namespace

Bridge::Bridge(App& app, CallLauncher launcher) : m_app(app), m_launch(std::move(launcher)) {}

void Bridge::handle_message(std::string_view message, ReplySink reply) {
    const auto parsed = parse_json_lenient_utf8(message);
    if (!parsed) {
        reply(answer(nullptr, failure("the message is not valid JSON")));
        return;
    }
    Json id = nullptr;
    if (parsed->is_object()) {
        const auto found = parsed->find("id");
        if (found != parsed->end()) {
            // The id is sent back as it came, so only a scalar is taken: a nested value would be
            // copied and encoded by recursion, and deep enough it overflows the stack.
            if (!found->is_null() && !found->is_number() && !found->is_string()) {
                reply(answer(nullptr,
                             failure("the message's id must be null, a number or a string")));
                return;
            }
            id = *found;
        }
    }
    auto checked = check_call(*parsed);
    if (auto* problem = std::get_if<std::string>(&checked)) {
        reply(answer(id, failure(*problem)));
        return;
    }
    auto call = std::get<CheckedCall>(std::move(checked));
    // The reply sink is shared: when the launcher refuses the work, the work (and its copy of
    // the sink) is gone, and the caller is still answered here.
    auto sink = std::make_shared<ReplySink>(std::move(reply));
    const bool taken = m_launch([this, id, call = std::move(call), sink]() mutable {
        Outcome outcome;
        try {
            outcome = call.operation->run(m_app, call.arguments);
        } catch (const std::exception& error) {
            outcome = failure(std::string(call.operation->name) + " failed: " + error.what());
        } catch (...) {
            outcome = failure(std::string(call.operation->name) + " failed");
        }
        (*sink)(answer(id, outcome));
    });
    if (!taken) {
        (*sink)(answer(id, failure("the program is busy: too many calls are waiting")));
    }
}

std::vector<std::string> Bridge::operation_names() {
    std::vector<std::string> names;
    for (const auto& operation : kOperations) {
        names.emplace_back(operation.name);
    }
    return names;
}

TaskLauncher detached_thread_launcher() {
    return [](std::function<void()> work) { std::thread(std::move(work)).detach(); };
}

} // namespace morvenhalt
