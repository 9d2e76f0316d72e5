#pragma once

// A task launcher for tests: every task runs on a thread the test joins, so no task outlives the
// objects it uses.

#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace morvenhalt::testing {

class JoinedTasks {
  public:
    ~JoinedTasks() { join(); }
    std::function<void(std::function<void()>)> launcher() {
        return [this](std::function<void()> work) {
            std::lock_guard guard(m_mutex);
            m_threads.emplace_back(std::move(work));
        };
    }
    void join() {
        std::vector<std::thread> threads;
        {
            std::lock_guard guard(m_mutex);
            threads.swap(m_threads);
        }
        for (auto& thread : threads) {
            thread.join();
        }
    }

  private:
    std::mutex m_mutex;
    std::vector<std::thread> m_threads;
};

} // namespace morvenhalt::testing
