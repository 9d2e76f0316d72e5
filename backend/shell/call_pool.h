#pragma once

// A small fixed set of worker threads for the page's calls. A page can send calls faster than the
// application lock lets them run (a rule that holds it, a page that polls without waiting for its
// answers); a thread per call would then grow without bound until the process dies. Here the
// calls wait in a bounded queue instead, and a call that finds the queue full is refused at once,
// which the bridge answers with an error.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace morvenhalt {

// The hosts' figures: a few workers, so that one call that waits for the user (the exit question)
// or for the lock does not hold up the rest, and a queue far longer than any page's burst.
inline constexpr std::size_t kPageCallWorkers = 4;
inline constexpr std::size_t kMostWaitingPageCalls = 512;

class CallPool {
  public:
    CallPool(std::size_t workers, std::size_t most_waiting);
    // Lets each worker finish the call it runs, drops the calls still waiting and joins the
    // workers. The owner makes sure no running call waits for something that will never come.
    ~CallPool();
    CallPool(const CallPool&) = delete;
    CallPool& operator=(const CallPool&) = delete;

    // Queues the work for the next free worker; false, with the work dropped unrun, when the
    // queue is full or the pool is ending. Any thread.
    bool submit(std::function<void()> work);

  private:
    void serve();

    const std::size_t m_most_waiting;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::function<void()>> m_waiting;
    bool m_ending = false;
    std::vector<std::thread> m_workers;
};

} // namespace morvenhalt
