#pragma once

// What the rule checker remembers about one rule between its passes. Kept in memory only: after
// a restart every condition is judged afresh and no warning is pending.

#include <cstdint>
#include <optional>
#include <string>

namespace morvenhalt {

struct RuleWatch {
    // The condition was met while the pause on activity held the rule back; it fires once the
    // user has left the machine alone, even if the event itself has passed.
    bool due = false;

    // A run that has been promised: the warning is shown from warn_from_ns and the rule runs at
    // run_at_ns (monotonic). Set when the warning begins; a postponement moves both.
    std::optional<std::int64_t> run_at_ns;
    std::int64_t warn_from_ns = 0;
    bool warning_shown = false;

    // "process_start" / "process_exit": whether a process of that name ran at the last pass that
    // looked; unset until the first one, so what runs at that pass is not taken as a start.
    std::optional<bool> process_present;

    // "resource": since when the figure has met the threshold at every pass.
    std::optional<std::int64_t> load_met_since_ns;

    // "idle": a repeating rule is disarmed when it fires and armed again once the idle time has
    // gone down, that is once the user has touched the machine.
    bool idle_armed = true;
    std::int64_t last_idle_seconds = 0;

    // A repeating schedule: the local day and minute it last fired for, so it fires once in it.
    std::string fired_for;

    // Forgets what the checker saw, as when the rule is switched on again or the automation
    // resumes; the day and minute a schedule fired for stays.
    void rebase() {
        std::string keep = std::move(fired_for);
        *this = RuleWatch{};
        fired_for = std::move(keep);
    }
};

} // namespace morvenhalt
