// The page calls' workers: every call taken runs once, a full queue refuses at once, and neither
// a call that throws nor the pool's end loses a worker or runs a dropped call.

#include "call_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace morvenhalt {
namespace {

using namespace std::chrono_literals;

// A state that tests wait for, with a generous deadline.
class Flag {
  public:
    void set() {
        std::lock_guard guard(m_mutex);
        m_set = true;
        m_changed.notify_all();
    }
    bool wait() {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, 60s, [this] { return m_set; });
    }

  private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_set = false;
};

class Counter {
  public:
    void add() {
        std::lock_guard guard(m_mutex);
        ++m_count;
        m_changed.notify_all();
    }
    bool wait_for(int count) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, 60s, [&] { return m_count >= count; });
    }
    int count() {
        std::lock_guard guard(m_mutex);
        return m_count;
    }

  private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_count = 0;
};

TEST(CallPool, EveryCallTakenFromManyThreadsRunsExactlyOnce) {
    constexpr int kThreads = 4;
    constexpr int kCallsEach = 250;
    Counter ran;
    std::atomic<int> taken{0};
    {
        CallPool pool(3, kThreads * kCallsEach);
        std::vector<std::thread> senders;
        for (int t = 0; t < kThreads; ++t) {
            senders.emplace_back([&] {
                for (int i = 0; i < kCallsEach; ++i) {
                    taken += pool.submit([&] { ran.add(); }) ? 1 : 0;
                }
            });
        }
        for (auto& sender : senders) {
            sender.join();
        }
        EXPECT_EQ(taken.load(), kThreads * kCallsEach);
        ASSERT_TRUE(ran.wait_for(kThreads * kCallsEach))
            << "not every call ran; ran " << ran.count();
    }
    EXPECT_EQ(ran.count(), kThreads * kCallsEach);
}

TEST(CallPool, AFullQueueRefusesAtOnceAndTheQueuedCallsRunOnceAWorkerIsFree) {
    CallPool pool(1, 3);
    Flag started;
    Flag release;
    ASSERT_TRUE(pool.submit([&] {
        started.set();
        release.wait();
    }));
    ASSERT_TRUE(started.wait()) << "the first call never started";
    Counter ran;
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(pool.submit([&] { ran.add(); })) << "call " << i;
    }
    bool refused_ran = false;
    EXPECT_FALSE(pool.submit([&] { refused_ran = true; }));
    release.set();
    ASSERT_TRUE(ran.wait_for(3)) << "the queued calls never all ran; ran " << ran.count();
    // Room again: a new call is taken and runs after the refused one would have.
    Flag after;
    EXPECT_TRUE(pool.submit([&] { after.set(); }));
    ASSERT_TRUE(after.wait()) << "the call after the refusal never ran";
    EXPECT_FALSE(refused_ran);
}

TEST(CallPool, ABlockedCallDoesNotHoldUpTheOtherWorkers) {
    CallPool pool(2, 10);
    Flag started;
    Flag release;
    ASSERT_TRUE(pool.submit([&] {
        started.set();
        release.wait();
    }));
    ASSERT_TRUE(started.wait()) << "the blocking call never started";
    Flag second;
    ASSERT_TRUE(pool.submit([&] { second.set(); }));
    EXPECT_TRUE(second.wait()) << "the second worker never ran a call while the first was busy";
    release.set();
}

TEST(CallPool, ACallThatThrowsLeavesItsWorkerServing) {
    CallPool pool(1, 10);
    ASSERT_TRUE(pool.submit([] { throw std::runtime_error("a call that fails"); }));
    Flag next;
    ASSERT_TRUE(pool.submit([&] { next.set(); }));
    EXPECT_TRUE(next.wait()) << "the call after the throwing one never ran";
}

TEST(CallPool, TheEndDropsWaitingCallsUnrun) {
    // No workers: every call taken waits, so the end finds it waiting whatever the timing.
    auto pool = std::make_optional<CallPool>(0, 10);
    bool ran = false;
    auto alive = std::make_shared<int>(0);
    std::weak_ptr<int> watch = alive;
    ASSERT_TRUE(pool->submit([&ran, alive = std::move(alive)] { ran = true; }));
    EXPECT_FALSE(watch.expired());
    pool.reset();
    EXPECT_FALSE(ran);
    // The dropped call's captures are gone with it.
    EXPECT_TRUE(watch.expired());
}

} // namespace
} // namespace morvenhalt
