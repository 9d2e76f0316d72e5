/*
 * Carries a rule's warning from its first showing to the user's answer. startWarning fixes the run
 * time in the rule's RuleWatch, and showWarning announces it through the log, the notifier and the
 * page. The answer returns by rule id through PostponeRule or CancelRule, which look the rule up
 * again under the exclusive lock. GetRemainingTimes and nearestWarning read the same state under a
 * shared lock. While warning_shown is true, run_at_ns must hold a value, as these readers
 * dereference it.
 */
#include "app.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <shared_mutex>

namespace morvenhalt {

namespace {

constexpr const char* kRuleNotWarning = "правило сейчас не предупреждает о запуске";

// The negated test sends NaN, zero and negative input to 0. The cap at 4e18, about 126 years,
// keeps the cast within range and leaves room below the int64 maximum of about 9.2e18 for adding a
// clock reading.
std::int64_t seconds_ns(double seconds) {
    const double ns = seconds * 1e9;
    if (!(ns > 0))
        return 0;
    return ns >= 4e18 ? std::int64_t{4'000'000'000'000'000'000} : static_cast<std::int64_t>(ns);
}

Rule* find_rule(std::vector<Rule>& rules, const std::string& id) {
    const auto it =
        std::find_if(rules.begin(), rules.end(), [&](const Rule& r) { return r.ID == id; });
    return it == rules.end() ? nullptr : &*it;
}

} // namespace

void App::setWarningNotifier(std::shared_ptr<WarningNotifier> notifier) {
    std::unique_lock guard(mu);
    m_notifier = std::move(notifier);
}

void App::emitRulesChanged() {
    if (ShellContext* shell = context())
        shell->emit("rules-changed", nlohmann::json::array());
}

void App::startWarning(Rule& rule, RuleWatch& watch, std::int64_t now_ns) {
    watch.warn_from_ns = now_ns;
    watch.run_at_ns = now_ns + seconds_ns(rule.WarnSeconds);
    showWarning(rule, watch, now_ns);
}

// Also called again by PostponeRule for a warning that goes on. run_at_ns must be set beforehand,
// since the seconds in the text are worked out from it: 30e9 ns left gives 30.
void App::showWarning(const Rule& rule, RuleWatch& watch, std::int64_t now_ns) {
    assertWriteLockHeld();
    watch.warning_shown = true;
    const std::string description = getActionsDescription(rule.Actions);
    const std::string seconds =
        format_no_decimals(static_cast<double>(*watch.run_at_ns - now_ns) / 1e9);
    addLogEntry("Предупреждение за " + seconds + " сек: " + description, "info");
    if (m_notifier) {
        // The callback keeps its own copy of the id, as the rule may be gone when the answer
        // comes. Its methods lock mu, which is held here, so show must not call it directly.
        const std::string id = rule.ID;
        m_notifier->show(id, "Правило скоро сработает", "Через " + seconds + " сек: " + description,
                         [this, id](WarningAnswer answer) {
                             if (answer == WarningAnswer::Postpone)
                                 PostponeRule(id, 10);
                             else
                                 CancelRule(id);
                         });
    }
    emitRulesChanged();
}

// Must come before the watch is reset or erased, because warning_shown decides whether there is a
// notification to withdraw. The other fields, such as due, stay.
void App::dropWarning(const std::string& id, RuleWatch& watch) {
    assertWriteLockHeld();
    if (watch.warning_shown && m_notifier)
        m_notifier->withdraw(id);
    watch.run_at_ns.reset();
    watch.warn_from_ns = 0;
    watch.warning_shown = false;
}

void App::forgetWatch(const std::string& id) {
    const auto watch = m_watch.find(id);
    if (watch == m_watch.end())
        return;
    dropWarning(id, watch->second);
    m_watch.erase(watch);
}

Error App::PostponeRule(const std::string& id, double minutes) {
    std::unique_lock guard(mu);
    Rule* rule = find_rule(rules, id);
    if (!rule)
        return kRuleNotFound;
    const auto watch = m_watch.find(id);
    if (watch == m_watch.end() || !watch->second.warning_shown)
        return kRuleNotWarning;
    if (!(minutes > 0) || !std::isfinite(minutes))
        return "отложить можно только на положительное число минут";
    RuleWatch& w = watch->second;
    const std::int64_t now_ns = m_ports.clock->monotonic_ns();
    const std::int64_t run_at = now_ns + seconds_ns(minutes * 60);
    // With a warning time of 30 s, 10 minutes gives a run in 600 s and a warning from 570 s. With
    // 900 s the start would lie in the past, so it becomes now and the warning stays up.
    const std::int64_t warn_from = std::max(now_ns, run_at - seconds_ns(rule->WarnSeconds));
    addLogEntry("Правило отложено на " + format_no_decimals(minutes) +
                    " мин: " + getActionsDescription(rule->Actions),
                "info");
    if (warn_from > now_ns) {
        dropWarning(id, w);
        // Set after dropWarning, which clears both times. Until the warning shows again, another
        // postponement or a cancellation gets kRuleNotWarning.
        w.run_at_ns = run_at;
        w.warn_from_ns = warn_from;
        emitRulesChanged();
    } else {
        // The warning time covers the whole postponement: it goes on, longer.
        w.run_at_ns = run_at;
        w.warn_from_ns = warn_from;
        showWarning(*rule, w, now_ns);
    }
    return std::nullopt;
}

Error App::CancelRule(const std::string& id) {
    std::unique_lock guard(mu);
    Rule* rule = find_rule(rules, id);
    if (!rule)
        return kRuleNotFound;
    const auto watch = m_watch.find(id);
    if (watch == m_watch.end() || !watch->second.warning_shown)
        return kRuleNotWarning;
    dropWarning(id, watch->second);
    watch->second.rebase();
    // Switched off as the rule's own switch would do it, freeze and all.
    rule->Enabled = false;
    if (rule->Status == "active" && rule->Condition == "timer")
        freeze(*rule, m_ports.clock->now());
    saveRules();
    addLogEntry("Правило отменено: " + getActionsDescription(rule->Actions), "warning");
    emitRulesChanged();
    return std::nullopt;
}

std::vector<std::pair<std::string, LiveFigures>> App::GetRemainingTimes() {
    std::shared_lock guard(mu);
    const std::int64_t now_ns = m_ports.clock->monotonic_ns();
    std::vector<std::pair<std::string, LiveFigures>> figures;
    for (const Rule& rule : rules) {
        if (rule.Status != "active" || !rule.Enabled)
            continue;
        LiveFigures live;
        if (rule.Condition == "timer")
            live.timer = timerFigures(rule);
        const auto watch = m_watch.empty() ? m_watch.end() : m_watch.find(rule.ID);
        // A deadline that has passed while the rule has not run yet reads as 0, not as a negative
        // figure. The result is in milliseconds: 2.5e9 ns gives 2500.
        if (watch != m_watch.end() && watch->second.warning_shown)
            live.warning_remaining =
                static_cast<double>(std::max<std::int64_t>(*watch->second.run_at_ns - now_ns, 0)) /
                1e6;
        if (live.timer || live.warning_remaining)
            figures.emplace_back(rule.ID, std::move(live));
    }
    return figures;
}

std::optional<App::WarningShown> App::nearestWarning() {
    std::shared_lock guard(mu);
    const std::int64_t now_ns = m_ports.clock->monotonic_ns();
    std::optional<WarningShown> nearest;
    if (m_watch.empty())
        return nearest;
    for (const Rule& rule : rules) {
        const auto watch = m_watch.find(rule.ID);
        if (watch == m_watch.end() || !watch->second.warning_shown)
            continue;
        const double remaining =
            static_cast<double>(std::max<std::int64_t>(*watch->second.run_at_ns - now_ns, 0)) / 1e6;
        // Strictly less, so of two equal warnings the one earlier in rules wins.
        if (!nearest || remaining < nearest->remaining_ms)
            nearest = WarningShown{getActionsDescription(rule.Actions), remaining};
    }
    return nearest;
}

} // namespace morvenhalt
