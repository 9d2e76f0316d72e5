#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace morvenhalt {

// A one-shot event: raising it wakes every waiter, every later wait returns at once, and raising
// it again has no effect. It is never reset.
class StopSignal {
  public:
    void raise();
    bool is_raised() const;
    // Waits up to the duration; returns true when the signal is raised.
    bool wait_for(std::chrono::nanoseconds duration) const;
    // Waits until the given steady-clock deadline; returns true when the signal is raised.
    bool wait_until(std::chrono::steady_clock::time_point deadline) const;

  private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    bool m_raised = false;
};

} // namespace morvenhalt
