#include "app.h"

#include <mutex>
#include <shared_mutex>

namespace morvenhalt {

namespace {
constexpr std::int64_t kIdleSecondsBeforeFiring = 120;
}

void App::startRuleChecker() {
    m_checker = std::thread([this] {
        using Clock = std::chrono::steady_clock;
        const auto period = m_timings.checker_period;
        auto next = Clock::now() + period;
        while (!stopChan.wait_until(next)) {
            checkRules();
            next += period;
            // Ticks that fell due during a long pass are not stored up: at most one is waiting,
            // and it is taken at once; the following ones keep to the original rhythm.
            if (const auto now = Clock::now(); next <= now)
                next += ((now - next) / period) * period;
        }
    });
}

void App::checkRules() {
    std::unique_lock guard(mu);
    if (!isRunning)
        return;
    const Time now = m_ports.clock->now();
    const std::string hour_minute = format_hour_minute(now);
    for (Rule& rule : rules) {
        if (rule.Status != "active" || !rule.Enabled)
            continue;
        bool fires = false;
        if (rule.Condition == "timer") {
            if (rule.PauseOnActivity && m_ports.idle->idle_seconds() < kIdleSecondsBeforeFiring)
                continue;
            fires = getRuleRemaining(rule) <= 0;
        } else if (rule.Condition == "schedule") {
            fires = hour_minute == rule.ScheduleTime;
        }
        if (!fires)
            continue;
        executeRule(rule);
        if (ShellContext* shell = context()) {
            shell->emit("show-notification",
                        nlohmann::json::array(
                            {{{"title", "Правило сработало"},
                              {"message", "Выполнено: " + getActionsDescription(rule.Actions)}}}));
        }
    }
}

std::optional<std::int64_t> frozenSpanNs(const Rule& rule, const Time& now) {
    if (rule.PausedAt.empty())
        return std::nullopt;
    // A freeze begun in this run is measured on the monotonic clock, as the countdown is, so a
    // change of the wall clock moves neither; one read from the file has only its text.
    if (rule.PausedAtMonotonicNs && now.monotonic_ns)
        return *now.monotonic_ns - *rule.PausedAtMonotonicNs;
    if (const auto paused = parse_rfc3339(rule.PausedAt))
        return nanoseconds_between(*paused, now);
    return std::nullopt;
}

double App::getRuleRemaining(const Rule& rule) {
    const Time now = m_ports.clock->now();
    const double total = (rule.TimerMinutes * 60) * 1000;
    std::int64_t elapsed_ns;
    if (rule.CreatedAt.monotonic_ns && now.monotonic_ns)
        elapsed_ns = *now.monotonic_ns - *rule.CreatedAt.monotonic_ns;
    else
        elapsed_ns = nanoseconds_between(rule.CreatedAt, now);
    const std::int64_t elapsed_ms = elapsed_ns / 1'000'000;
    double frozen = rule.TotalPausedSeconds * 1000;
    if (const auto span = frozenSpanNs(rule, now)) {
        // Cut to whole milliseconds, as the elapsed time is.
        const std::int64_t frozen_ms = *span / 1'000'000;
        frozen += static_cast<double>(frozen_ms);
    }
    const double remaining = frozen + (total - static_cast<double>(elapsed_ms));
    return remaining < 0 ? 0 : remaining;
}

std::optional<double> App::nearestTimerRemaining() {
    std::shared_lock guard(mu);
    std::optional<double> nearest;
    for (const Rule& rule : rules) {
        if (rule.Status != "active" || rule.Condition != "timer" || !rule.Enabled)
            continue;
        const double remaining = getRuleRemaining(rule);
        if (remaining > 0 && (!nearest || remaining < *nearest))
            nearest = remaining;
    }
    return nearest;
}

} // namespace morvenhalt
