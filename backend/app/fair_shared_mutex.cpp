#include "fair_shared_mutex.h"

namespace morvenhalt {

// Readers may enter only while no writer holds the lock or waits for it: m_next_ticket !=
// m_serving means some writer has taken a ticket and not yet finished.

void FairSharedMutex::lock() {
    std::unique_lock guard(m_mutex);
    const std::uint64_t ticket = m_next_ticket++;
    m_writer_may_enter.wait(
        guard, [&] { return ticket == m_serving && !m_writer_active && m_active_readers == 0; });
    m_writer_active = true;
    m_writer.store(std::this_thread::get_id(), std::memory_order_relaxed);
}

bool FairSharedMutex::try_lock() {
    std::lock_guard guard(m_mutex);
    if (m_next_ticket != m_serving || m_writer_active || m_active_readers != 0)
        return false;
    ++m_next_ticket;
    m_writer_active = true;
    m_writer.store(std::this_thread::get_id(), std::memory_order_relaxed);
    return true;
}

void FairSharedMutex::unlock() {
    {
        std::lock_guard guard(m_mutex);
        m_writer.store(std::thread::id(), std::memory_order_relaxed);
        m_writer_active = false;
        ++m_serving;
    }
    // The next writer in line, or the readers when none waits.
    m_writer_may_enter.notify_all();
    m_readers_may_enter.notify_all();
}

void FairSharedMutex::lock_shared() {
    std::unique_lock guard(m_mutex);
    m_readers_may_enter.wait(guard, [&] { return m_next_ticket == m_serving; });
    ++m_active_readers;
}

bool FairSharedMutex::try_lock_shared() {
    std::lock_guard guard(m_mutex);
    if (m_next_ticket != m_serving)
        return false;
    ++m_active_readers;
    return true;
}

void FairSharedMutex::unlock_shared() {
    bool last;
    {
        std::lock_guard guard(m_mutex);
        last = --m_active_readers == 0;
    }
    if (last)
        m_writer_may_enter.notify_all();
}

bool FairSharedMutex::is_held_for_writing_by_this_thread() const {
    return m_writer.load(std::memory_order_relaxed) == std::this_thread::get_id();
}

} // namespace morvenhalt
