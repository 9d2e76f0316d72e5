#include "call_pool.h"

namespace morvenhalt {

CallPool::CallPool(std::size_t workers, std::size_t most_waiting) : m_most_waiting(most_waiting) {
    m_workers.reserve(workers);
    for (std::size_t i = 0; i < workers; ++i) {
        m_workers.emplace_back([this] { serve(); });
    }
}

CallPool::~CallPool() {
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard guard(m_mutex);
        m_ending = true;
        dropped.swap(m_waiting);
        m_changed.notify_all();
    }
    for (auto& worker : m_workers) {
        worker.join();
    }
    // Dropped outside the lock: a call's captures may take locks of their own as they go.
    dropped.clear();
}

bool CallPool::submit(std::function<void()> work) {
    std::lock_guard guard(m_mutex);
    if (m_ending || m_waiting.size() >= m_most_waiting) {
        return false;
    }
    m_waiting.push_back(std::move(work));
    m_changed.notify_one();
    return true;
}

void CallPool::serve() {
    std::unique_lock lock(m_mutex);
    while (true) {
        m_changed.wait(lock, [this] { return m_ending || !m_waiting.empty(); });
        if (m_ending) {
            return;
        }
        auto work = std::move(m_waiting.front());
        m_waiting.pop_front();
        lock.unlock();
        // A call that throws must not end the worker and with it every later call: the bridge
        // turns its own calls' exceptions into answers, and anything else is dropped here.
        try {
            work();
        } catch (...) {
        }
        work = nullptr;
        lock.lock();
    }
}

} // namespace morvenhalt
