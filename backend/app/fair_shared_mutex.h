#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace morvenhalt {

// A reader-writer lock in which a waiting writer holds back readers that arrive after it, so a
// steady stream of readers (the page and the tray poll every second) cannot starve the rule
// checker. std::shared_mutex gives no such promise: glibc prefers readers, and Windows SRW locks
// are neither fair nor FIFO. Writers are let in in the order they arrived. Not re-entrant.
// Meets the SharedMutex requirements, so std::unique_lock and std::shared_lock work with it.
class FairSharedMutex {
  public:
    void lock();
    bool try_lock();
    void unlock();
    void lock_shared();
    bool try_lock_shared();
    void unlock_shared();

    // Whether the calling thread holds the lock for writing, so that code which must run under
    // it can check that it does. Readers are not tracked.
    bool is_held_for_writing_by_this_thread() const;

  private:
    std::mutex m_mutex;
    std::condition_variable m_readers_may_enter;
    std::condition_variable m_writer_may_enter;
    std::uint64_t m_next_ticket = 0; // handed to each arriving writer
    std::uint64_t m_serving = 0;     // the ticket of the writer whose turn it is
    std::uint32_t m_active_readers = 0;
    bool m_writer_active = false;
    // Only the writer sets it to its own id and back, so a thread that reads its own id here
    // holds the lock, whatever the memory order.
    std::atomic<std::thread::id> m_writer{};
};

} // namespace morvenhalt
