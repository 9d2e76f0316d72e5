#pragma once

// How long to wait before loading the page again after its web process crashed. The first crash
// reloads at once; crashes that keep coming, each within a minute of the one before, wait ever
// longer (1 s, 2 s, 4 s … a minute), so that a page that crashes as it loads cannot keep a core
// busy. A crash a quiet minute after the last reload starts again at once. Portable; the caller
// gives the clock.

#include <chrono>
#include <optional>

namespace morvenhalt {

class ReloadBackoff {
  public:
    using Clock = std::chrono::steady_clock;

    // The wait before the reload for a crash at now.
    std::chrono::milliseconds after_crash(Clock::time_point now);

  private:
    std::optional<Clock::time_point> m_last_crash;
    std::chrono::milliseconds m_wait{0};
};

} // namespace morvenhalt
