#include "app_internals.h"
#include "fair_shared_mutex.h"
#include "fakes.h"
#include "stop_signal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

namespace morvenhalt {
namespace {

// Readers keep taking the lock in a tight loop, always overlapping each other, while one writer
// asks for it. With a reader-preferring lock the writer can wait for ever; here it must get in
// while the readers are still coming, and every reader that arrives after it waits its turn.
TEST(FairSharedMutex, AWaitingWriterGetsInWhileReadersKeepComing) {
    FairSharedMutex mutex;
    std::atomic<bool> writer_done{false};
    std::atomic<bool> stop_readers{false};
    std::atomic<long> reads_after_writer{0};
    std::atomic<int> readers_started{0};

    std::vector<std::thread> readers;
    for (int i = 0; i < 6; ++i) {
        readers.emplace_back([&] {
            ++readers_started;
            while (!stop_readers) {
                std::shared_lock guard(mutex);
                if (writer_done)
                    ++reads_after_writer;
                std::this_thread::yield();
            }
        });
    }
    while (readers_started < 6)
        std::this_thread::yield();

    std::thread writer([&] {
        std::unique_lock guard(mutex);
        writer_done = true;
    });
    writer.join();
    // The readers are still running after the writer got in: they did not have to stop first.
    while (reads_after_writer < 100)
        std::this_thread::yield();
    stop_readers = true;
    for (auto& reader : readers)
        reader.join();
    EXPECT_TRUE(writer_done);
}

TEST(FairSharedMutex, ReadersShareAndAWriterIsAlone) {
    FairSharedMutex mutex;
    mutex.lock_shared();
    EXPECT_TRUE(mutex.try_lock_shared());
    EXPECT_FALSE(mutex.try_lock());
    mutex.unlock_shared();
    mutex.unlock_shared();
    ASSERT_TRUE(mutex.try_lock());
    EXPECT_FALSE(mutex.try_lock_shared());
    EXPECT_FALSE(mutex.try_lock());
    mutex.unlock();
    EXPECT_TRUE(mutex.try_lock_shared());
    mutex.unlock_shared();
}

TEST(FairSharedMutex, AReaderArrivingBehindAWaitingWriterWaitsForIt) {
    FairSharedMutex mutex;
    mutex.lock_shared();
    std::atomic<bool> writer_in{false};
    std::thread writer([&] {
        std::unique_lock guard(mutex);
        writer_in = true;
    });
    // Once the writer has taken its place in line, new readers are held back.
    while (mutex.try_lock_shared()) {
        mutex.unlock_shared();
        std::this_thread::yield();
    }
    EXPECT_FALSE(writer_in);
    mutex.unlock_shared();
    writer.join();
    EXPECT_TRUE(writer_in);
    EXPECT_TRUE(mutex.try_lock_shared());
    mutex.unlock_shared();
}

TEST(FairSharedMutex, KnowsWhetherTheCallingThreadHoldsItForWriting) {
    FairSharedMutex mutex;
    const auto held_elsewhere = [&] {
        bool held = true;
        std::thread([&] { held = mutex.is_held_for_writing_by_this_thread(); }).join();
        return held;
    };
    EXPECT_FALSE(mutex.is_held_for_writing_by_this_thread());
    mutex.lock();
    EXPECT_TRUE(mutex.is_held_for_writing_by_this_thread());
    EXPECT_FALSE(held_elsewhere());
    mutex.unlock();
    EXPECT_FALSE(mutex.is_held_for_writing_by_this_thread());
    ASSERT_TRUE(mutex.try_lock());
    EXPECT_TRUE(mutex.is_held_for_writing_by_this_thread());
    mutex.unlock();
    mutex.lock_shared();
    EXPECT_FALSE(mutex.is_held_for_writing_by_this_thread());
    mutex.unlock_shared();
}

// The engine's internal operations check the lock rather than trusting their callers: reached
// without the write lock, they stop the program before touching the state.
TEST(AppLockDeathTest, AnInternalOperationWithoutTheWriteLockStopsTheProgram) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    testing::FakePorts fakes;
    auto app = fakes.make_app();
    EXPECT_DEATH(testing::AppInternals::addLogEntryWithoutLock(*app), "without its lock");
    EXPECT_DEATH(testing::AppInternals::saveRulesUnderReadLock(*app), "without its lock");
    // The same operations under the write lock run as usual.
    testing::AppInternals::addLogEntry(*app, "with the lock", "info");
    EXPECT_EQ(testing::messages(app->GetLogs()), std::vector<std::string>{"with the lock"});
}

TEST(StopSignal, RaisingWakesWaitersAndEveryLaterWaitReturnsAtOnce) {
    StopSignal signal;
    EXPECT_FALSE(signal.is_raised());
    EXPECT_FALSE(signal.wait_for(std::chrono::milliseconds(0)));
    std::thread waiter([&] { EXPECT_TRUE(signal.wait_for(std::chrono::hours(1))); });
    signal.raise();
    waiter.join();
    signal.raise();
    EXPECT_TRUE(signal.is_raised());
    EXPECT_TRUE(signal.wait_for(std::chrono::hours(1)));
}

} // namespace
} // namespace morvenhalt
