#include "app.h"

#include "unicode.h"

#include <algorithm>
#include <mutex>
#include <shared_mutex>

namespace morvenhalt {

namespace {

constexpr std::int64_t kIdleSecondsBeforeFiring = 120;

// What the machine says during one pass, each figure read at most once and only when a rule
// asks for it, so that a list of timers costs no process listing and no load reading.
class PassReadings {
  public:
    PassReadings(const Ports& ports, Time now)
        : m_ports(ports), now(now), now_ns(ports.clock->monotonic_ns()),
          hour_minute(format_hour_minute(now)) {}

    std::int64_t idle_seconds() {
        if (!m_idle)
            m_idle = m_ports.idle->idle_seconds();
        return *m_idle;
    }
    // Whether a process of that image name runs; nullopt when the listing failed.
    std::optional<bool> process_runs(const std::string& image_name) {
        if (!m_listed) {
            m_listed = true;
            m_processes = m_ports.processes->list_image_names();
        }
        if (!m_processes)
            return std::nullopt;
        return std::any_of(m_processes->begin(), m_processes->end(),
                           [&](const std::string& name) { return equal_fold(name, image_name); });
    }
    std::optional<double> load_figure(const std::string& kind) {
        if (!m_load_read) {
            m_load_read = true;
            if (m_ports.load)
                m_load = m_ports.load->read();
        }
        if (kind == "cpu")
            return m_load.cpu_percent;
        if (kind == "memory")
            return m_load.memory_percent;
        if (kind == "network")
            return m_load.network_kbps;
        return std::nullopt;
    }

  private:
    const Ports& m_ports;
    std::optional<std::int64_t> m_idle;
    bool m_listed = false;
    std::optional<std::vector<std::string>> m_processes;
    bool m_load_read = false;
    LoadFigures m_load;

  public:
    const Time now;
    const std::int64_t now_ns;
    const std::string hour_minute;
};

std::int64_t minutes_ns(double minutes) {
    const double ns = minutes * 60e9;
    if (!(ns > 0))
        return 0;
    return ns >= 9e18 ? std::int64_t{9'000'000'000'000'000'000} : static_cast<std::int64_t>(ns);
}

bool schedule_day_matches(const Rule& rule, const Time& now) {
    if (rule.Days.empty())
        return true;
    return std::find(rule.Days.begin(), rule.Days.end(), local_weekday(now)) != rule.Days.end();
}

// Whether a condition other than a timer holds at this pass. Updates what the checker remembers
// of the rule, so it is asked at every pass, whatever else holds the rule back.
bool observe(const Rule& rule, RuleWatch& watch, PassReadings& pass) {
    const std::string& condition = rule.Condition;
    if (condition == "schedule") {
        return pass.hour_minute == rule.ScheduleTime && schedule_day_matches(rule, pass.now) &&
               !(rule.Repeat && watch.fired_for == format_local_minute(pass.now));
    }
    if (condition == "idle") {
        const std::int64_t idle = pass.idle_seconds();
        if (idle < watch.last_idle_seconds)
            watch.idle_armed = true;
        watch.last_idle_seconds = idle;
        return watch.idle_armed && static_cast<double>(idle) >= rule.TimerMinutes * 60;
    }
    if (condition == "process_start" || condition == "process_exit") {
        if (rule.EventProcess.empty())
            return false;
        const std::optional<bool> runs = pass.process_runs(rule.EventProcess);
        if (!runs)
            return false;
        const std::optional<bool> before = watch.process_present;
        watch.process_present = *runs;
        if (!before)
            return false;
        return condition == "process_start" ? !*before && *runs : *before && !*runs;
    }
    if (condition == "resource") {
        const std::optional<double> figure = pass.load_figure(rule.ResourceType);
        const bool meets = figure && (rule.ResourceBelow ? *figure <= rule.ResourceThreshold
                                                         : *figure >= rule.ResourceThreshold);
        if (!meets) {
            watch.load_met_since_ns.reset();
            return false;
        }
        if (!watch.load_met_since_ns)
            watch.load_met_since_ns = pass.now_ns;
        return pass.now_ns - *watch.load_met_since_ns >= minutes_ns(rule.TimerMinutes);
    }
    return false;
}

// The condition has been acted on: what must happen again before it holds again.
void consume(const Rule& rule, RuleWatch& watch, PassReadings& pass) {
    watch.due = false;
    if (rule.Condition == "idle")
        watch.idle_armed = false;
    else if (rule.Condition == "resource")
        watch.load_met_since_ns.reset();
    else if (rule.Condition == "schedule")
        watch.fired_for = format_local_minute(pass.now);
}

// A rule's elapsed time and its freeze are measured on one clock: the monotonic one when both
// began in this run, else the wall clock for both, so that setting the clock moves neither
// against the other.
bool measured_on_monotonic(const Rule& rule, const Time& now) {
    return rule.CreatedAt.monotonic_ns && now.monotonic_ns &&
           (rule.PausedAt.empty() || rule.PausedAtMonotonicNs);
}

} // namespace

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
    std::vector<Chain> fired;
    {
        std::unique_lock guard(mu);
        if (!isRunning)
            return;
        PassReadings pass(m_ports, m_ports.clock->now());
        for (Rule& rule : rules) {
            if (rule.Status != "active" || !rule.Enabled)
                continue;
            // Timers and schedules need nothing remembered until they warn, wait for the user
            // to leave or repeat; they get a watch only then, which keeps a pass over many of
            // them cheap.
            RuleWatch* kept = nullptr;
            if (!m_watch.empty()) {
                const auto found = m_watch.find(rule.ID);
                if (found != m_watch.end())
                    kept = &found->second;
            }
            if (!kept && rule.Condition != "timer" && rule.Condition != "schedule")
                kept = &m_watch[rule.ID];
            RuleWatch scratch;
            RuleWatch* watch = kept ? kept : &scratch;
            const auto keep = [&] {
                if (!kept)
                    kept = watch = &m_watch.emplace(rule.ID, scratch).first->second;
            };
            // The pause on activity is asked first, at every pass, as the countdown runs on.
            const bool held_by_activity =
                rule.PauseOnActivity && pass.idle_seconds() < kIdleSecondsBeforeFiring;
            const bool met = rule.Condition == "timer" ? getRuleRemaining(rule) <= 0
                                                       : observe(rule, *watch, pass);
            if (!m_running.empty() && m_running.count(rule.ID))
                continue;
            if (watch->run_at_ns) {
                if (!watch->warning_shown && pass.now_ns >= watch->warn_from_ns)
                    showWarning(rule, *watch, pass.now_ns);
                if (pass.now_ns < *watch->run_at_ns)
                    continue;
                dropWarning(rule.ID, *watch);
                fired.push_back(beginChain(rule, pass.now));
                continue;
            }
            if (!met && !watch->due)
                continue;
            if (held_by_activity) {
                keep();
                watch->due = true;
                continue;
            }
            if (rule.Repeat || rule.WarnSeconds > 0)
                keep();
            consume(rule, *watch, pass);
            if (rule.WarnSeconds > 0) {
                startWarning(rule, *watch, pass.now_ns);
                continue;
            }
            fired.push_back(beginChain(rule, pass.now));
        }
    }
    for (Chain& chain : fired)
        startChainTask(std::move(chain));
}

std::optional<std::int64_t> frozenSpanNs(const Rule& rule, const Time& now) {
    if (rule.PausedAt.empty())
        return std::nullopt;
    if (measured_on_monotonic(rule, now))
        return *now.monotonic_ns - *rule.PausedAtMonotonicNs;
    if (const auto paused = parse_rfc3339(rule.PausedAt))
        return nanoseconds_between(*paused, now);
    return std::nullopt;
}

double App::getRuleRemaining(const Rule& rule) {
    const Time now = m_ports.clock->now();
    const double total = (rule.TimerMinutes * 60) * 1000;
    const std::int64_t elapsed_ns = measured_on_monotonic(rule, now)
                                        ? *now.monotonic_ns - *rule.CreatedAt.monotonic_ns
                                        : nanoseconds_between(rule.CreatedAt, now);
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
