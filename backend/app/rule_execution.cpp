/*
 * Runs a rule's actions in list order and builds the one-line description of them used in log
 * entries. Each action is reduced to an optional command result, so that one check after the
 * branches decides between going on and failing the rule. The outcome is left in the rule's Status
 * and saved, and progress goes to the log.
 */
#include "app.h"

#include "unicode.h"

#include <charconv>
#include <cmath>

namespace morvenhalt {

namespace {

// "%.0f": the nearest whole number, a half going to the even neighbour.
std::string format_no_decimals(double value) {
    // The largest double has 309 digits before the point, so with a sign the text still fits.
    char buffer[400];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 0);
    return std::string(buffer, result.ptr);
}

} // namespace

// A close of a.exe followed by monitor_off gives "Закрыть a.exe → Выкл. монитор"; an unknown type
// adds no words but keeps its arrow.
std::string getActionsDescription(const std::vector<Action>& actions) {
    std::string text;
    for (std::size_t i = 0; i < actions.size(); ++i) {
        const Action& action = actions[i];
        if (i > 0)
            text += ' ';
        if (action.Type == "close")
            text += "Закрыть " + action.ProcessName;
        else if (action.Type == "start")
            text += "Запустить " + action.ProcessName;
        else if (action.Type == "monitor_off")
            text += "Выкл. монитор";
        if (i + 1 < actions.size())
            text += " →";
    }
    return text;
}

// The caller must hold the write lock. The first failing action ends the run, and later ones are
// not tried.
void App::executeRule(Rule& rule) {
    assertWriteLockHeld();
    addLogEntry("Срабатывание правила: " + getActionsDescription(rule.Actions), "info");
    for (std::size_t i = 0; i < rule.Actions.size(); ++i) {
        const Action& action = rule.Actions[i];
        // A delay on the first action is ignored.
        if (i >= 1 && action.Delay > 0) {
            addLogEntry("Ожидание " + format_no_decimals(action.Delay) +
                            " сек перед: " + action.Type,
                        "info");
            // A delay of 2.9 is logged as 3 but sleeps 2 seconds; the cap keeps the conversion to
            // milliseconds within the integer's range.
            const double whole_seconds = std::trunc(action.Delay);
            if (whole_seconds >= 1)
                m_ports.clock->sleep_for(std::chrono::milliseconds(
                    static_cast<std::int64_t>(std::min(whole_seconds, 1e12)) * 1000));
        }

        // Stays empty for an unknown type or a successful monitor_off, and both count as success.
        std::optional<CommandResult> result;
        if (action.Type == "close") {
            result = m_ports.commands->run("taskkill", {"/F", "/IM", action.ProcessName},
                                           CaptureOutput::Yes);
        } else if (action.Type == "start") {
            result = m_ports.commands->run("cmd", {"/C", "start", "", action.ProcessName},
                                           CaptureOutput::No);
            result->output.clear();
        } else if (action.Type == "monitor_off") {
            if (auto error = m_ports.display->turn_off())
                result = CommandResult{std::move(error), 0, ""};
        }
        if (!result || (!result->start_error && result->exit_code == 0))
            continue;

        const std::string failure = result->start_error
                                        ? *result->start_error
                                        : "exit status " + std::to_string(result->exit_code);
        addLogEntry("Ошибка (" + action.Type + "): " + failure + " | " +
                        repair_utf8(result->output),
                    "error");
        rule.Status = "failed";
        saveRules();
        return;
    }
    rule.Status = "completed";
    saveRules();
    addLogEntry("Все действия выполнены успешно", "success");
}

} // namespace morvenhalt
