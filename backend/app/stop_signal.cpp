/*
 * Keeps a flag under a mutex and wakes waiters through a condition variable when it is raised.
 */
#include "stop_signal.h"

namespace morvenhalt {

void StopSignal::raise() {
    {
        std::lock_guard guard(m_mutex);
        m_raised = true;
    }
    m_changed.notify_all();
}

bool StopSignal::is_raised() const {
    std::lock_guard guard(m_mutex);
    return m_raised;
}

bool StopSignal::wait_for(std::chrono::nanoseconds duration) const {
    return wait_until(std::chrono::steady_clock::now() +
                      std::chrono::duration_cast<std::chrono::steady_clock::duration>(duration));
}

bool StopSignal::wait_until(std::chrono::steady_clock::time_point deadline) const {
    std::unique_lock guard(m_mutex);
    // The predicate is tested before sleeping and after each wake, so an earlier raise or a
    // spurious wake is handled.
    return m_changed.wait_until(guard, deadline, [this] { return m_raised; });
}

} // namespace morvenhalt
