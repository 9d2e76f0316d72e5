#include "app.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <limits>
#include <mutex>
#include <shared_mutex>

namespace morvenhalt {

namespace {

Rule* find_rule(std::vector<Rule>& rules, const std::string& id) {
    const auto it =
        std::find_if(rules.begin(), rules.end(), [&](const Rule& r) { return r.ID == id; });
    return it == rules.end() ? nullptr : &*it;
}

bool is_active_timer(const Rule& rule) {
    return rule.Status == "active" && rule.Condition == "timer";
}

// The page can only draw numbers JSON carries: a figure beyond what a double holds, as a
// hand-edited length can give, counts as the largest one.
double drawable(double value) {
    if (std::isnan(value))
        return 0;
    constexpr double kLargest = std::numeric_limits<double>::max();
    return std::clamp(value, -kLargest, kLargest);
}

// Whole seconds cut toward zero; a count beyond the integer's range shows as its largest, since
// converting such a double would be undefined.
std::string format_minutes_seconds(double remaining_ms) {
    const double whole_seconds = std::trunc(remaining_ms / 1000);
    const std::int64_t seconds = whole_seconds >= std::ldexp(1.0, 63)
                                     ? std::numeric_limits<std::int64_t>::max()
                                     : static_cast<std::int64_t>(whole_seconds);
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "%02" PRId64 ":%02" PRId64, seconds / 60, seconds % 60);
    return buffer;
}

} // namespace

// A timer's countdown is frozen while paused_at holds the instant the freeze began.
void App::freeze(Rule& rule, const Time& now) {
    if (!rule.PausedAt.empty())
        return;
    rule.PausedAt = format_rfc3339_seconds(now);
    // The text holds whole seconds; the monotonic mark is put at that same whole second.
    rule.PausedAtMonotonicNs.reset();
    if (now.monotonic_ns)
        rule.PausedAtMonotonicNs = *now.monotonic_ns - now.nanoseconds;
}

// Thawing moves the frozen span into total_paused_seconds; an unreadable instant adds nothing.
void App::thaw(Rule& rule, const Time& now) {
    if (rule.PausedAt.empty())
        return;
    if (const auto span = frozenSpanNs(rule, now))
        rule.TotalPausedSeconds += static_cast<double>(*span) / 1e9;
    rule.PausedAt.clear();
    rule.PausedAtMonotonicNs.reset();
}

std::string App::newRuleId() {
    const Time now = m_ports.clock->now();
    std::int64_t ns = nanoseconds_between(Time{0, 0, 0, {}}, now);
    // A coarse clock can give two creations the same reading; ids must still differ.
    if (ns <= m_last_rule_id_ns)
        ns = m_last_rule_id_ns + 1;
    m_last_rule_id_ns = ns;
    return "rule_" + std::to_string(ns);
}

std::string App::GetAppVersion() {
    return kAppVersion;
}

std::vector<Rule> App::GetRules() {
    std::shared_lock guard(mu);
    return rules;
}

TimerFigures App::timerFigures(const Rule& rule) {
    TimerFigures figures;
    figures.remaining = drawable(getRuleRemaining(rule));
    figures.total = drawable(rule.TimerMinutes * 60 * 1000);
    // A timer of no length has nothing left to show; the share would not be a number.
    const double percent = figures.remaining / figures.total * 100;
    figures.percent = std::isfinite(percent) ? percent : 0;
    figures.formatted = format_minutes_seconds(figures.remaining);
    return figures;
}

std::optional<TimerFigures> App::GetRemainingTime(const std::string& id) {
    std::shared_lock guard(mu);
    for (const Rule& rule : rules) {
        if (rule.ID == id && rule.Condition == "timer")
            return timerFigures(rule);
    }
    return std::nullopt;
}

Error App::CreateRule(Rule rule) {
    std::unique_lock guard(mu);
    rule.ID = newRuleId();
    rule.CreatedAt = m_ports.clock->now();
    rule.Status = "active";
    rule.Enabled = true;
    rules.push_back(std::move(rule));
    saveRules();
    addLogEntry("Создано правило: " + getActionsDescription(rules.back().Actions), "success");
    return std::nullopt;
}

Error App::UpdateRule(const Rule& incoming) {
    std::unique_lock guard(mu);
    Rule* rule = find_rule(rules, incoming.ID);
    if (!rule)
        return kRuleNotFound;
    rule->Condition = incoming.Condition;
    rule->TimerMinutes = incoming.TimerMinutes;
    rule->ScheduleTime = incoming.ScheduleTime;
    rule->EventProcess = incoming.EventProcess;
    rule->PauseOnActivity = incoming.PauseOnActivity;
    rule->Actions = incoming.Actions;
    rule->ProcessName = incoming.ProcessName;
    rule->ResourceType = incoming.ResourceType;
    rule->ResourceThreshold = incoming.ResourceThreshold;
    rule->Repeat = incoming.Repeat;
    rule->Days = incoming.Days;
    rule->WarnSeconds = incoming.WarnSeconds;
    rule->ResourceBelow = incoming.ResourceBelow;
    // A run of the rule as it was goes on, but its outcome is not the edited rule's; and what
    // the checker saw of the old condition does not count for the new one.
    if (const auto running = m_running.find(rule->ID); running != m_running.end())
        running->second.edited = true;
    forgetWatch(rule->ID);
    // An edited rule runs as edited from the moment of the edit: a finished one becomes active
    // again and a timer counts its whole new length from now. It keeps its switch, and a timer
    // that would be frozen now (switched off, or the automation paused) starts frozen.
    const Time now = m_ports.clock->now();
    rule->CreatedAt = now;
    rule->Status = "active";
    rule->PausedAt.clear();
    rule->PausedAtMonotonicNs.reset();
    rule->TotalPausedSeconds = 0;
    if (rule->Condition == "timer" && (!rule->Enabled || !isRunning))
        freeze(*rule, now);
    saveRules();
    addLogEntry("Изменено правило: " + getActionsDescription(incoming.Actions), "success");
    return std::nullopt;
}

Error App::DeleteRule(const std::string& id) {
    std::unique_lock guard(mu);
    Rule* rule = find_rule(rules, id);
    if (!rule)
        return kRuleNotFound;
    addLogEntry("Удалено правило: " + getActionsDescription(rule->Actions), "warning");
    forgetWatch(id);
    rules.erase(rules.begin() + (rule - rules.data()));
    saveRules();
    return std::nullopt;
}

Error App::DuplicateRule(const std::string& id) {
    std::unique_lock guard(mu);
    Rule* source = find_rule(rules, id);
    if (!source)
        return kRuleNotFound;
    Rule copy = *source;
    copy.ID = newRuleId();
    copy.CreatedAt = m_ports.clock->now();
    copy.Status = "active";
    copy.PausedAt.clear();
    copy.PausedAtMonotonicNs.reset();
    copy.TotalPausedSeconds = 0;
    copy.Enabled = true;
    rules.push_back(std::move(copy));
    saveRules();
    addLogEntry("Повторено правило: " + getActionsDescription(rules.back().Actions), "success");
    return std::nullopt;
}

Error App::ToggleRule(const std::string& id) {
    std::unique_lock guard(mu);
    Rule* rule = find_rule(rules, id);
    if (!rule)
        return kRuleNotFound;
    rule->Enabled = !rule->Enabled;
    // A rule switched off does not run after its warning; one switched on looks afresh.
    if (const auto watch = m_watch.find(id); watch != m_watch.end()) {
        dropWarning(id, watch->second);
        watch->second.rebase();
    }
    if (is_active_timer(*rule)) {
        const Time now = m_ports.clock->now();
        if (rule->Enabled)
            thaw(*rule, now);
        else
            freeze(*rule, now);
    }
    saveRules();
    addLogEntry("Правило " + getActionsDescription(rule->Actions) + ": " +
                    (rule->Enabled ? "включено" : "выключено"),
                "info");
    return std::nullopt;
}

void App::ToggleRunning() {
    std::unique_lock guard(mu);
    isRunning = !isRunning;
    // A paused automation runs nothing after a warning; on resuming every condition is looked
    // at afresh.
    for (auto& [id, watch] : m_watch) {
        dropWarning(id, watch);
        watch.rebase();
    }
    const Time now = m_ports.clock->now();
    for (Rule& rule : rules) {
        if (!is_active_timer(rule) || !rule.Enabled)
            continue;
        if (isRunning)
            thaw(rule, now);
        else
            freeze(rule, now);
    }
    addLogEntry(std::string("Автоматизация ") + (isRunning ? "возобновлена" : "приостановлена"),
                "info");
    saveRules();
}

bool App::IsRunning() {
    std::shared_lock guard(mu);
    return isRunning;
}

} // namespace morvenhalt
