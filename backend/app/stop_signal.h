#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace morvenhalt {

// A one-shot event: raising it wakes every waiter, every later wait returns at once, and raising
// it again has no effect. It is never reset. Defined here whole so the clock's stoppable wait can
// use it in the OS layer, which sees the engine's headers but does not link the engine.
class StopSignal {
  public:
    void raise() {
        {
            std::lock_guard guard(m_mutex);
            m_raised = true;
        }
        m_changed.notify_all();
    }
    bool is_raised() const {
        std::lock_guard guard(m_mutex);
        return m_raised;
    }
    // Waits up to the duration; returns true when the signal is raised.
    bool wait_for(std::chrono::nanoseconds duration) const {
        return wait_until(
            std::chrono::steady_clock::now() +
            std::chrono::duration_cast<std::chrono::steady_clock::duration>(duration));
    }
    // Waits until the given steady-clock deadline; returns true when the signal is raised.
    bool wait_until(std::chrono::steady_clock::time_point deadline) const {
        std::unique_lock guard(m_mutex);
        return m_changed.wait_until(guard, deadline, [this] { return m_raised; });
    }

  private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    bool m_raised = false;
};

} // namespace morvenhalt
